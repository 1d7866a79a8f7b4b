#pragma once
// "Find card in all readers": a card number or part of a person's name, searched in every data
// file of the active folder; the hits in a list. "Revoke from all readers" hands the card on.
#include "site/CardFinder.h"

#include <QDialog>

class QLineEdit;
class QPushButton;
class QTableWidget;
class QLabel;

namespace kdr {

class FindCardDialog : public QDialog {
    Q_OBJECT
public:
    FindCardDialog(const QString &folder, QWidget *parent = nullptr);
    // Runs the search for what the fields hold (also the "Find" button).
    void find();
    QLineEdit *cardEdit() const { return m_card; }
    QLineEdit *personEdit() const { return m_person; }
    QTableWidget *results() const { return m_table; }
    QPushButton *revokeButton() const { return m_revoke; }
    const QList<CardHit> &hits() const { return m_hits; }

signals:
    void revokeRequested(qint32 card);

private:
    QString m_folder;
    QLineEdit *m_card, *m_person;
    QTableWidget *m_table;
    QLabel *m_summary;
    QPushButton *m_revoke;
    QList<CardHit> m_hits;
    qint32 m_foundCard = 0;
};

} // namespace kdr
