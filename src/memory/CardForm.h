#pragma once
// The values and editing rules of the "Change card" dialog, apart from any widget: the dialog
// shows them, kdrctl and the tests drive them directly. CardMemory fills the form from a card
// record and stores it back (CardEditing.cpp).
#include <QSet>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace kdr {

struct CardForm {
    bool online = false;     // the reader row was ONLINE when the form was filled
    int record = -1;         // the card record the form edits
    qint32 id = 0;           // its slot ID
    QString cardText;        // card number field, digits only
    QString userText;        // card user, up to 60 characters
    bool r = true;           // "Activate R contact"
    int function = 0;        // 0..15
    bool autoAddNext = false;
    bool fixFunctions = false;
    // Taken when the form is filled.
    QString initialCardText;
    bool initialR = true;
    int initialFunction = 0;
    bool changed = false;    // CardFormChanged: card number, R box or function edited
    QSet<QString> existing;  // ExistingCardNumbers: every saved card number of the table

    static constexpr int kMaxCardDigits = 8;
    static constexpr int kMaxUserLength = 60;

    QString caption() const { return QStringLiteral("Change card ID: %1").arg(id); }
    QString functionCode() const; // "4x" / "0x"

    // A typed key: digits only, and no "0" into the empty field.
    static bool acceptsKey(const QString &current, QChar key);
    // Pasting: an integer text becomes its plain decimal form (0042 -> 42); anything else stays.
    static QString pasteText(const QString &clipboard);
    // The card number the text stands for when it is valid: 1 .. 16777214.
    static std::optional<qint32> validCardNumber(const QString &text);

    // Edits; each sets `changed`. A card text of a single "0" becomes empty.
    void editCardText(const QString &text);
    void setR(bool on);
    void setFunction(int n);
    // Unticking "Auto add next record" unticks "Function values are fixed" too.
    void setAutoAddNext(bool on);
    void setFixFunctions(bool on) { fixFunctions = on && autoAddNext; }
};

} // namespace kdr
