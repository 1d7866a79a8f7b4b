#pragma once
// "Set functions": one function for several cards. It keeps its last choice between openings.
#include <QDialog>
#include <optional>

class QCheckBox;
class QComboBox;

namespace kdr {

class SetFunctionsDialog : public QDialog {
    Q_OBJECT
public:
    explicit SetFunctionsDialog(QWidget *parent = nullptr);
    // Shows the dialog with the note of the reader's mode; the function code on OK (aKDRFuncValue).
    std::optional<QString> ask(bool online);
    QString functionCode() const;
    // Shows the note of the reader's mode.
    void showMode(bool online);
    QCheckBox *rBox() const { return m_r; }
    QComboBox *functionList() const { return m_function; }

private:
    QCheckBox *m_r;
    QComboBox *m_function;
    QWidget *m_noteOnline, *m_noteOffline;
};

} // namespace kdr
