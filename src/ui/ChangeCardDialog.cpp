/*
 * Implements the Change card dialog and its card number field. The dialog shows a CardForm filled
 * by CardMemory and feeds card, R and function edits back into that form as they happen. On OK or
 * Enter it passes the form to CardMemory, whose result decides whether the dialog closes, redraws
 * the refilled form or stays as it is. m_showing marks the dialog's own writes into the widgets,
 * so their change signals do not write back into the form.
 */
#include "ui/ChangeCardDialog.h"

#include "store/Records.h"
#include "ui/EditFields.h"
#include "ui/StorableText.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGuiApplication>
#include <QMenu>
#include <QTabWidget>
#include <QVBoxLayout>

namespace kdr {

void CardNumberEdit::pasteClipboard()
{
    // The paste key and the context menu's paste both go through CardForm::pasteText, so the text
    // inserted is what that function makes of the clipboard, not the raw clipboard text.
    const QString t = CardForm::pasteText(QGuiApplication::clipboard()->text());
    insert(t);
}

void CardNumberEdit::keyPressEvent(QKeyEvent *e)
{
    // Only the paste key is intercepted; all other keys take the normal line edit path.
    if (e->matches(QKeySequence::Paste)) {
        pasteClipboard();
        return;
    }
    QLineEdit::keyPressEvent(e);
}

void CardNumberEdit::contextMenuEvent(QContextMenuEvent *e)
{
    QMenu *menu = createStandardContextMenu();
    for (QAction *a : menu->actions())
        if (a->objectName() == QLatin1String("edit-paste")) {
            a->disconnect();
            connect(a, &QAction::triggered, this, &CardNumberEdit::pasteClipboard);
        }
    menu->exec(e->globalPos());
    // A new menu is created for each opening and deleted after exec returns.
    delete menu;
}

ChangeCardDialog::ChangeCardDialog(CardMemory &memory, QWidget *parent) : QDialog(parent), m_memory(memory)
{
    auto *main = new QVBoxLayout(this);
    m_noteOnline = modeNote(true, this);
    m_noteOffline = modeNote(false, this);
    main->addWidget(m_noteOnline);
    main->addWidget(m_noteOffline);
    m_pages = new QTabWidget(this);
    main->addWidget(m_pages, 1);

    m_send = new QPushButton(QStringLiteral("OK - Send"), this);
    m_send->setObjectName(QStringLiteral("btnSave"));
    m_send->setDefault(true);

    auto *basic = new QWidget;
    auto *bl = new QFormLayout(basic);
    m_card = new CardNumberEdit(basic);
    m_card->setObjectName(QStringLiteral("dbCard"));
    m_card->setMaxLength(CardForm::kMaxCardDigits);
    m_card->setToolTip(QStringLiteral("Max integer value = 16777215"));
    m_card->setMaximumWidth(120);
    new KeyRule(m_card, [](const QString &text, QChar c) { return CardForm::acceptsKey(text, c) ? c : QChar(); }, m_send);
    // The filter lets Enter in this field run enter() when auto-add is on; see eventFilter.
    m_card->installEventFilter(this);
    connect(m_card, &QLineEdit::textChanged, this, [this](const QString &t) {
        // User edits update the form's card text; a lone 0 is then cleared from the field, and
        // that clear comes back through this handler with empty text.
        if (m_showing) return;
        m_form.editCardText(t);
        if (t == QLatin1String("0")) m_card->clear();
    });
    bl->addRow(QStringLiteral("Card number:"), m_card);
    m_user = new QLineEdit(basic);
    m_user->setObjectName(QStringLiteral("dbUser"));
    m_user->setMaxLength(CardForm::kMaxUserLength);
    m_user->setValidator(new StorableTextValidator(m_user));
    m_user->setMinimumWidth(260);
    bl->addRow(QStringLiteral("Card user:"), m_user);
    m_pages->addTab(basic, QStringLiteral("Basic"));

    auto *advanced = new QWidget;
    auto *al = new QFormLayout(advanced);
    m_r = new QCheckBox(QStringLiteral("Activate R contact"), advanced);
    m_r->setObjectName(QStringLiteral("cbKDRFuncR"));
    al->addRow(m_r);
    m_function = new QComboBox(advanced);
    m_function->setObjectName(QStringLiteral("cbKDRFunc"));
    m_function->addItems(FunctionChoiceTexts());
    al->addRow(QStringLiteral("Function:"), m_function);
    m_pages->addTab(advanced, QStringLiteral("Advanced"));
    connect(m_r, &QCheckBox::toggled, this, [this](bool on) {
        if (!m_showing) m_form.setR(on);
    });
    connect(m_function, &QComboBox::currentIndexChanged, this, [this](int i) {
        if (!m_showing) m_form.setFunction(i);
    });

    m_autoAdd = new QCheckBox(QStringLiteral("Auto add next record"), this);
    m_autoAdd->setObjectName(QStringLiteral("cbAddNextCard"));
    m_autoAdd->setToolTip(QStringLiteral("Only in offline mode!\r\nIf checked Form will not be closed and next record will be obtained!"));
    m_fix = new QCheckBox(QStringLiteral("Function values are fixed"), this);
    m_fix->setObjectName(QStringLiteral("cbFixFunctions"));
    m_fix->setToolTip(QStringLiteral("Only in offline mode!\r\nIf checked prevents importing functions values when next record is obtained.\r\n"
                                     "Usefull if you want multiple cards with same function value!"));
    // The fix box starts disabled and is enabled only while auto-add is ticked.
    m_fix->setEnabled(false);
    connect(m_autoAdd, &QCheckBox::toggled, this, [this](bool on) {
        m_form.setAutoAddNext(on);
        m_fix->setEnabled(on);
        // Unticking auto-add unticks fix too, and the fix box's own toggled handler then clears
        // the form's fix flag.
        if (!on) m_fix->setChecked(false);
    });
    connect(m_fix, &QCheckBox::toggled, this, [this](bool on) { m_form.setFixFunctions(on); });
    main->addWidget(m_autoAdd);
    main->addWidget(m_fix);

    auto *buttons = new QDialogButtonBox(this);
    buttons->addButton(m_send, QDialogButtonBox::AcceptRole);
    QPushButton *cancel = buttons->addButton(QDialogButtonBox::Cancel);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    cancel->setAutoDefault(false);
    connect(m_send, &QPushButton::clicked, this, &ChangeCardDialog::send);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    main->addWidget(buttons);
}

bool ChangeCardDialog::load()
{
    // The form is rebuilt on every load, so nothing from the previous slot survives; if
    // fillCardForm fails, the widgets stay as they were. If auto-add was left ticked, the uncheck
    // below fires its handler, which resets the form's auto-add flag and clears fix.
    m_form = CardForm{};
    if (!m_memory.fillCardForm(m_form)) return false;
    // The two auto-add boxes start unticked and are there only offline.
    m_autoAdd->setChecked(false);
    m_autoAdd->setVisible(!m_form.online);
    m_fix->setVisible(!m_form.online);
    m_noteOnline->setVisible(m_form.online);
    m_noteOffline->setVisible(!m_form.online);
    showForm();
    m_pages->setCurrentIndex(0);
    m_card->setFocus();
    return true;
}

void ChangeCardDialog::showForm()
{
    // Set during these writes so the textChanged, toggled and currentIndexChanged handlers ignore
    // them and the form is not edited by its own display.
    m_showing = true;
    m_card->setText(m_form.cardText);
    m_user->setText(m_form.userText);
    m_r->setChecked(m_form.r);
    m_function->setCurrentIndex(m_form.function);
    setWindowTitle(m_form.caption());
    m_showing = false;
}

void ChangeCardDialog::handle(CardMemory::FormResult r)
{
    // Close accepts the dialog and Refilled redraws it from the form CardMemory changed; any other
    // result leaves the fields as they are.
    if (r == CardMemory::FormResult::Close) accept();
    else if (r == CardMemory::FormResult::Refilled) showForm();
}

void ChangeCardDialog::send()
{
    // The user field has no change handler, so its text reaches the form only here and in enter.
    m_form.userText = m_user->text();
    handle(m_memory.changeCardOk(m_form));
}

void ChangeCardDialog::enter()
{
    m_form.userText = m_user->text();
    const CardMemory::FormResult r = m_memory.changeCardEnter(m_form);
    handle(r);
    // When the dialog stays open, the card field is cleared under m_showing so the form keeps its
    // card text, and focus returns to the field for the next number.
    if (r != CardMemory::FormResult::Close) {
        m_showing = true;
        m_card->clear();
        m_showing = false;
        m_card->setFocus();
    }
}

bool ChangeCardDialog::eventFilter(QObject *o, QEvent *e)
{
    if (o == m_card && e->type() == QEvent::KeyPress) {
        auto *k = static_cast<QKeyEvent *>(e);
        // Both checks are needed because the auto-add box is shown only offline; returning true
        // consumes the key, so the default Send button does not also fire.
        if ((k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) && m_autoAdd->isChecked() && m_autoAdd->isVisible()) {
            enter();
            return true;
        }
    }
    return QDialog::eventFilter(o, e);
}

} // namespace kdr
