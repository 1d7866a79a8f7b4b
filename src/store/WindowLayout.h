#pragma once
// Where the main window was and how its panes were divided, kept in the settings file in a
// section of its own ("[WindowLayout]"); the program's other sections are left as they are.
#include <QList>
#include <QRect>
#include <QString>

namespace kdr {

struct WindowLayout {
    QRect geometry;          // the normal (not maximised) geometry; empty: never saved
    bool maximized = false;
    QList<int> columns;      // grids | commands and log
    QList<int> grids;        // reader grid / card grid

    // Missing or unreadable values: empty.
    static WindowLayout load(const QString &iniPath);
    // Error text, empty on success.
    QString save(const QString &iniPath) const;
};

} // namespace kdr
