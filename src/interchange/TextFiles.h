#pragma once
// What the card list formats share: reading text files as the other tools write them (with or
// without a byte-order mark, any line ends), the card function rule of imported lines, the check
// for a file in use and opening a file for the user to look at.
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace kdr {

// Splits at CR LF, LF or CR; a line end after the last line does not start another line.
QStringList splitTextLines(const QString &text);
// UTF-8 text; a UTF-8 byte-order mark is skipped.
QStringList utf8Lines(const QByteArray &data);
// A byte-order mark (UTF-8, UTF-16 LE/BE) selects the encoding; without one the bytes are
// Windows-1252, the code page the files come from.
QStringList textLines(const QByteArray &data);
// The largest file an import reads: a full 4000-slot list is well under 1 MB in any format.
constexpr qint64 kMaxImportFileSize = 4 * 1024 * 1024;
// Reads a whole import file; false with the reason when it cannot, when it is no regular file
// (a FIFO or device would block or never end) or when it is larger than kMaxImportFileSize.
bool readWholeFile(const QString &path, QByteArray *data, QString *error);

// A decimal integer as the lines give it: digits with an optional sign, nothing else.
bool parseDecimal(const QString &s, qint64 *value);
// Only hexadecimal digits, at least one.
bool parseHex(const QString &s, quint32 *value);

// The card function field of an imported line: two hexadecimal characters whose first is "0" or
// "4" are a function code; two others are a wrong value; anything else is no function at all.
enum class FuncField { Valid, WrongValue, NotGiven };
FuncField checkFuncField(const QString &field);

// Captions of the three-button import questions (Yes, No, Cancel).
inline const QStringList kImportCaptions{QStringLiteral("Import"), QStringLiteral("Open&&Exit"), QStringLiteral("Exit")};
inline const QString kFileInUse = QStringLiteral("File is in use by another application!");

// True when the file exists and cannot be opened for reading and writing, or another process
// holds a lock on it. A missing file is not in use.
bool IsFileInUse(const QString &path);
// Opens the file for the user: the editor the settings name (aEditorCommand), else the desktop's
// default application for it. Returns false when neither could be started.
bool OpenInEditor(const QString &path, const QString &editorCommand);

// The question of an import whose file does not cover the table: "Last ID found in file <name> is"
// + <lastIdPart> + " and file length is <lines> < <records> records" + <end>, then what to do.
QString incompleteFileQuestion(const QString &fileName, const QString &lastIdPart, int lineCount, int recordCount, const QString &end);

// "'x' is not a valid integer value"
QString invalidIntegerText(const QString &text);

} // namespace kdr
