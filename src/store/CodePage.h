#pragma once
// The single-byte code page of the texts in data files and EEP images, chosen in the settings
// (files from Windows installations in western, central or eastern Europe). Every byte maps to a
// character and back, so loading and saving never changes a file; a character the code page has no
// byte for cannot be stored and is refused where it is entered.
#include <QByteArray>
#include <QList>
#include <QString>

namespace kdr {

enum class CodePage { Windows1250 = 1250, Windows1251 = 1251, Windows1252 = 1252 };

QList<CodePage> codePages();
QString codePageName(CodePage cp); // "Windows-1252"
// Accepts "Windows-1250", "1250", "cp1250" in any letter case; false for anything else.
bool codePageFromName(const QString &name, CodePage *cp);

// The code page of this process's data files; Windows-1252 until set.
void setDataCodePage(CodePage cp);
CodePage dataCodePage();

QString decodeData(const char *data, qsizetype len);
inline QString decodeData(const QByteArray &b) { return decodeData(b.constData(), b.size()); }
// Characters without a byte become '?': callers refuse such texts first (unstorableChars).
QByteArray encodeData(const QString &s);

// The distinct characters of `s` the data files' code page cannot store, in order; empty when all fit.
QString unstorableChars(const QString &s);
// The refusal for such a text, naming the characters and the code page; empty when all fit.
QString unstorableMessage(const QString &s);

} // namespace kdr
