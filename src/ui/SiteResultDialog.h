#pragma once
// The result table of a site operation: reader, slot, and what became of it.
#include "site/SiteOperation.h"

#include <QDialog>

class QTableWidget;

namespace kdr {

class SiteResultDialog : public QDialog {
    Q_OBJECT
public:
    SiteResultDialog(const QString &title, const QList<SiteResult> &results, QWidget *parent = nullptr);
    QTableWidget *table() const { return m_table; }

private:
    QTableWidget *m_table;
};

} // namespace kdr
