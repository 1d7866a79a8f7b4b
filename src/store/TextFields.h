#pragma once
// Field access for ";"-separated text lines.
#include <QString>

namespace kdr {

// The n-th field (from 1) of a line split at every occurrence of `separator`; empty when there
// are fewer fields. No trimming and no quoting: a line end after the last field belongs to it.
inline QString GetDelimitedField(const QString &line, const QString &separator, int n)
{
    if (n < 1 || separator.isEmpty()) return QString();
    qsizetype from = 0;
    for (int i = 1; i < n; ++i) {
        const qsizetype at = line.indexOf(separator, from);
        if (at < 0) return QString();
        from = at + separator.size();
    }
    const qsizetype end = line.indexOf(separator, from);
    return line.mid(from, end < 0 ? -1 : end - from);
}

} // namespace kdr
