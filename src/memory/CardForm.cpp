/*
 * Applies the card dialog's editing rules without any widget: it filters typed keys and pasted
 * text, validates the card number, and sets `changed` from the setters. CardMemory reads `changed`
 * when it stores the form.
 */
#include "memory/CardForm.h"

#include "memory/MemoryLayout.h"
#include "store/Records.h"

#include <QRegularExpression>

namespace kdr {

QString CardForm::functionCode() const { return MakeFuncKDR(r, function); }

bool CardForm::acceptsKey(const QString &current, QChar key)
{
    // Only ASCII digits pass, because isDigit alone also accepts the digits of other scripts.
    if (!key.isDigit() || key.unicode() > 0x7F) return false;
    return !(current.isEmpty() && key == QLatin1Char('0'));
}

QString CardForm::pasteText(const QString &clipboard)
{
    static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]+$"));
    const QString t = clipboard.trimmed();
    if (!integer.match(t).hasMatch()) return clipboard;
    bool ok = false;
    // A number beyond the 64-bit range fails toLongLong and the clipboard text is kept as it was;
    // otherwise "+0042" becomes "42".
    const qlonglong v = t.toLongLong(&ok);
    return ok ? QString::number(v) : clipboard;
}

std::optional<qint32> CardForm::validCardNumber(const QString &text)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,8}$"));
    if (!digits.match(text).hasMatch()) return std::nullopt; // empty, a sign, or too long
    const qint32 v = text.toInt();
    if (v < 1 || v > Layout::kMaxValidCard) return std::nullopt;
    return v;
}

void CardForm::editCardText(const QString &text)
{
    cardText = text == QLatin1String("0") ? QString() : text;
    changed = true;
}

void CardForm::setR(bool on)
{
    r = on;
    changed = true;
}

void CardForm::setFunction(int n)
{
    // Out-of-range values are clamped, not refused: 20 becomes 15, -3 becomes 0.
    function = qBound(0, n, 15);
    changed = true;
}

void CardForm::setAutoAddNext(bool on)
{
    autoAddNext = on;
    if (!on) fixFunctions = false;
}

} // namespace kdr
