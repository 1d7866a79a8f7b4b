/*
 * Parses INI bytes into a preamble and a list of sections, each holding key/value pairs in file
 * order, and serializes them back. parse removes a UTF-8 BOM, decodes UTF-8 or falls back to
 * Windows-1252, and trims and unquotes values. Section and key lookups ignore case and take the
 * first match. setValue changes the first matching key or appends a new one. toBytes always writes
 * UTF-8 with CRLF line ends, and save hands that output to the atomic writer.
 */
#include "store/IniFile.h"

#include "store/AtomicFile.h"
#include "store/Cp1252.h"

#include <QFile>
#include <QStringDecoder>

namespace kdr {

namespace {
// A value that reading would change (outer blanks, enclosing quotes) is written in quotes.
QString quotedIfNeeded(const QString &v)
{
    // Example: the value "x" with its quotes, or " a" with a leading blank, is written wrapped in
    // an extra pair of quotes. parse removes exactly one pair and no inner blanks, so it reads the
    // same value back.
    const bool quoted = v.size() >= 2 && (v.front() == QLatin1Char('"') || v.front() == QLatin1Char('\'')) && v.back() == v.front();
    if (quoted || v.trimmed().size() != v.size()) return QLatin1Char('"') + v + QLatin1Char('"');
    return v;
}
} // namespace

bool IniFile::load(const QString &path)
{
    // Everything is cleared before the existence check, so a missing file leaves an empty object
    // and load still reports success.
    m_sections.clear();
    m_preamble.clear();
    QFile f(path);
    if (!f.exists()) return true;
    if (!f.open(QIODevice::ReadOnly)) return false;
    parse(f.readAll());
    return true;
}

void IniFile::parse(QByteArray bytes)
{
    m_sections.clear();
    m_preamble.clear();
    // The UTF-8 byte order mark is removed before decoding, so it never ends up in the preamble or
    // in a section name.
    if (bytes.startsWith("\xEF\xBB\xBF")) bytes.remove(0, 3);
    // Files copied from Windows installations are often Windows-1252, not UTF-8.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    // One invalid UTF-8 sequence anywhere sends the whole file through the Windows-1252 decoder.
    if (utf8.hasError()) text = decodeCp1252(bytes);
    Section *cur = nullptr;
    for (const QString &raw : text.split(QLatin1Char('\n'))) {
        QString line = raw;
        // Because the line is split on LF and a trailing CR is then chopped, files with CRLF and
        // files with LF endings read alike.
        if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
        const QString t = line.trimmed();
        if (t.startsWith(QLatin1Char('['))) {
            const qsizetype close = t.indexOf(QLatin1Char(']'));
            // The name runs up to the first ']', or to the end of the line if there is none.
            // Example: "[ Main ] x" has close at 7, mid(1, 6) gives " Main ", and that trims to
            // "Main". Repeated names make separate sections, and find returns only the first.
            m_sections.append({t.mid(1, close < 0 ? -1 : close - 1).trimmed(), {}});
            cur = &m_sections.last();
            continue;
        }
        if (!cur) {
            // Lines before the first section belong to no section: kept as they stand, never read.
            m_preamble.append(line);
            continue;
        }
        // Blank lines and ';' comments inside sections are not stored, so a save drops them.
        if (t.isEmpty() || t.startsWith(QLatin1Char(';'))) continue;
        const qsizetype eq = t.indexOf(QLatin1Char('='));
        // A line with no '=', or with '=' as its first character, is skipped.
        if (eq <= 0) continue;
        // As the Windows profile routines read it: blanks around key and value are ignored and one
        // pair of enclosing quotes is removed.
        QString value = t.mid(eq + 1).trimmed();
        if (value.size() >= 2 && (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\'')) && value.back() == value.front())
            value = value.mid(1, value.size() - 2);
        // Duplicate keys are kept in order, and every lookup returns the first of them.
        cur->keys.append({t.left(eq).trimmed(), value});
    }
    while (!m_preamble.isEmpty() && m_preamble.last().trimmed().isEmpty()) m_preamble.removeLast();
}

QByteArray IniFile::toBytes() const
{
    QByteArray out;
    for (const QString &line : m_preamble) out += line.toUtf8() + "\r\n";
    if (!m_preamble.isEmpty()) out += "\r\n";
    for (const Section &s : m_sections) {
        out += '[' + s.name.toUtf8() + "]\r\n";
        // Every value goes through quotedIfNeeded, so the line reads back to the same string.
        for (const auto &kv : s.keys) out += kv.first.toUtf8() + '=' + quotedIfNeeded(kv.second).toUtf8() + "\r\n";
        out += "\r\n";
    }
    return out;
}

QString IniFile::save(const QString &path) const { return writeFileAtomically(path, toBytes()); }

const IniFile::Section *IniFile::find(const QString &section) const
{
    for (const Section &s : m_sections)
        if (s.name.compare(section, Qt::CaseInsensitive) == 0) return &s;
    return nullptr;
}

bool IniFile::contains(const QString &section, const QString &key) const
{
    if (const Section *s = find(section))
        for (const auto &kv : s->keys)
            if (kv.first.compare(key, Qt::CaseInsensitive) == 0) return true;
    return false;
}

QString IniFile::value(const QString &section, const QString &key, const QString &def) const
{
    if (const Section *s = find(section))
        for (const auto &kv : s->keys)
            if (kv.first.compare(key, Qt::CaseInsensitive) == 0) return kv.second;
    return def;
}

int IniFile::intValue(const QString &section, const QString &key, int def) const
{
    bool ok = false;
    // A value that is missing or not a number, such as "abc", gives def.
    const int v = value(section, key).trimmed().toInt(&ok);
    return ok ? v : def;
}

bool IniFile::boolValue(const QString &section, const QString &key, bool def) const
{
    bool ok = false;
    // "2" counts as true, while "yes" is not an integer and gives def.
    const int v = value(section, key).trimmed().toInt(&ok);
    return ok ? v != 0 : def;
}

void IniFile::setValue(const QString &section, const QString &key, const QString &value)
{
    Section *s = const_cast<Section *>(find(section));
    if (!s) {
        // A new section is placed after all existing ones, and a new key goes at the end of its
        // section.
        m_sections.append({section, {}});
        s = &m_sections.last();
    }
    for (auto &kv : s->keys)
        if (kv.first.compare(key, Qt::CaseInsensitive) == 0) {
            kv.second = value;
            return;
        }
    s->keys.append({key, value});
}

} // namespace kdr
