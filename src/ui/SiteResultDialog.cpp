/*
 * Shows the results of a site operation as a read-only three-column table with a Close button: one
 * row per result, holding the reader as "file (serial)", the slot, and the result's own text.
 */
#include "ui/SiteResultDialog.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QTableWidget>
#include <QVBoxLayout>

namespace kdr {

SiteResultDialog::SiteResultDialog(const QString &title, const QList<SiteResult> &results, QWidget *parent) : QDialog(parent)
{
    setWindowTitle(title);
    setObjectName(QStringLiteral("SiteResultDialog"));
    auto *v = new QVBoxLayout(this);
    // The row count is fixed before filling, so each setItem below lands in an existing row.
    m_table = new QTableWidget(int(results.size()), 3, this);
    m_table->setObjectName(QStringLiteral("tblSiteResult"));
    m_table->setHorizontalHeaderLabels({QStringLiteral("Reader"), QStringLiteral("Slot"), QStringLiteral("Result")});
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->verticalHeader()->hide();
    for (int i = 0; i < results.size(); ++i) {
        const SiteResult &r = results.at(i);
        m_table->setItem(i, 0, new QTableWidgetItem(QStringLiteral("%1 (%2)").arg(r.file).arg(r.serial)));
        // Slot 0 leaves the cell empty instead of showing "0".
        m_table->setItem(i, 1, new QTableWidgetItem(r.slot ? QString::number(r.slot) : QString()));
        m_table->setItem(i, 2, new QTableWidgetItem(r.text()));
    }
    m_table->resizeColumnsToContents();
    v->addWidget(m_table, 1);
    auto *box = new QDialogButtonBox(QDialogButtonBox::Close, this);
    v->addWidget(box);
    // Close emits rejected, so the dialog ends through reject().
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    resize(520, 320);
}

} // namespace kdr
