/*
 * Runs the repeated sending of a frame from a start and a stop button. The constructor makes the
 * widgets and the timer; sendBy must follow, for m_repeat is null until then and the clicks, halt
 * and portBack use it. Clicks swap which of the two buttons is enabled and drive the RepeatedSend,
 * which ticks on the timer owned by the window.
 */
#include "app/RepeatControls.h"

#include "app/HexText.h"
#include "app/Placed.h"
#include "frame/IntegerText.h"
#include "serial/RepeatTimer.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace hexframe {

RepeatControls::RepeatControls(QWidget *client, QWidget *window) : QObject(window)
{
    setObjectName(QStringLiteral("RepeatControls"));
    m_label = Placed<QLabel>(client, "Label30", {16, 44, 36, 15});
    m_label->setText(QStringLiteral("Speed:"));
    m_interval = Placed<QLineEdit>(client, "Edit26", {60, 40, 61, 23});
    m_interval->setText(QStringLiteral("100"));
    m_start = Placed<QPushButton>(client, "Button1", {144, 40, 75, 25});
    m_start->setText(QStringLiteral("Timer"));
    // Both buttons start disabled; setStartable or portBack enables this one.
    m_start->setEnabled(false);
    m_stop = Placed<QPushButton>(client, "Button2", {240, 40, 75, 25});
    m_stop->setText(QStringLiteral("Stop"));
    m_stop->setEnabled(false);

    // A control of the window's own, found there by its name.
    m_timer = new RepeatTimer(window);
    m_timer->setObjectName(QStringLiteral("Timer1"));
}

void RepeatControls::sendBy(TrafficSession &session, RepeatedSend::Send tick)
{
    // Timer1's tick is the Send button's; it ticks on through failed writes.
    m_repeat = new RepeatedSend(session, RepeatedSend::Ends::Never, this, m_timer);
    m_repeat->setSend(std::move(tick));
}

void RepeatControls::Button1Click(const std::function<void()> &first)
{
    m_start->setEnabled(false);
    m_stop->setEnabled(true);
    first();
    // A negative interval is taken as its unsigned twin: -1 is 4294967295 ms.
    const auto interval = std::uint32_t(StrToInt(View(m_interval->text())));
    // The text is read anew at each click and set before the start, so editing the field during a
    // run changes nothing until the next click.
    m_repeat->setInterval(interval);
    m_repeat->start();
}

void RepeatControls::Button2Click()
{
    m_repeat->stop();
    m_stop->setEnabled(false);
    m_start->setEnabled(true);
}

void RepeatControls::halt()
{
    m_repeat->stop();
}

void RepeatControls::disable()
{
    m_stop->setEnabled(false);
    m_start->setEnabled(false);
}

void RepeatControls::setStartable(bool on)
{
    m_start->setEnabled(on);
}

void RepeatControls::portBack()
{
    // While the repeat runs, Stop is the button in use, so Timer stays off.
    if (!m_repeat->running())
        m_start->setEnabled(true);
}

} // namespace hexframe
