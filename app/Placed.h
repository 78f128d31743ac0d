#pragma once
// A described control: made in `parent`, named as the described window names it, at its place
// and size in the client area.

#include <QLatin1String>
#include <QRect>
#include <QWidget>

namespace hexframe {

template <class W> W *Placed(QWidget *parent, const char *name, QRect geometry)
{
    auto *widget = new W(parent);
    widget->setObjectName(QLatin1String(name));
    widget->setGeometry(geometry);
    return widget;
}

} // namespace hexframe
