/*
 * Builds the three small input dialogs of the reader file commands. Each has a static ask that
 * runs it modally and returns std::nullopt on Cancel. The name and serial dialogs take their
 * current value through setCurrent before exec, and their showEvent puts that value in the field,
 * selected and focused. The note dialog gets its text in the constructor and passes every edit
 * through textChanged, which strips characters the data file's code page cannot hold, caps the
 * length and shows the count left in the window title.
 */
#include "ui/FileDialogs.h"

#include "store/CodePage.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace kdr {

namespace {
// Wide enough for the title (the window manager cuts it otherwise) and for a useful field.
void fitTitle(QDialog *d, int atLeast = 320)
{
    // The title's pixel width plus a 120-pixel margin, but never below atLeast; e.g. a 250-pixel
    // title gives max(320, 370) = 370.
    d->setMinimumWidth(std::max(atLeast, d->fontMetrics().horizontalAdvance(d->windowTitle()) + 120));
}

QDialogButtonBox *okCancel(QDialog *d)
{
    // Shared by all three dialogs: OK accepts and Cancel rejects, which is the result each ask
    // compares exec against.
    auto *bb = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, d);
    QObject::connect(bb, &QDialogButtonBox::accepted, d, &QDialog::accept);
    QObject::connect(bb, &QDialogButtonBox::rejected, d, &QDialog::reject);
    return bb;
}
} // namespace

NewFileNameDialog::NewFileNameDialog(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Input new file name"));
    auto *l = new QVBoxLayout(this);
    m_name = new QLineEdit(this);
    m_serialAlso = new QCheckBox(QStringLiteral("Change serial number also"), this);
    m_serialAlso->setChecked(true);
    auto *label = new QLabel(QStringLiteral("New name of the data file (.vtd):"), this);
    label->setBuddy(m_name);
    l->addWidget(label);
    l->addWidget(m_name);
    l->addWidget(m_serialAlso);
    l->addWidget(okCancel(this));
    fitTitle(this);
}

void NewFileNameDialog::showEvent(QShowEvent *e)
{
    // The current name, selected: typing replaces it, the arrow keys edit it.
    m_name->setText(m_current);
    m_name->selectAll();
    m_name->setFocus();
    QDialog::showEvent(e);
}

QString NewFileNameDialog::newName() const { return m_name->text(); }
bool NewFileNameDialog::changeSerialAlso() const { return m_serialAlso->isChecked(); }

std::optional<NewFileNameDialog::Result> NewFileNameDialog::ask(QWidget *parent, const QString &current)
{
    NewFileNameDialog d(parent);
    // setCurrent must come before exec, because the field is only filled when the dialog is shown.
    d.setCurrent(current);
    if (d.exec() != QDialog::Accepted) return std::nullopt;
    return Result{d.newName(), d.changeSerialAlso()};
}

SerialNumberDialog::SerialNumberDialog(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Input new serial number"));
    auto *l = new QVBoxLayout(this);
    m_serial = new QLineEdit(this);
    m_serial->setMaxLength(6);
    // The validator accepts digits only, six at most, and also an empty field, so serial() can
    // return an empty string.
    m_serial->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,6}")), m_serial));
    auto *label = new QLabel(QStringLiteral("New serial number of the reader (up to 6 digits):"), this);
    label->setBuddy(m_serial);
    l->addWidget(label);
    l->addWidget(m_serial);
    l->addWidget(okCancel(this));
    fitTitle(this);
}

void SerialNumberDialog::showEvent(QShowEvent *e)
{
    m_serial->setText(m_current);
    m_serial->selectAll();
    m_serial->setFocus();
    QDialog::showEvent(e);
}

QString SerialNumberDialog::serial() const { return m_serial->text(); }

std::optional<QString> SerialNumberDialog::ask(QWidget *parent, const QString &current)
{
    SerialNumberDialog d(parent);
    d.setCurrent(current);
    if (d.exec() != QDialog::Accepted) return std::nullopt;
    return d.serial();
}

NoteDialog::NoteDialog(const QString &note, QWidget *parent) : QDialog(parent)
{
    auto *l = new QVBoxLayout(this);
    m_note = new QPlainTextEdit(this);
    // Text longer than kMaxNote is cut before it is shown; textChanged does the same for later
    // edits.
    m_note->setPlainText(note.left(kMaxNote));
    auto *label = new QLabel(QStringLiteral("Note of the reader (up to %1 characters):").arg(kMaxNote), this);
    label->setBuddy(m_note);
    l->addWidget(label);
    l->addWidget(m_note);
    l->addWidget(okCancel(this));
    connect(m_note, &QPlainTextEdit::textChanged, this, &NoteDialog::textChanged);
    // The text set above went in before the connection existed, so this first call is made by
    // hand: it removes unstorable characters from the initial text and puts the count left into
    // the title.
    textChanged();
    fitTitle(this, 380);
    m_note->setMinimumHeight(m_note->fontMetrics().lineSpacing() * 5);
    // The cursor starts at the end, so typing appends to the existing note.
    m_note->moveCursor(QTextCursor::End);
}

void NoteDialog::textChanged()
{
    QString t = m_note->toPlainText();
    if (const QString bad = unstorableChars(t); !bad.isEmpty()) {
        // The note goes into the data file: characters its code page has no byte for are refused.
        const QSignalBlocker block(m_note);
        // Every occurrence of each refused character is removed. The blocker stops the
        // setPlainText below from calling textChanged again while it runs.
        for (const QChar c : bad) t.remove(c);
        m_note->setPlainText(t);
        m_note->moveCursor(QTextCursor::End);
    }
    if (t.size() > kMaxNote) {
        // Cut what was typed or pasted beyond the limit, keeping the cursor at the end.
        const QSignalBlocker block(m_note);
        // Text pasted past the limit is dropped from the end, e.g. 250 characters plus a
        // 10-character paste keep the first 255.
        t.truncate(kMaxNote);
        m_note->setPlainText(t);
        m_note->moveCursor(QTextCursor::End);
    }
    // Counted on the cleaned text, e.g. 250 characters leave "5 chars left". Only this line sets
    // the note dialog's title.
    setWindowTitle(QStringLiteral("Enter Note text - %1 chars left").arg(kMaxNote - t.size()));
}

// Cut again, so the caller never gets more than kMaxNote characters.
QString NoteDialog::note() const { return m_note->toPlainText().left(kMaxNote); }

std::optional<QString> NoteDialog::ask(const QString &note, QWidget *parent)
{
    NoteDialog d(note, parent);
    if (d.exec() != QDialog::Accepted) return std::nullopt;
    return d.note();
}

} // namespace kdr
