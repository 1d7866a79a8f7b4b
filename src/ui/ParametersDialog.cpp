/*
 * Builds the Set parameters dialog for one reader: four tabbed pages of combo boxes, a check box,
 * hex and decimal text fields, and radio groups. The constructor fills every widget once through
 * setValues from memory.readerParameters(), and values() reads them back into a
 * Layout::ParameterValues, storing combo indexes and radio ids as numbers. OK - Send hands that
 * copy to CardMemory::btnSendParamsClick and accepts only when it returns true; Cancel rejects.
 * The device-mode group enables the LSB/MSB group only in reader mode.
 */
#include "ui/ParametersDialog.h"

#include "memory/CardMemory.h"
#include "store/Records.h"
#include "ui/EditFields.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace kdr {

namespace {
// Button ids follow the choices, starting at 0 for the first. The page must already have a layout,
// because the box is added to it.
QButtonGroup *radioGroup(const QString &title, const QString &name, const QStringList &choices, const QString &hint, QWidget *page,
                         QGroupBox **boxOut = nullptr)
{
    auto *box = new QGroupBox(title, page);
    box->setObjectName(name);
    box->setToolTip(hint);
    auto *l = new QHBoxLayout(box);
    auto *g = new QButtonGroup(box);
    for (int i = 0; i < choices.size(); ++i) {
        auto *b = new QRadioButton(choices.at(i), box);
        g->addButton(b, i);
        l->addWidget(b);
    }
    l->addStretch(1);
    page->layout()->addWidget(box);
    if (boxOut) *boxOut = box;
    return g;
}

// An id with no button, such as -1 or one past the end, leaves the group unchanged.
void check(QButtonGroup *g, int id)
{
    if (QAbstractButton *b = g->button(id)) b->setChecked(true);
}
} // namespace

ParametersDialog::ParametersDialog(CardMemory &memory, bool online, qint32 version, QWidget *parent) : QDialog(parent), m_memory(memory)
{
    setWindowTitle(QStringLiteral("Set parameters"));
    auto *main = new QVBoxLayout(this);
    main->addWidget(modeNote(online, this));
    m_pages = new QTabWidget(this);
    main->addWidget(m_pages, 1);

    auto *basic = new QWidget;
    auto *bl = new QFormLayout(basic);
    m_as = new QComboBox(basic);
    m_as->setObjectName(QStringLiteral("cbAS"));
    // The item index equals the address, from 0 to 63.
    for (int i = 0; i < 64; ++i) m_as->addItem(QString::number(i));
    bl->addRow(QStringLiteral("AS address:"), m_as);
    m_relay = new QComboBox(basic);
    m_relay->setObjectName(QStringLiteral("dcbRelay"));
    m_relay->addItems(RelayTimeChoices());
    auto *relayRow = new QHBoxLayout;
    relayRow->addWidget(m_relay);
    relayRow->addWidget(new QLabel(QStringLiteral("sec"), basic));
    relayRow->addStretch(1);
    bl->addRow(QStringLiteral("Relay time:"), relayRow);
    m_rex = new QComboBox(basic);
    m_rex->setObjectName(QStringLiteral("dcbREX"));
    m_rex->addItems(RexChoices());
    bl->addRow(QStringLiteral("REX:"), m_rex);
    m_pages->addTab(basic, QStringLiteral("Basic"));

    auto *advanced = new QWidget;
    auto *al = new QFormLayout(advanced);
    m_rContact = new QCheckBox(QStringLiteral("switch R contact on receiving door opener protocol"), advanced);
    m_rContact->setObjectName(QStringLiteral("cbRContact"));
    al->addRow(m_rContact);
    for (int i = 0; i < 4; ++i) {
        m_free[i] = new QLineEdit(advanced);
        m_free[i]->setObjectName(QStringLiteral("edFree%1").arg(i + 1));
        m_free[i]->setMaxLength(8);
        m_free[i]->setMaximumWidth(110);
        // Hex digits only; letters become upper case.
        new KeyRule(m_free[i], [](const QString &, QChar c) {
            const QChar u = c.toUpper();
            // QChar::isDigit also accepts non-ASCII digits, so the code-point test keeps only 0 to
            // 9. For example, a typed 'b' comes back as 'B', while 'g' is refused as a null QChar.
            return (u.isDigit() && u.unicode() < 0x80) || (u >= QLatin1Char('A') && u <= QLatin1Char('F')) ? u : QChar();
        });
        al->addRow(QStringLiteral("Free protokol %1:").arg(i + 1), m_free[i]);
    }
    m_pages->addTab(advanced, QStringLiteral("Advanced"));

    // Created before the Security page because the master-card rule below is given it.
    m_send = new QPushButton(QStringLiteral("OK - Send"), this);
    m_send->setObjectName(QStringLiteral("btnSendParams"));
    m_send->setDefault(true);

    auto *security = new QWidget;
    auto *sl = new QFormLayout(security);
    m_master = new QLineEdit(security);
    m_master->setObjectName(QStringLiteral("edMasterCard"));
    m_master->setMaxLength(8);
    m_master->setMaximumWidth(110);
    new KeyRule(m_master, [](const QString &text, QChar c) {
        // Accepts only ASCII digits, and never 0 as the first character.
        if (!c.isDigit() || c.unicode() >= 0x80 || (text.isEmpty() && c == QLatin1Char('0'))) return QChar();
        return c;
    }, m_send);
    // Text that becomes exactly "0" by any other route, including setValues, is emptied.
    connect(m_master, &QLineEdit::textChanged, this, [this](const QString &t) {
        if (t == QLatin1String("0")) m_master->clear();
    });
    sl->addRow(QStringLiteral("Master card:"), m_master);
    m_pages->addTab(security, QStringLiteral("Security"));

    auto *additional = new QWidget;
    new QVBoxLayout(additional);
    m_devMode = radioGroup(QStringLiteral("Device mode"), QStringLiteral("rgDevMode"), {QStringLiteral("standalone"), QStringLiteral("reader")},
                           QStringLiteral("in reader(central) mode KDR acts as a reader and sends card serial number and AS address\n"
                                          "on HLX BUS (external software as GATEKEEP controls door opening)"),
                           additional);
    m_msb = radioGroup(QStringLiteral("Central mode LSB/MSB"), QStringLiteral("rgDevModeMSB"), {QStringLiteral("LSB"), QStringLiteral("MSB")},
                       QStringLiteral("way of sending card number in reader mode:\n"
                                      "MSB - Most Significant Bit first (00010010 in binary, will arrive as the sequence 0 0 0 1 0 0 1 0)\n"
                                      "LSB - Least Significant Bit first (00010010 in binary, will arrive as the (reversed) sequence 0 1 0 0 1 0 0 0)"),
                       additional);
    m_aLine = radioGroup(QStringLiteral("Device working mode"), QStringLiteral("rgDevALineMode"),
                         {QStringLiteral("check A-line"), QStringLiteral("NOT check A-line")},
                         QStringLiteral("if KDR is not checking A line then you can connect it to ordinary 24V DC adapter\n"
                                        "(it does not needs SPXxx to function) "),
                         additional);
    // The cast holds because this page was given a QVBoxLayout above.
    static_cast<QVBoxLayout *>(additional->layout())->addStretch(1);
    const int addIndex = m_pages->addTab(additional, QStringLiteral("Additional"));
    // The tab is hidden for versions up to 517. values() still reads these groups, so a hidden
    // page sends whatever setValues put there.
    m_pages->setTabVisible(addIndex, version > 517);
    // idToggled also fires for the button being turned off; acting only on the one turned on runs
    // devModeChanged once per change.
    connect(m_devMode, &QButtonGroup::idToggled, this, [this](int, bool on) {
        if (on) devModeChanged();
    });

    auto *buttons = new QDialogButtonBox(this);
    buttons->addButton(m_send, QDialogButtonBox::AcceptRole);
    QPushButton *cancel = buttons->addButton(QDialogButtonBox::Cancel);
    cancel->setObjectName(QStringLiteral("BitBtn1"));
    // Enter then reaches OK - Send, the default button, instead of Cancel.
    cancel->setAutoDefault(false);
    connect(m_send, &QPushButton::clicked, this, &ParametersDialog::send);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    main->addWidget(buttons);

    setValues(memory.readerParameters());
    m_pages->setCurrentIndex(0);
}

