#pragma once
// Counts the events of one type delivered to any object of the window's thread while it lives
// (an event filter on the application). A descriptor still watched after its device has gone is
// ready all the time: a notifier's activation (QEvent::SockAct) at every pass of the event loop.

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

class EventCount : public QObject
{
public:
    explicit EventCount(QEvent::Type type) : m_type(type)
    {
        QCoreApplication::instance()->installEventFilter(this);
    }
    int count() const { return m_count; }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        m_count += event->type() == m_type ? 1 : 0;
        return false;
    }

private:
    QEvent::Type m_type;
    int m_count = 0;
};
