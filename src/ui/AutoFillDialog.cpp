/*
 * Builds the auto-fill form, reads its four fields into an AutoFillInput and passes that to
 * Interchange::autoFillPerson when OK is pressed. setCurrentId is called from outside to show the
 * slot where the fill starts.
 */
#include "ui/AutoFillDialog.h"

#include "ui/StorableText.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QVBoxLayout>

namespace kdr {

AutoFillDialog::AutoFillDialog(Interchange &ic, QWidget *parent) : QDialog(parent), m_ic(ic)
{
    setObjectName(QStringLiteral("Form6"));
    setWindowTitle(QStringLiteral("Auto-fill person"));
    // One validator serves both the count and start fields: up to four digits, and empty is
    // accepted, which the start field's tool tip uses to mean deleting the person.
    auto *digits = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,4}")), this);
    m_count = new QLineEdit(QStringLiteral("1"), this);
    m_count->setObjectName(QStringLiteral("edCount"));
    m_count->setValidator(digits);
    // A maximum length of 4 matches the validator, so the largest value that can be typed is 9999.
    m_count->setMaxLength(4);
    m_start = new QLineEdit(this);
    m_start->setObjectName(QStringLiteral("edStart"));
    m_start->setValidator(digits);
    m_start->setMaxLength(4);
    m_start->setToolTip(QStringLiteral("to delete person don't fill value"));
    m_prefix = new QLineEdit(QStringLiteral("Key_"), this);
    m_prefix->setObjectName(QStringLiteral("edPrefix"));
    m_prefix->setValidator(new StorableTextValidator(m_prefix));
    m_repeat = new QSpinBox(this);
    m_repeat->setObjectName(QStringLiteral("spRepeat"));
    // The repeat count is limited to 0 through 9.
    m_repeat->setRange(0, 9);
    m_id = new QLabel(this);
    m_id->setObjectName(QStringLiteral("lblID"));
    QPalette pal = m_id->palette();
    pal.setColor(QPalette::WindowText, Qt::red);
    m_id->setPalette(pal);
    QFont bold = m_id->font();
    bold.setBold(true);
    m_id->setFont(bold);

    auto *grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("Add for next"), this), 0, 0);
    grid->addWidget(m_count, 0, 1);
    auto *from = new QHBoxLayout;
    from->addWidget(new QLabel(QStringLiteral("records from ID:"), this));
    from->addWidget(m_id);
    from->addStretch();
    grid->addLayout(from, 0, 2);
    auto *startLabel = new QLabel(QStringLiteral("Start number"), this);
    startLabel->setToolTip(m_start->toolTip());
    grid->addWidget(startLabel, 1, 0);
    grid->addWidget(m_start, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("Prefix"), this), 2, 0);
    grid->addWidget(m_prefix, 2, 1);
    grid->addWidget(new QLabel(QStringLiteral("Repeat by"), this), 3, 0);
    grid->addWidget(m_repeat, 3, 1);
    grid->addWidget(new QLabel(QStringLiteral("times then go to next number"), this), 3, 2);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("BitBtn1"));
    // OK runs okClicked instead of accept directly, so the fill happens before the dialog closes.
    connect(buttons, &QDialogButtonBox::accepted, this, &AutoFillDialog::okClicked);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto *v = new QVBoxLayout(this);
    v->addLayout(grid);
    v->addWidget(buttons);
}

void AutoFillDialog::setCurrentId(const QString &id) { m_id->setText(id); }

// Fields are copied as text; count and start are not converted here, so empty values reach
// autoFillPerson as typed.
AutoFillInput AutoFillDialog::input() const
{
    AutoFillInput in;
    in.count = m_count->text();
    in.start = m_start->text();
    in.prefix = m_prefix->text();
    in.repeat = m_repeat->value();
    return in;
}

void AutoFillDialog::okClicked()
{
    // The fill works on a copy of the fields, and accept follows whatever autoFillPerson did, so
    // the dialog closes after every OK.
    AutoFillInput in = input();
    m_ic.autoFillPerson(in);
    m_count->setText(in.count); // a corrected count shows
    accept();
}

} // namespace kdr
