/*
 * Converts between data-file bytes and text through one of three 128-entry tables, one per code
 * page, each covering bytes 80..FF; bytes below 80 map to themselves. The code page is a
 * process-wide atomic that each conversion reads once, so a whole call uses one table even if the
 * setting changes meanwhile. encodeData writes '?' for a character with no byte. unstorableChars
 * and unstorableMessage let callers refuse such text before it is encoded, so a save never loses
 * characters silently.
 */
#include "store/CodePage.h"

#include <QStringList>

#include <array>
#include <atomic>

namespace kdr {

namespace {
// Bytes 80..FF; a byte the code page leaves unassigned maps to the control character of the same
// value, as Windows maps them, so that it survives a load and a save.
using High = std::array<char16_t, 128>;
constexpr High k1250 = {
    0x20AC, 0x0081, 0x201A, 0x0083, 0x201E, 0x2026, 0x2020, 0x2021, 0x0088, 0x2030, 0x0160, 0x2039,
    0x015A, 0x0164, 0x017D, 0x0179, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0098, 0x2122, 0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A, 0x00A0, 0x02C7, 0x02D8, 0x0141,
    0x00A4, 0x0104, 0x00A6, 0x00A7, 0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B,
    0x00B0, 0x00B1, 0x02DB, 0x0142, 0x00B4, 0x00B5, 0x00B6, 0x00B7, 0x00B8, 0x0105, 0x015F, 0x00BB,
    0x013D, 0x02DD, 0x013E, 0x017C, 0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7,
    0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E, 0x0110, 0x0143, 0x0147, 0x00D3,
    0x00D4, 0x0150, 0x00D6, 0x00D7, 0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF,
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7, 0x010D, 0x00E9, 0x0119, 0x00EB,
    0x011B, 0x00ED, 0x00EE, 0x010F, 0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7,
    0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,
};
constexpr High k1251 = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039,
    0x040A, 0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408,
    0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB,
    0x0458, 0x0405, 0x0455, 0x0457, 0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423,
    0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437, 0x0438, 0x0439, 0x043A, 0x043B,
    0x043C, 0x043D, 0x043E, 0x043F, 0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};
// Builds the Windows-1252 table at compile time from the identity mapping: 80..FF first map to
// U+0080..U+00FF. Then only the first 32 entries are overwritten.
constexpr High latin1High()
{
    High h{};
    for (int i = 0; i < 128; ++i) h[i] = char16_t(0x80 + i);
    // 80..9F differ from Latin-1.
    constexpr char16_t w[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
                                0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
                                0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    for (int i = 0; i < 32; ++i) h[i] = w[i];
    return h;
}
constexpr High k1252 = latin1High();

std::atomic<CodePage> g_codePage{CodePage::Windows1252};

// The switch has no default, so any value other than 1250 or 1251 falls through to the
// Windows-1252 table.
const High &tableOf(CodePage cp)
{
    switch (cp) {
    case CodePage::Windows1250: return k1250;
    case CodePage::Windows1251: return k1251;
    case CodePage::Windows1252: break;
    }
    return k1252;
}

// The byte for a character, or -1.
int byteFor(const High &h, char16_t u)
{
    if (u < 0x80) return int(u);
    for (int k = 0; k < 128; ++k)
        if (h[k] == u) return 0x80 + k;
    return -1;
}
} // namespace

QList<CodePage> codePages() { return {CodePage::Windows1250, CodePage::Windows1251, CodePage::Windows1252}; }

// The enum's value is the number itself, so Windows1251 gives "Windows-1251".
QString codePageName(CodePage cp) { return QStringLiteral("Windows-%1").arg(int(cp)); }

// The prefixes are tried longest first and only one is stripped. "Windows-1250" therefore loses
// "windows-", not just "windows", which would leave "-1250" and fail. "CP1251 " is trimmed,
// lowered and stripped to "1251", and it matches. A null cp only checks the name.
bool codePageFromName(const QString &name, CodePage *cp)
{
    QString n = name.trimmed().toLower();
    for (const char *prefix : {"windows-", "windows", "cp"})
        if (n.startsWith(QLatin1String(prefix))) {
            n = n.mid(int(qstrlen(prefix)));
            break;
        }
    for (CodePage c : codePages())
        if (n == QString::number(int(c))) {
            if (cp) *cp = c;
            return true;
        }
    return false;
}

void setDataCodePage(CodePage cp) { g_codePage = cp; }
CodePage dataCodePage() { return g_codePage; }

// Produces exactly one character per byte, so the result always has len characters.
QString decodeData(const char *data, qsizetype len)
{
    const High &h = tableOf(g_codePage);
    QString s(len, Qt::Uninitialized);
    QChar *out = s.data();
    for (qsizetype i = 0; i < len; ++i) {
        const auto c = static_cast<unsigned char>(data[i]);
        out[i] = QChar(c < 0x80 ? char16_t(c) : h[c - 0x80]);
    }
    return s;
}

// Works per UTF-16 unit, so a character outside the 16-bit range becomes two '?' bytes.
QByteArray encodeData(const QString &s)
{
    const High &h = tableOf(g_codePage);
    QByteArray b(s.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < s.size(); ++i) {
        const int c = byteFor(h, s.at(i).unicode());
        b[i] = c < 0 ? '?' : char(c);
    }
    return b;
}

QString unstorableChars(const QString &s)
{
    const High &h = tableOf(g_codePage);
    QString out;
    for (qsizetype i = 0; i < s.size(); ++i) {
        // A character outside the 16-bit range is two units; neither has a byte.
        const qsizetype n = s.at(i).isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate() ? 2 : 1;
        const QString ch = s.mid(i, n);
        // The contains check keeps each character once, in order of first appearance.
        if ((n == 2 || byteFor(h, s.at(i).unicode()) < 0) && !out.contains(ch)) out += ch;
        i += n - 1;
    }
    return out;
}

QString unstorableMessage(const QString &s)
{
    const QString bad = unstorableChars(s);
    if (bad.isEmpty()) return QString();
    QStringList names;
    for (qsizetype i = 0; i < bad.size(); ++i) {
        // This splits the result of unstorableChars into characters again, so a surrogate pair is
        // quoted as one name.
        const qsizetype n = bad.at(i).isHighSurrogate() && i + 1 < bad.size() ? 2 : 1;
        names << QStringLiteral("\"%1\"").arg(bad.mid(i, n));
        i += n - 1;
    }
    return QStringLiteral("\"%1\": %2 %3 cannot be stored in the data files' code page %4 (see Settings)")
        .arg(s, names.size() == 1 ? QStringLiteral("the character") : QStringLiteral("the characters"), names.join(QStringLiteral(", ")),
             codePageName(g_codePage));
}

} // namespace kdr
