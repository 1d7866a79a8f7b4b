#pragma once
// Windows open within the screen's work area: at the size they want when it fits, otherwise as
// large as the work area allows (maximised), never with a button off-screen.
#include <QApplication>
#include <QScreen>
#include <QWidget>

namespace kdr {

inline QRect workArea(const QWidget *w)
{
    const QWidget *anchor = w->parentWidget() ? w->parentWidget()->window() : w;
    QScreen *s = anchor->screen();
    if (!s) s = QGuiApplication::primaryScreen();
    return s ? s->availableGeometry() : QRect(0, 0, 1024, 768);
}

// Room for the window manager's frame around the client area.
inline QSize frameAllowance() { return {16, 48}; }

inline void fitToScreen(QWidget *w, QSize wanted)
{
    const QRect area = workArea(w);
    const QSize room = area.size() - frameAllowance();
    const QSize size = wanted.boundedTo(room).expandedTo(w->minimumSize().boundedTo(room));
    w->resize(size);
    QRect r(QPoint(), size);
    r.moveCenter(area.center());
    w->move(r.topLeft().x(), std::max(area.top(), r.top()));
    if (wanted.width() > room.width() || wanted.height() > room.height()) w->setWindowState(w->windowState() | Qt::WindowMaximized);
}

// For a dialog about to be shown: shrinks it into the work area if its layout made it larger.
inline void keepOnScreen(QWidget *w)
{
    const QRect area = workArea(w);
    const QSize room = area.size() - frameAllowance();
    QSize size = w->size().boundedTo(room);
    if (size != w->size()) w->resize(size);
    QRect r = w->frameGeometry();
    if (r.width() > area.width() || r.height() > area.height()) return;
    int x = std::clamp(r.left(), area.left(), area.right() - r.width() + 1);
    int y = std::clamp(r.top(), area.top(), area.bottom() - r.height() + 1);
    if (x != r.left() || y != r.top()) w->move(x, y);
}

} // namespace kdr
