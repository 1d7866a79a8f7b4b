/*
 * Searches every data file of one folder for a card number or for part of a person's name through
 * CardFinder::find, and lists the hits in a read-only table. find runs on the Find button and on
 * Return in either field. It clears the previous result first, then fills one row per hit and a
 * summary that names the files that could not be read. Only a search by card number that finds
 * hits enables "Revoke from all readers", which emits revokeRequested with that number for the
 * caller to act on.
 */
#include "ui/FindCardDialog.h"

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

FindCardDialog::FindCardDialog(const QString &folder, QWidget *parent) : QDialog(parent), m_folder(folder)
{
    setWindowTitle(QStringLiteral("Find card in all readers"));
    setObjectName(QStringLiteral("FindCardDialog"));
    auto *v = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    m_card = new QLineEdit(this);
    m_card->setObjectName(QStringLiteral("edCard"));
    // Up to eight digits, or empty.
    m_card->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,8}")), m_card));
    m_person = new QLineEdit(this);
    m_person->setObjectName(QStringLiteral("edPerson"));
    m_person->setMaxLength(60);
    form->addRow(QStringLiteral("Card number:"), m_card);
    form->addRow(QStringLiteral("or person (part of the name):"), m_person);
    v->addLayout(form);
    auto *findBtn = new QPushButton(QStringLiteral("Find"), this);
    findBtn->setObjectName(QStringLiteral("btnFind"));
    findBtn->setDefault(true);
    v->addWidget(findBtn);
    // Seven columns, matching the seven cells find builds for each hit.
    m_table = new QTableWidget(0, 7, this);
    m_table->setObjectName(QStringLiteral("tblHits"));
    m_table->setHorizontalHeaderLabels({QStringLiteral("Reader"), QStringLiteral("Serial"), QStringLiteral("Slot"), QStringLiteral("Card"),
                                        QStringLiteral("Person"), QStringLiteral("Function"), QStringLiteral("Marked")});
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->verticalHeader()->hide();
    v->addWidget(m_table, 1);
    m_summary = new QLabel(this);
    v->addWidget(m_summary);
    auto *box = new QDialogButtonBox(QDialogButtonBox::Close, this);
    m_revoke = box->addButton(QStringLiteral("Revoke from all readers"), QDialogButtonBox::ActionRole);
    m_revoke->setObjectName(QStringLiteral("btnRevoke"));
    m_revoke->setEnabled(false);
    v->addWidget(box);
    connect(findBtn, &QPushButton::clicked, this, &FindCardDialog::find);
    connect(m_card, &QLineEdit::returnPressed, this, &FindCardDialog::find);
    connect(m_person, &QLineEdit::returnPressed, this, &FindCardDialog::find);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_revoke, &QPushButton::clicked, this, [this] {
        // m_foundCard is set only by a card-number search with hits, so after a name search the
        // button does nothing.
        if (m_foundCard > 0) emit revokeRequested(m_foundCard);
    });
    resize(640, 400);
}

void FindCardDialog::find()
{
    CardQuery q;
    bool ok = false;
    // A card number that parses to a positive value wins. Otherwise the person text is used, so
    // "0" or an empty card field leads to a name search.
    const qint32 card = m_card->text().toInt(&ok);
    if (ok && card > 0) q.card = card;
    else q.person = m_person->text();
    // The previous result is dropped before anything else, so the early return below leaves no old
    // card enabled for revoke.
    m_foundCard = 0;
    m_table->setRowCount(0);
    // A name made only of spaces counts as empty, and nothing is searched.
    if (!q.card && q.person.trimmed().isEmpty()) {
        m_hits.clear();
        m_summary->setText(QStringLiteral("Enter a card number or part of a name."));
        m_revoke->setEnabled(false);
        return;
    }
    QStringList unreadable;
    // unreadable collects the files the search could not read; they are listed in the summary, not
    // as rows.
    m_hits = CardFinder::find(m_folder, q, &unreadable);
    m_table->setRowCount(int(m_hits.size()));
    for (int i = 0; i < m_hits.size(); ++i) {
        const CardHit &h = m_hits.at(i);
        // A hit with card 0 shows an empty Card cell; Marked shows "yes" or nothing.
        const QStringList cells{h.file, QString::number(h.serial), QString::number(h.slot), h.card ? QString::number(h.card) : QString(),
                                h.person, h.function, h.marked ? QStringLiteral("yes") : QString()};
        for (int c = 0; c < cells.size(); ++c) m_table->setItem(i, c, new QTableWidgetItem(cells.at(c)));
    }
    m_table->resizeColumnsToContents();
    QString text = QStringLiteral("%1 slot(s) found.").arg(m_hits.size());
    if (!unreadable.isEmpty()) text += QStringLiteral(" Unreadable: ") + unreadable.join(QStringLiteral(", "));
    m_summary->setText(text);
    // Revoke needs both a card-number search and at least one hit.
    if (q.card && !m_hits.isEmpty()) m_foundCard = *q.card;
    m_revoke->setEnabled(m_foundCard > 0);
}

} // namespace kdr
