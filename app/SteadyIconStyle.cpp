#include "app/SteadyIconStyle.h"

#include <QGuiApplication>
#include <QStyleOption>
#include <QWidget>

// Qt draws an icon at the size asked for and keeps that drawing in its
// pixmap cache under the icon's identity. A new icon each time, as the style
// makes them, is never found there again: every file dialog would add its
// drawings, and the cache would grow with each transfer until it is full
// (10 MiB). The same icon each time is found.
QIcon SteadyIconStyle::standardIcon(StandardPixmap icon, const QStyleOption* option, const QWidget* widget) const {
    // Arrows point the other way in a right-to-left layout.
    const Qt::LayoutDirection direction =
        option ? option->direction : widget ? widget->layoutDirection() : QGuiApplication::layoutDirection();
    const quint64 key = (quint64(icon) << 1) | (direction == Qt::RightToLeft ? 1 : 0);
    auto it = icons_.constFind(key);
    if (it == icons_.constEnd()) it = icons_.insert(key, QProxyStyle::standardIcon(icon, option, widget));
    return *it;
}
