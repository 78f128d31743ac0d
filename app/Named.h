#pragma once
// A widget as the window's dialogs and docks make theirs: an object name for tests and
// settings, an accessible name for a screen reader.

#include <QLatin1String>
#include <QString>

namespace hexframe {

template <class W> W *Named(W *widget, const char *name, const QString &accessible)
{
    widget->setObjectName(QLatin1String(name));
    widget->setAccessibleName(accessible);
    return widget;
}

} // namespace hexframe
