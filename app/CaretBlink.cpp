/*
 * Sets the application-wide cursor flash time to 0 when a single-shot timer runs out without a key
 * press, mouse press, wheel turn or input method event. The next such event puts the time back and
 * restarts the timer.
 */
#include "app/CaretBlink.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>

namespace hexframe {

CaretBlink::CaretBlink(QObject *parent, int idleMs) : QObject(parent)
{
    m_idle = new QTimer(this);
    m_idle->setSingleShot(true);
    m_idle->setInterval(idleMs);
    connect(m_idle, &QTimer::timeout, this, [this] { stop(); });
    qApp->installEventFilter(this);
    m_idle->start();
}

CaretBlink::~CaretBlink()
{
    qApp->removeEventFilter(this);
    resume();
}

bool CaretBlink::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::Wheel:
    case QEvent::InputMethod:
        resume();
        m_idle->start();
        break;
    default: break;
    }
    return QObject::eventFilter(watched, event);
}

void CaretBlink::stop()
{
    // Another window's watch may have stopped it already: then there is nothing to take.
    if (m_stopped != 0 || QApplication::cursorFlashTime() == 0)
        return;
    // Saved before the 0 is set; a value other than 0 also marks this object as the one that has
    // to put it back.
    m_stopped = QApplication::cursorFlashTime();
    QApplication::setCursorFlashTime(0);
}

void CaretBlink::resume()
{
    if (m_stopped == 0)
        return;
    QApplication::setCursorFlashTime(m_stopped);
    m_stopped = 0;
}

} // namespace hexframe
