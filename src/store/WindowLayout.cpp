/*
 * Keeps the main window's geometry and pane sizes as comma-separated integer lists in a section of
 * the settings INI file. load reads each list and keeps only the values that pass its checks. save
 * reloads the file first, so other sections and keys stay as found.
 */
#include "store/WindowLayout.h"

#include "store/IniFile.h"

namespace kdr {

namespace {
const QString kSection = QStringLiteral("WindowLayout");

// Empty parts are skipped and any bad or out-of-range part empties the whole list: "10,,20" gives
// {10, 20}, "10,x" gives {}.
QList<int> numbers(const QString &text)
{
    QList<int> out;
    for (const QString &part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        const int v = part.trimmed().toInt(&ok);
        if (!ok || v < -100000 || v > 100000) return {};
        out << v;
    }
    return out;
}

QString joined(const QList<int> &values)
{
    QStringList parts;
    for (int v : values) parts << QString::number(v);
    return parts.join(QLatin1Char(','));
}
} // namespace

WindowLayout WindowLayout::load(const QString &iniPath)
{
    IniFile ini;
    WindowLayout l;
    // An unreadable file gives the default layout with no geometry.
    if (!ini.load(iniPath)) return l;
    const QList<int> g = numbers(ini.value(kSection, QStringLiteral("Geometry")));
    // Taken only as four numbers with a positive width and height.
    if (g.size() == 4 && g[2] > 0 && g[3] > 0) l.geometry = QRect(g[0], g[1], g[2], g[3]);
    l.maximized = ini.boolValue(kSection, QStringLiteral("Maximized"), false);
    l.columns = numbers(ini.value(kSection, QStringLiteral("Columns")));
    l.grids = numbers(ini.value(kSection, QStringLiteral("Grids")));
    return l;
}

QString WindowLayout::save(const QString &iniPath) const
{
    IniFile ini;
    ini.load(iniPath);
    // An invalid geometry is not written, so the file keeps its earlier one.
    if (geometry.isValid())
        ini.setValue(kSection, QStringLiteral("Geometry"), joined({geometry.x(), geometry.y(), geometry.width(), geometry.height()}));
    ini.setBool(kSection, QStringLiteral("Maximized"), maximized);
    ini.setValue(kSection, QStringLiteral("Columns"), joined(columns));
    ini.setValue(kSection, QStringLiteral("Grids"), joined(grids));
    return ini.save(iniPath);
}

} // namespace kdr
