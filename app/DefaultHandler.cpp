#include "app/DefaultHandler.h"

#include <QApplication>
#include <QMessageBox>
#include <QStringList>

namespace hexframe {

namespace {

struct State
{
    bool showing = false;
    QStringList pending;
    QString last;
    QString current;
};

State &state()
{
    static State s;
    return s;
}

// A message quoting a megabyte of pasted text would take the box seconds to lay out and
// fill the screen: show its start and end, and say how much was left out.
QString Shown(const QString &message)
{
    constexpr qsizetype keep = 400;
    if (message.size() <= 2 * keep)
        return message;
    return message.left(keep) +
           QStringLiteral(" … [%1 characters] … ").arg(message.size() - 2 * keep) +
           message.right(keep);
}

} // namespace

void DefaultHandler::showException(const QString &message)
{
    State &s = state();
    s.last = message;
    // The same error repeating while its box is open (a timer failing every tick) is one
    // message for the operator, not a queue of identical boxes.
    if (s.showing) {
        const QString &newest = s.pending.isEmpty() ? s.current : s.pending.last();
        if (newest != message)
            s.pending.append(message);
        return;
    }
    s.showing = true;
    s.pending.append(message);
    while (!s.pending.isEmpty()) {
        s.current = s.pending.takeFirst();
        QMessageBox box(QMessageBox::Critical, QApplication::applicationName(), Shown(s.current),
                        QMessageBox::Ok, QApplication::activeWindow());
        box.exec();
    }
    s.showing = false;
    s.current.clear();
}

QString DefaultHandler::lastMessage()
{
    return state().last;
}

} // namespace hexframe
