/*
 * Asks for one card function and returns it as a code built by MakeFuncKDR from the "R contact"
 * box and the function list's index. ask() first shows only the note that matches the reader's
 * mode, then runs the dialog modally. The controls are set only in the constructor, so a dialog
 * that is kept and asked again starts from the previous choice.
 */
#include "ui/SetFunctionsDialog.h"

#include "store/Records.h"
#include "ui/EditFields.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QVBoxLayout>

namespace kdr {

SetFunctionsDialog::SetFunctionsDialog(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Set functions"));
    auto *main = new QVBoxLayout(this);
    m_noteOnline = modeNote(true, this);
    m_noteOffline = modeNote(false, this);
    main->addWidget(m_noteOnline);
    main->addWidget(m_noteOffline);
    auto *form = new QFormLayout;
    m_r = new QCheckBox(QStringLiteral("Activate R contact"), this);
    m_r->setObjectName(QStringLiteral("cbKDRFuncR"));
    // Initial choice: R contact on, first function in the list.
    m_r->setChecked(true);
    form->addRow(m_r);
    m_function = new QComboBox(this);
    m_function->setObjectName(QStringLiteral("cbKDRFunc"));
    m_function->addItems(FunctionChoiceTexts());
    m_function->setCurrentIndex(0);
    form->addRow(QStringLiteral("Function:"), m_function);
    main->addLayout(form);
    main->addStretch(1);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    main->addWidget(buttons);
}

QString SetFunctionsDialog::functionCode() const { return MakeFuncKDR(m_r->isChecked(), m_function->currentIndex()); }

void SetFunctionsDialog::showMode(bool online)
{
    m_noteOnline->setVisible(online);
    m_noteOffline->setVisible(!online);
    // Hiding one note and showing the other changes the height the layout needs, so the dialog is
    // resized to fit.
    adjustSize();
}

std::optional<QString> SetFunctionsDialog::ask(bool online)
{
    showMode(online);
    // Cancel or closing the window gives no code at all.
    if (exec() != QDialog::Accepted) return std::nullopt;
    return functionCode();
}

} // namespace kdr
