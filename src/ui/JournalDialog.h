#pragma once
// "Show journal": the write journal of the active folder, filtered by card or reader.
#include <QDialog>

class QLineEdit;
class QTableWidget;
class QLabel;

namespace kdr {

class JournalDialog : public QDialog {
    Q_OBJECT
public:
    JournalDialog(const QString &folder, QWidget *parent = nullptr);
    void reload();
    QLineEdit *cardEdit() const { return m_card; }
    QLineEdit *readerEdit() const { return m_reader; }
    QTableWidget *table() const { return m_table; }

private:
    QString m_folder;
    QLineEdit *m_card, *m_reader;
    QTableWidget *m_table;
    QLabel *m_summary;
};

} // namespace kdr
