/*
 * Collects a card number, its user and its function, and the readers that should get the card,
 * from a list of data file names shown with check boxes. The getters read the widgets directly, so
 * they give the entered values once exec has returned Accepted. accept keeps the dialog open with
 * a warning until the card number validates and at least one reader is checked. functionCode
 * builds the function code from the R contact box and the chosen list index through MakeFuncKDR.
 */
#include "ui/IssueCardDialog.h"

#include "memory/CardForm.h"
#include "store/Records.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace kdr {

IssueCardDialog::IssueCardDialog(const QStringList &readers, QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Issue card to readers"));
    setObjectName(QStringLiteral("IssueCardDialog"));
    auto *v = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    m_card = new QLineEdit(this);
    m_card->setObjectName(QStringLiteral("edCard"));
    // The first digit cannot be 0, so the field holds 1 to 99999999; card() still passes the text
    // through CardForm::validCardNumber and turns a refusal into 0.
    m_card->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[1-9][0-9]{0,7}")), m_card));
    m_person = new QLineEdit(this);
    m_person->setObjectName(QStringLiteral("edPerson"));
    m_person->setMaxLength(CardForm::kMaxUserLength);
    m_r = new QCheckBox(QStringLiteral("Activate R contact"), this);
    m_r->setChecked(true);
    m_function = new QComboBox(this);
    // The item's index, not its text, is what functionCode hands to MakeFuncKDR.
    m_function->addItems(FunctionChoiceTexts());
    form->addRow(QStringLiteral("Card number:"), m_card);
    form->addRow(QStringLiteral("Card user:"), m_person);
    form->addRow(QString(), m_r);
    form->addRow(QStringLiteral("Function:"), m_function);
    v->addLayout(form);
    m_readers = new QListWidget(this);
    m_readers->setObjectName(QStringLiteral("lstReaders"));
    for (const QString &r : readers) {
        auto *item = new QListWidgetItem(r, m_readers);
        // Each reader gets a check box and starts unchecked, so nothing is issued unless the user
        // chooses.
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
    v->addWidget(m_readers, 1);
    auto *row = new QHBoxLayout;
    auto *all = new QPushButton(QStringLiteral("All"), this);
    auto *none = new QPushButton(QStringLiteral("None"), this);
    row->addWidget(all);
    row->addWidget(none);
    row->addStretch(1);
    v->addLayout(row);
    // The lambda captures this and is shared by the All and None buttons, which the dialog owns,
    // so it is never called after the dialog is gone.
    const auto checkAll = [this](Qt::CheckState st) {
        for (int i = 0; i < m_readers->count(); ++i) m_readers->item(i)->setCheckState(st);
    };
    connect(all, &QPushButton::clicked, this, [checkAll] { checkAll(Qt::Checked); });
    connect(none, &QPushButton::clicked, this, [checkAll] { checkAll(Qt::Unchecked); });
    auto *box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    v->addWidget(box);
    // Routed to the overridden accept so its checks run; Cancel skips them.
    connect(box, &QDialogButtonBox::accepted, this, &IssueCardDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

// An empty or refused number gives 0, which accept treats as invalid.
qint32 IssueCardDialog::card() const { return CardForm::validCardNumber(m_card->text()).value_or(0); }
QString IssueCardDialog::person() const { return m_person->text(); }
// currentIndex is -1 when the list has no selection; std::max turns that into the first function.
QString IssueCardDialog::functionCode() const { return MakeFuncKDR(m_r->isChecked(), std::max(0, m_function->currentIndex())); }

QStringList IssueCardDialog::chosenReaders() const
{
    QStringList out;
    for (int i = 0; i < m_readers->count(); ++i)
        if (m_readers->item(i)->checkState() == Qt::Checked) out << m_readers->item(i)->text();
    return out;
}

void IssueCardDialog::accept()
{
    // 0 is the value card() returns for an empty or invalid field.
    if (card() == 0) {
        QMessageBox::warning(this, windowTitle(), QStringLiteral("You must enter valid card number!"));
        return;
    }
    if (chosenReaders().isEmpty()) {
        QMessageBox::warning(this, windowTitle(), QStringLiteral("Choose at least one reader."));
        return;
    }
    QDialog::accept();
}

} // namespace kdr
