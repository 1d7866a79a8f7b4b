#pragma once
// "Set parameters": the selected reader's parameters on four pages. The dialog edits a copy; on
// "OK - Send" CardMemory checks it, stores it in the reader row and keeps or writes it, so Cancel
// leaves the reader row as it was.
#include "memory/MemoryLayout.h"

#include <QDialog>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QTabWidget;

namespace kdr {

class CardMemory;

class ParametersDialog : public QDialog {
    Q_OBJECT
public:
    // online: the reader row is ONLINE; version: its software version (the device modes from 2.0.6).
    ParametersDialog(CardMemory &memory, bool online, qint32 version, QWidget *parent = nullptr);

    Layout::ParameterValues values() const;
    void setValues(const Layout::ParameterValues &v);
    QTabWidget *pages() const { return m_pages; }
    QPushButton *sendButton() const { return m_send; }

private:
    void send();
    void devModeChanged();

    CardMemory &m_memory;
    QTabWidget *m_pages;
    QComboBox *m_as, *m_relay, *m_rex;
    QCheckBox *m_rContact;
    QLineEdit *m_free[4];
    QLineEdit *m_master;
    QButtonGroup *m_devMode, *m_msb, *m_aLine;
    QPushButton *m_send;
};

} // namespace kdr
