#pragma once
// "Issue card to readers": card number, person, function and the readers that get the card.
#include <QDialog>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;

namespace kdr {

class IssueCardDialog : public QDialog {
    Q_OBJECT
public:
    // readers: the data file names of the reader list.
    IssueCardDialog(const QStringList &readers, QWidget *parent = nullptr);
    qint32 card() const;
    QString person() const;
    QString functionCode() const; // "4x" / "0x"
    QStringList chosenReaders() const;
    QLineEdit *cardEdit() const { return m_card; }
    QLineEdit *personEdit() const { return m_person; }
    QListWidget *readerList() const { return m_readers; }
    QCheckBox *rBox() const { return m_r; }
    QComboBox *functionList() const { return m_function; }
    // OK: a valid card and at least one reader, or a message and the dialog stays.
    void accept() override;

private:
    QLineEdit *m_card, *m_person;
    QCheckBox *m_r;
    QComboBox *m_function;
    QListWidget *m_readers;
};

} // namespace kdr
