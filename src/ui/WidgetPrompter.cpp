#include "ui/WidgetPrompter.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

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
    QMessageBox box(m_parent);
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
    const QString s = QInputDialog::getText(m_parent, title, prompt, QLineEdit::Normal, initial, &ok);
    if (!ok) return std::nullopt;
    return s;
}

namespace {
// One dialog for both directions; Qt's own dialog, so that the type-change rule and the overwrite
// question behave alike on every desktop.
FileDialogResult runFileDialog(QWidget *parent, const FileDialogRequest &req, bool save)
{
    QFileDialog dlg(parent, req.title, req.folder);
    dlg.setObjectName(save ? QStringLiteral("SaveDialog") : QStringLiteral("OpenDialog"));
    dlg.setOption(QFileDialog::DontUseNativeDialog);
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
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return {};
    return {dlg.selectedFiles().first(), std::max(0, int(req.filters.indexOf(dlg.selectedNameFilter())))};
}
} // namespace

FileDialogResult WidgetPrompter::openFile(const FileDialogRequest &req) { return runFileDialog(m_parent, req, false); }

FileDialogResult WidgetPrompter::saveFile(const FileDialogRequest &req) { return runFileDialog(m_parent, req, true); }

} // namespace kdr
