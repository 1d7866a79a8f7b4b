#pragma once
// "Change card": one card slot's number, user and function, shown from a CardForm and sent back
// through CardMemory::changeCardOk. Offline, "Auto add next record" keeps it open for the next slot.
#include "memory/CardMemory.h"

#include <QDialog>
#include <QLineEdit>

class QCheckBox;
class QComboBox;
class QPushButton;
class QTabWidget;

namespace kdr {

class CardMemory;

// The card number field: pasting an integer pastes its plain decimal form.
class CardNumberEdit : public QLineEdit {
    Q_OBJECT
public:
    using QLineEdit::QLineEdit;
    void pasteClipboard();

protected:
    void keyPressEvent(QKeyEvent *e) override;
    void contextMenuEvent(QContextMenuEvent *e) override;
};

class ChangeCardDialog : public QDialog {
    Q_OBJECT
public:
    ChangeCardDialog(CardMemory &memory, QWidget *parent = nullptr);

    // Fills the dialog for the current card; false when the table is empty.
    bool load();
    CardForm &form() { return m_form; }
    CardNumberEdit *cardField() const { return m_card; }
    QLineEdit *userField() const { return m_user; }
    QCheckBox *rBox() const { return m_r; }
    QComboBox *functionList() const { return m_function; }
    QCheckBox *autoAddBox() const { return m_autoAdd; }
    QCheckBox *fixFunctionsBox() const { return m_fix; }
    QPushButton *sendButton() const { return m_send; }
    QTabWidget *pages() const { return m_pages; }

    void send();   // "OK - Send"
    void enter();  // Enter in the card field

protected:
    bool eventFilter(QObject *o, QEvent *e) override;

private:
    void showForm();
    void handle(CardMemory::FormResult r);

    CardMemory &m_memory;
    CardForm m_form;
    bool m_showing = false;
    QTabWidget *m_pages;
    CardNumberEdit *m_card;
    QLineEdit *m_user;
    QCheckBox *m_r, *m_autoAdd, *m_fix;
    QComboBox *m_function;
    QPushButton *m_send;
    QWidget *m_noteOnline, *m_noteOffline;
};

} // namespace kdr
