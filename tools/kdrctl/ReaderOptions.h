#pragma once
// What the reader commands of kdrctl share: the --port/--folder/--reader options, connecting to
// the reader on the bus, slot lists and the exit code of a command.
#include <QCommandLineParser>
#include <QList>

namespace kdrctl {

class BusSession;

enum class PortOption { None, Optional, Required };

void addReaderOptions(QCommandLineParser &p, PortOption port);
bool checkReaderOptions(const QCommandLineParser &p, PortOption port, const char *usage);
// The settings' bus mode, or fast for this run (--fast, offered with --port).
void applyFast(BusSession &s, const QCommandLineParser &p);
// Port, interface, search, reader online: what every bus command needs first. 0 when ready,
// otherwise the exit code.
int connectReader(BusSession &s, const QCommandLineParser &p);
// 0 when the command completed; otherwise a line on stderr and 1.
int finish(bool completed, const char *what);
// "1,5-9" -> {1, 5, 6, 7, 8, 9}; false for anything else.
bool parseSlotList(const QString &text, QList<int> *out);
// The card records of the slot IDs; false with a message when the table has no such slot.
bool recordsOfSlots(const BusSession &s, const QList<int> &ids, QList<int> *records);

} // namespace kdrctl
