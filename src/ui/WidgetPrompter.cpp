#include "ui/WidgetPrompter.h"

#include "ui/ScreenFit.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QTreeView>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>

namespace kdr {

namespace {
QMessageBox::StandardButton toStd(Btn b)
{
    switch (b) {
    case Btn::Ok: return QMessageBox::Ok;
    case Btn::Cancel: return QMessageBox::Cancel;
    case Btn::Yes: return QMessageBox::Yes;
    case Btn::No: return QMessageBox::No;
    case Btn::Abort: return QMessageBox::Abort;
    case Btn::Retry: return QMessageBox::Retry;
    case Btn::Ignore: return QMessageBox::Ignore;
    }
    return QMessageBox::Ok;
}

// Boxes and dialogs belong to the window the user works in: a modal dialog that is open (the
// settings, the designer) rather than the main window behind it, so that they stack and paint
// over it and not under a window that blocks their parent.
QWidget *owner(QWidget *fallback)
{
    QWidget *modal = QApplication::activeModalWidget();
    return modal && modal->isVisible() ? modal : fallback;
}

QString caption(DlgType t)
{
    switch (t) {
    case DlgType::Warning: return QStringLiteral("Warning");
    case DlgType::Error: return QStringLiteral("Error");
    case DlgType::Information: return QStringLiteral("Information");
    case DlgType::Confirmation: return QStringLiteral("Confirm");
    }
    return QString();
}
} // namespace

Btn WidgetPrompter::message(DlgType type, const QString &text, const BtnSet &buttons, const QStringList &captions)
{
    QMessageBox box(owner(m_parent));
    box.setWindowTitle(caption(type));
    box.setText(text);
    switch (type) {
    case DlgType::Warning: box.setIcon(QMessageBox::Warning); break;
    case DlgType::Error: box.setIcon(QMessageBox::Critical); break;
    case DlgType::Information: box.setIcon(QMessageBox::Information); break;
    case DlgType::Confirmation: box.setIcon(QMessageBox::Question); break;
    }
    QHash<QAbstractButton *, Btn> map;
    const BtnSet set = buttons.isEmpty() ? BtnSet{Btn::Ok} : buttons;
    for (int i = 0; i < set.size(); ++i) {
        QPushButton *b = box.addButton(toStd(set[i]));
        if (i < captions.size()) {
            QString c = captions[i];
            b->setText(c); // "&&" shows as one "&"
        }
        map.insert(b, set[i]);
    }
    box.exec();
    return map.value(box.clickedButton(), Btn::Cancel);
}

std::optional<QString> WidgetPrompter::inputText(const QString &title, const QString &prompt, const QString &initial)
{
    bool ok = false;
    const QString s = QInputDialog::getText(owner(m_parent), title, prompt, QLineEdit::Normal, initial, &ok);
    if (!ok) return std::nullopt;
    return s;
}

namespace {
// Qt's own dialog for both directions, so that the type-change rule and the overwrite question
// behave alike on every desktop. In a save dialog a typed name is a file name: Qt's dialog would
// open a folder of that name instead (a reader's inactive folder carries the name of its data file).
class FileDialog : public QFileDialog {
public:
    using QFileDialog::QFileDialog;
    QString chosen;

    void accept() override
    {
        const auto *edit = findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        const QString typed = edit ? edit->text().trimmed() : QString();
        const QDir dir = directory();
        if (acceptMode() == AcceptSave && !typed.isEmpty() && !typed.contains(QLatin1Char('/')) && typed != QLatin1String(".") &&
            typed != QLatin1String("..") && QFileInfo(dir.filePath(typed)).isDir()) {
            // The name takes the extension of the chosen filter, so it names a file beside the folder.
            const QRegularExpression ext(QStringLiteral("\\*\\.(\\w+)"));
            const QRegularExpressionMatch m = ext.match(selectedNameFilter());
            const QString file = dir.filePath(typed + (m.hasMatch() ? QLatin1Char('.') + m.captured(1) : QString()));
            // That file may be another reader's data file: the same question Qt asks for a
            // selected file, before anything is replaced.
            const QFileInfo fi(file);
            if ((fi.exists() || fi.isSymLink()) && !testOption(DontConfirmOverwrite) &&
                QMessageBox::warning(this, windowTitle(), tr("%1 already exists.\nDo you want to replace it?").arg(fi.fileName()),
                                     QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
                return;
            chosen = file;
            QDialog::accept();
            return;
        }
        QFileDialog::accept();
        if (result() == QDialog::Accepted && !selectedFiles().isEmpty()) chosen = selectedFiles().constFirst();
    }
};

FileDialogResult runFileDialog(QWidget *parent, const FileDialogRequest &req, bool save)
{
    FileDialog dlg(owner(parent), req.title, req.folder);
    dlg.setObjectName(save ? QStringLiteral("SaveDialog") : QStringLiteral("OpenDialog"));
    dlg.setOption(QFileDialog::DontUseNativeDialog); // the typed name is read from the dialog's own field
    dlg.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dlg.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dlg.setNameFilters(req.filters);
    if (req.filterIndex >= 0 && req.filterIndex < req.filters.size()) dlg.selectNameFilter(req.filters.at(req.filterIndex));
    if (!req.proposedName.isEmpty()) dlg.selectFile(req.proposedName);
    if (req.clearNameOnTypeChange)
        QObject::connect(&dlg, &QFileDialog::filterSelected, &dlg, [&dlg](const QString &) {
            // selectFile() ignores an empty name: the name box itself is emptied.
            if (auto *name = dlg.findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))) name->clear();
        });
    // The detail view with every column as wide as its contents (long names, dates).
    dlg.setViewMode(QFileDialog::Detail);
    if (auto *tree = dlg.findChild<QTreeView *>(QStringLiteral("treeView"))) {
        QObject::connect(&dlg, &QFileDialog::directoryEntered, tree, [tree] { tree->header()->resizeSections(QHeaderView::ResizeToContents); });
        auto *model = qobject_cast<QFileSystemModel *>(tree->model());
        if (model)
            QObject::connect(model, &QFileSystemModel::directoryLoaded, tree, [tree] {
                tree->header()->resizeSections(QHeaderView::ResizeToContents);
                tree->header()->resizeSection(0, std::max(tree->header()->sectionSize(0), 260));
            });
    }
    {
        const QRect area = workArea(&dlg);
        dlg.resize(QSize(900, 560).boundedTo(area.size() - frameAllowance()));
    }
    if (dlg.exec() != QDialog::Accepted || dlg.chosen.isEmpty()) return {};
    return {dlg.chosen, std::max(0, int(req.filters.indexOf(dlg.selectedNameFilter())))};
}
} // namespace

FileDialogResult WidgetPrompter::openFile(const FileDialogRequest &req) { return runFileDialog(m_parent, req, false); }

FileDialogResult WidgetPrompter::saveFile(const FileDialogRequest &req) { return runFileDialog(m_parent, req, true); }

} // namespace kdr
