#pragma once
// What the reader commands of kdrctl share: the --port/--folder/--reader options, connecting to
// the reader on the bus, slot lists and the exit code of a command.
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QList>

namespace kdrctl {

class BusSession;
class Context;

enum class PortOption { None, Optional, Required };

// --port (unless None), --folder, --reader, --yes and with a port --fast.
QList<QCommandLineOption> readerOptions(PortOption port);
// Required ones given, the port a port name, the folder there; false after the error (exit 2).
bool checkReaderOptions(Context &ctx, PortOption port);
// The settings' bus mode, or fast for this run (--fast, offered with --port).
void applyFast(BusSession &s, const QCommandLineParser &p);
// Port, interface, search, reader online: what every bus command needs first. 0 when ready,
// otherwise the exit code.
int connectReader(BusSession &s, Context &ctx);
// 0 when the command completed; otherwise an error line and 1.
int finish(Context &ctx, bool completed, const char *what);
// "1,5-9" -> {1, 5, 6, 7, 8, 9}; false for anything else.
bool parseSlotList(const QString &text, QList<int> *out);
// The card records of the slot IDs; false with a message when the table has no such slot.
bool recordsOfSlots(Context &ctx, const BusSession &s, const QList<int> &ids, QList<int> *records);

} // namespace kdrctl
