#pragma once
// "Auto-fill person": how many slots from the current one, the start number, the prefix and the
// repeat count. OK runs the fill through the interchange commands; the dialog closes after it in
// every case and keeps its values for the next opening.
#include "interchange/Interchange.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QSpinBox;

namespace kdr {

class AutoFillDialog : public QDialog {
    Q_OBJECT
public:
    AutoFillDialog(Interchange &ic, QWidget *parent = nullptr);
    QLineEdit *countField() const { return m_count; }
    QLineEdit *startField() const { return m_start; }
    QLineEdit *prefixField() const { return m_prefix; }
    QSpinBox *repeatBox() const { return m_repeat; }
    QLabel *idLabel() const { return m_id; }
    // The current slot's ID into the red label.
    void setCurrentId(const QString &id);
    AutoFillInput input() const;

private:
    void okClicked();

    Interchange &m_ic;
    QLineEdit *m_count, *m_start, *m_prefix;
    QSpinBox *m_repeat;
    QLabel *m_id;
};

} // namespace kdr
