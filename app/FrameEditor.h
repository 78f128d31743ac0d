#pragma once
// The frame editor: the byte fields Edit0..Edit25 under their labels "01".."26", the frame
// they compose (SendFrame, its checksum in Edit25), and the send field EditSend under Label2
// that shows the frame last sent. The fields' key filter lets only hex digits in; the exit
// check stops the operator from leaving a field that holds no hex byte.

#include "frame/SendFrame.h"

#include <QObject>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

class QKeyEvent;
class QLabel;
class QLineEdit;
class QWidget;

namespace hexframe {

class FrameEditor : public QObject
{
    Q_OBJECT
public:
    // The controls, made in `client` at their places; the exit check's box is over `window`.
    FrameEditor(QWidget *client, QWidget *window);

    // The frame the byte fields compose, as Send sends it.
    const SendFrame::Bytes &frame() const { return m_frame.SendBuf; }
    std::vector<std::uint8_t> frameBytes() const { return {frame().begin(), frame().end()}; }
    // Back to the default frame (the fields keep their texts, as at the window's start).
    void resetFrame() { m_frame.reset(); }
    // EditSend shows `frame`, as Send has just sent it.
    void showSent(const SendFrame::Bytes &frame);
    // From now on no exit check opens a box: the window is going.
    void windowClosing() { m_closing = true; }

    const std::array<QLineEdit *, FrameLength> &fields() const { return ByteEdits; }
    QLineEdit *sendField() const { return EditSend; }

    // The key filter; returns the character to let through, nullopt for "not a typed key".
    static std::optional<char16_t> TypedCharacter(const QKeyEvent &event);

    // The described handlers of the byte fields.
    void Edit0Change(QLineEdit *sender);
    void Edit25Change() {}
    bool Edit0KeyPress(QLineEdit *field, QKeyEvent *event);
    void Edit0Exit(QLineEdit *sender);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QLineEdit *byteField(QObject *object) const;

    QWidget *m_window;
    std::array<QLabel *, FrameLength> ByteLabels{};   // "01".."26" (Label3..Label28)
    std::array<QLineEdit *, FrameLength> ByteEdits{}; // Edit0..Edit25
    QLabel *Label2 = nullptr;
    QLineEdit *EditSend = nullptr;
    SendFrame m_frame;
    bool m_closing = false;
    // The exit check gives the focus back itself: that focus change is no one's exit.
    bool m_exitCheckMovingFocus = false;
    // Bumped each time an exit check gives the focus back: checks queued before it are for
    // fields the operator could not have left, had the check run at once.
    std::uint64_t m_exitCheckRound = 0;
};

} // namespace hexframe
