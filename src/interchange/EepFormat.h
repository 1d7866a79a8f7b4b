#pragma once
// The EEPROM image of the card entries: one line per slot, "AAAA FF FF FF CC CC CC FF FF" with the
// slot's memory address, its function byte and its three card number bytes; plain ASCII, CR LF
// after every line, no header.
#include "store/Value.h"

#include <QByteArray>
#include <functional>
#include <QList>
#include <QStringList>

namespace kdr {

class CardTable;

// The whole image into *out. Fails (empty *out, the reason returned) when a card number has no
// 24-bit form; nothing else can fail.
QString buildEep(const CardTable &t, QByteArray *out, const std::function<void(int records)> &progress = {});

struct EepCompleteness {
    bool complete = false;
    QString lastAddress; // the first field of the last non-empty line, as written
};
EepCompleteness eepCompleteness(const QStringList &lines, int recordCount);
QString eepIncompleteQuestion(const QString &fileName, const EepCompleteness &c, int lineCount, int recordCount);

struct EepSlot {
    int id;
    Value card; // NULL for FFFFFF
    Value func; // NULL for FF
};
// Reads every line of an image. A card text that is not hexadecimal stops it: false, with the
// line (counted from 1) and the text in *error.
bool parseEepLines(const QStringList &lines, QList<EepSlot> *entries, QString *error);
// Stores the entries into the table; entries the table does not have are left out.
void applyEepSlots(CardTable &t, const QList<EepSlot> &entries);

} // namespace kdr
