#pragma once
// File names as the folder holds them. Names copied from older systems are often Windows-1252 bytes,
// not UTF-8: such a name is shown decoded as Windows-1252 and mapped back to its own bytes when the
// file is opened, saved, renamed or moved, so that every data file of a folder can be worked with.
#include <QByteArray>
#include <QString>
#include <QStringList>

class QFile;

namespace kdr {

// Names given from outside (program arguments) as bytes: valid UTF-8 is decoded as such, every
// other byte becomes the character U+DC80 + byte, so that encodeNameBytes gives the same bytes back
// and a name that is not UTF-8 reaches the file system unchanged.
QString decodeNameBytes(const QByteArray &bytes);
QByteArray encodeNameBytes(const QString &name);
bool hasNameBytes(const QString &name); // holds characters for raw bytes

// The name to show and keep in the reader list for a name's bytes.
QString displayFileName(const QByteArray &native);

// The bytes of an existing file for a path built from shown names; for a file that does not exist
// yet, the UTF-8 form. Only the last part of the path is looked up. A path from decodeNameBytes
// gives its own bytes.
QByteArray nativeFilePath(const QString &path);

// The file names (shown form) in a folder whose extension is ".vtd" in any letter case, in name
// order; empty when the folder is missing or cannot be read.
QStringList listVtdNames(const QString &folder);

// Opens `f` for reading the file of a shown path; the error in plain words, empty on success.
QString openForReading(QFile &f, const QString &path);

// rename(2) on the files' own bytes; the error in plain words, empty on success.
QString renameNative(const QString &from, const QString &to);

} // namespace kdr