// Id 1 means reader mode. The group box holding the LSB/MSB buttons is enabled only in reader
// mode, and leaving reader mode selects LSB.
void ParametersDialog::devModeChanged()
{
    const bool reader = m_devMode->checkedId() == 1;
    for (QAbstractButton *b : m_msb->buttons()) b->parentWidget()->setEnabled(reader);
    if (!reader) check(m_msb, 0);
}

// qMax turns -1, a radio group with nothing checked, into 0, so the radio fields always hold a
// choice index.
Layout::ParameterValues ParametersDialog::values() const
{
    Layout::ParameterValues v;
    v.asAdr = m_as->currentIndex();
    v.relayT = m_relay->currentIndex();
    v.rex = m_rex->currentIndex();
    v.rcvOpenDoor = m_rContact->isChecked();
    for (int i = 0; i < 4; ++i) v.freeProt[i] = m_free[i]->text();
    v.masterCard = m_master->text();
    v.devMode = qMax(0, m_devMode->checkedId());
    v.devModeMsb = qMax(0, m_msb->checkedId());
    v.isStandalone = qMax(0, m_aLine->checkedId());
    return v;
}

void ParametersDialog::setValues(const Layout::ParameterValues &v)
{
    m_as->setCurrentIndex(v.asAdr);
    m_relay->setCurrentIndex(v.relayT);
    m_rex->setCurrentIndex(v.rex);
    m_rContact->setChecked(v.rcvOpenDoor);
    for (int i = 0; i < 4; ++i) m_free[i]->setText(v.freeProt[i]);
    m_master->setText(v.masterCard);
    check(m_devMode, v.devMode);
    check(m_msb, v.devModeMsb);
    check(m_aLine, v.isStandalone);
    // Done here as well, because check() triggers devModeChanged only when the checked device-mode
    // button actually changes.
    const bool reader = v.devMode == 1;
    for (QAbstractButton *b : m_msb->buttons()) b->parentWidget()->setEnabled(reader);
}

// On false the dialog stays open with the edits in place.
void ParametersDialog::send()
{
    if (m_memory.btnSendParamsClick(values())) accept();
}

} // namespace kdr
