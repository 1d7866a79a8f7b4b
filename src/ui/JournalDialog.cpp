/*
 * Shows one folder's write journal as a seven-column read-only table, filtered by card number and
 * reader serial. reload reads the journal again through WriteJournal::read once when the dialog
 * opens and on every change of either filter field, so the table always matches the current filter
 * text. The summary gives the line count and the number of skipped unreadable lines; if the read
 * reports an error, it shows only that error.
 */
#include "ui/JournalDialog.h"

#include "store/WriteJournal.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTableWidget>
#include <QVBoxLayout>

namespace kdr {

JournalDialog::JournalDialog(const QString &folder, QWidget *parent) : QDialog(parent), m_folder(folder)
{
    setWindowTitle(QStringLiteral("Journal"));
    setObjectName(QStringLiteral("JournalDialog"));
    auto *v = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    // Both filter fields take up to eight digits, or nothing.
    const auto digits = [](QLineEdit *e) { e->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,8}")), e)); };
    m_card = new QLineEdit(this);
    m_card->setObjectName(QStringLiteral("edCard"));
    digits(m_card);
    m_reader = new QLineEdit(this);
    m_reader->setObjectName(QStringLiteral("edReader"));
    digits(m_reader);
    form->addRow(QStringLiteral("Card:"), m_card);
    form->addRow(QStringLiteral("Reader serial:"), m_reader);
    v->addLayout(form);
    m_table = new QTableWidget(0, 7, this);
    m_table->setObjectName(QStringLiteral("tblJournal"));
    m_table->setHorizontalHeaderLabels({QStringLiteral("Time"), QStringLiteral("Reader"), QStringLiteral("Slot"), QStringLiteral("Old card"),
                                        QStringLiteral("New card"), QStringLiteral("Function"), QStringLiteral("Result")});
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->verticalHeader()->hide();
    v->addWidget(m_table, 1);
    m_summary = new QLabel(this);
    v->addWidget(m_summary);
    auto *box = new QDialogButtonBox(QDialogButtonBox::Close, this);
    v->addWidget(box);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Each keystroke in either field reads the journal again from the folder.
    connect(m_card, &QLineEdit::textChanged, this, &JournalDialog::reload);
    connect(m_reader, &QLineEdit::textChanged, this, &JournalDialog::reload);
    resize(760, 420);
    // The first fill, with both filters empty.
    reload();
}

void JournalDialog::reload()
{
    JournalFilter f;
    bool ok = false;
    // An empty field does not parse, so it sets no filter; a typed 0 parses and is applied as a
    // filter.
    if (const qint32 c = m_card->text().toInt(&ok); ok) f.card = c;
    if (const qint32 r = m_reader->text().toInt(&ok); ok) f.serial = r;
    int skipped = 0;
    QString error;
    const QList<JournalEntry> list = WriteJournal::read(m_folder, f, &skipped, &error);
    m_table->setRowCount(int(list.size()));
    for (int i = 0; i < list.size(); ++i) {
        const JournalEntry &e = list.at(i);
        // Times show in ISO form; a slot of 0 shows as an empty cell.
        const QStringList cells{e.time.toString(Qt::ISODate), QString::number(e.serial), e.slot ? QString::number(e.slot) : QString(),
                                e.oldCard, e.newCard, e.function, e.resultText()};
        for (int c = 0; c < cells.size(); ++c) m_table->setItem(i, c, new QTableWidgetItem(cells.at(c)));
    }
    m_table->resizeColumnsToContents();
    QString text = QStringLiteral("%1 line(s).").arg(list.size());
    if (skipped) text += QStringLiteral(" %1 unreadable line(s) skipped.").arg(skipped);
    // An error replaces the whole summary, counts included.
    if (!error.isEmpty()) text = QStringLiteral("The journal cannot be read: ") + error;
    m_summary->setText(text);
}

} // namespace kdr
