#pragma once
// The text cursor stops blinking once the operator has left the keyboard and the mouse alone
// for IdleMs, as the desktop's own text fields do, and blinks again at the next key or click.
// A blinking caret wakes the program twice a second for ever; a window left open over a
// quiet line then costs nothing.

#include <QObject>

class QTimer;

namespace hexframe {

class CaretBlink : public QObject
{
    Q_OBJECT
public:
    static constexpr int IdleMs = 10'000;

    // Watches the application's input from now on; the flash time is put back when it goes.
    explicit CaretBlink(QObject *parent = nullptr, int idleMs = IdleMs);
    ~CaretBlink() override;

    bool blinking() const { return m_stopped == 0; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void stop();
    void resume();

    QTimer *m_idle = nullptr;
    int m_stopped = 0; // the flash time taken away, 0 while the caret blinks
};

} // namespace hexframe
