#pragma once
// A window's controls as any user of a Qt window reaches them: by objectName. A name that
// finds no object of the type asked for is a broken test or benchmark, not a finding about the
// program: it stops the run at once, naming what it looked for.

#include <QObject>
#include <QString>
#include <QtGlobal>

template <class T> T *Find(const QObject &parent, const QString &name)
{
    T *found = parent.findChild<T *>(name);
    if (!found)
        qFatal("%s has no %s named \"%s\"", qPrintable(parent.objectName()),
               T::staticMetaObject.className(), qPrintable(name));
    return found;
}
