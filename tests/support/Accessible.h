#pragma once
// What a screen reader gets of a widget through Qt's accessibility bridge.

#include <QAccessible>
#include <QWidget>

inline QString AccessibleText(QWidget *widget, QAccessible::Text which)
{
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(widget);
    return face ? face->text(which) : QStringLiteral("<no interface>");
}
