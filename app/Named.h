#pragma once
// A widget as the window's dialogs and docks make theirs: an object name for tests and
// settings, and what a screen reader says of it.

#include <QLabel>
#include <QLatin1String>
#include <QString>

namespace hexframe {

// A control: its accessible name says what it does.
template <class W> W *Named(W *widget, const char *name, const QString &accessible)
{
    widget->setObjectName(QLatin1String(name));
    widget->setAccessibleName(accessible);
    return widget;
}

// A label that shows a text (a file's name, a count, the reason a file was refused): a screen
// reader reads it by the text it shows, set with ShowText and so kept current; what it is goes
// in the description, and names it while it shows nothing.
inline void ShowText(QLabel *label, const QString &text)
{
    label->setText(text);
    label->setAccessibleName(text.isEmpty() ? label->accessibleDescription() : text);
}

inline QLabel *Shown(QLabel *label, const char *name, const QString &what,
                     const QString &text = QString())
{
    label->setObjectName(QLatin1String(name));
    label->setAccessibleDescription(what);
    ShowText(label, text);
    return label;
}

} // namespace hexframe
