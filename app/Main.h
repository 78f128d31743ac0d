#pragma once
// Form1, hexframe's only window.
//
// How data flows:
//   byte fields --Edit0KeyPress/Edit0Change--> SendFrame (frame/) --checksum--> Edit25
//   Send / Timer1 --> WritePort (serial/) --> the line;  the frame as text --> EditSend, log
//   the line --> TMSComm --OnComm--> Comm1Comm (serial/) --> "Rece Buffer" lines in ListBox1
// The window owns the controls and forwards to the frame and the serial link; the rules live
// in frame/ and serial/ and are tested without a window.

#include "frame/SendFrame.h"

#include <QWidget>

#include <array>
#include <optional>

class QCheckBox;
class QComboBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QStatusBar;

namespace hexframe {
class LogView;
}

class TForm1 : public QWidget
{
    Q_OBJECT
public:
    explicit TForm1(QWidget *parent = nullptr);
    ~TForm1() override;

    static constexpr int ClientWidth = 590;
    static constexpr int ClientHeight = 452;
    static constexpr int LogHeight = 257;
    static constexpr int StatusHeight = 19;

    const hexframe::SendFrame::Bytes &SendBuf() const { return m_frame.SendBuf; }

    // The log: a notice through the guard, selecting the last line.
    void AddLog(const QString &text);

    // Handlers, public so that tests can drive them as the events would.
    void FormShow();
    void Edit0Change(QLineEdit *sender);
    void Edit25Change() {}
    void Edit0Exit(QLineEdit *sender);
    // The key filter; returns the character to let through, nullopt for "not a typed key".
    static std::optional<char16_t> TypedCharacter(const QKeyEvent &event);
    void Button3Click();

    QComboBox *cbBaud = nullptr;
    QComboBox *cbPort = nullptr;
    QCheckBox *cbDTR = nullptr;
    QCheckBox *cbRTS = nullptr;
    QPushButton *btnOpen = nullptr;
    QPushButton *btnClose = nullptr;
    QPushButton *btnSend = nullptr;
    QLabel *Label30 = nullptr;
    QLineEdit *Edit26 = nullptr;
    QPushButton *Button1 = nullptr;
    QPushButton *Button2 = nullptr;
    QPushButton *Button3 = nullptr;
    std::array<QLabel *, hexframe::FrameLength> ByteLabels{};  // "01".."26" (Label3..Label28)
    std::array<QLineEdit *, hexframe::FrameLength> ByteEdits{}; // Edit0..Edit25
    QLabel *Label2 = nullptr;
    QLineEdit *EditSend = nullptr;
    QLabel *Label1 = nullptr;
    hexframe::LogView *ListBox1 = nullptr;
    QLabel *Label29 = nullptr;
    QStatusBar *StatusBar1 = nullptr;
    std::array<QLabel *, 3> StatusPanels{};

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void createControls();
    void setTabOrder();
    bool Edit0KeyPress(QLineEdit *field, QKeyEvent *event);
    QLineEdit *byteField(QObject *object) const;

    hexframe::SendFrame m_frame;
    bool m_shown = false;
    bool m_closing = false;
};
