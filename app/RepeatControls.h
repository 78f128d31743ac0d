#pragma once
// The repeat's controls: Edit26 under Label30 ("Speed:", the interval in ms), Timer (Button1)
// that starts sending the byte fields' frame on Timer1 and Stop (Button2) that ends it, and
// the RepeatedSend that ticks on Timer1.

#include "session/RepeatedSend.h"

#include <QObject>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace hexframe {

class RepeatTimer;
class TrafficSession;

class RepeatControls : public QObject
{
    Q_OBJECT
public:
    // The controls, made in `client` at their places; Timer1 is a child of `window`.
    RepeatControls(QWidget *client, QWidget *window);
    // Once the session is made (before any click): each of Timer1's ticks is given to `tick`,
    // whatever the port does.
    void sendBy(TrafficSession &session, RepeatedSend::Send tick);

    // Timer: Stop in its place, then `first` (the window clears its log), then Timer1 started
    // with Edit26's interval.
    void Button1Click(const std::function<void()> &first);
    // Stop: Timer1 stopped, Timer back.
    void Button2Click();
    // Timer1 stops; the buttons stay as they are (Close, before the port closes; the window's
    // closing).
    void halt();
    // Nothing to repeat on: Timer and Stop both off (Close, once the port is closed).
    void disable();
    // Whether Timer can be clicked: a port to send on.
    void setStartable(bool on);
    // The port is back after a lost device: Timer comes back unless Timer1 still runs.
    void portBack();

    QLineEdit *Edit26() const { return m_interval; }
    QPushButton *Button1() const { return m_start; }
    QPushButton *Button2() const { return m_stop; }

private:
    QLabel *m_label = nullptr;
    QLineEdit *m_interval = nullptr;
    QPushButton *m_start = nullptr;
    QPushButton *m_stop = nullptr;
    RepeatTimer *m_timer = nullptr; // Timer1
    RepeatedSend *m_repeat = nullptr;
};

} // namespace hexframe
