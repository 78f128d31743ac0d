// Every operator input, given bad text: typed, pasted, a megabyte of it, non-ASCII, control
// characters. Each gets its reaction (the message the window gives, or nothing) and nothing else
// changes: not the frame, not the port, not the timer, not the log.

#include "app/LogView.h"
#include "app/Main.h"
#include "serial/RepeatTimer.h"
#include "support/Controls.h"
#include "support/ModalWatcher.h"
#include "support/Pty.h"
#include "support/WaitUntil.h"
#include "support/Windows.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <memory>

namespace {
// Completes a message that begins with the rejected text in quotes: abc gives "'abc' is not a
// valid integer value".
const QString NotInteger = QStringLiteral(" is not a valid integer value");
// 1 << 20 is 1,048,576 characters, all of them digits, so as a number it fails by size and not by
// a stray character.
const QString Megabyte9 = QString(1 << 20, QLatin1Char('9'));
} // namespace

// Qt Test runs init, input and cleanup once for each row of input_data, so every row starts from a
// new pty and a new window with its port open. input() delivers the row's text the way its control
// receives it, waits for the message or for the event queue to drain, then compares frame, port,
// timer and log with the row.
class TestBadInput : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void input_data();
    void input();

private:
    std::unique_ptr<Pty> m_pty;
    // Declared after m_pty, so the window is also destroyed first when the members go, the same
    // order as in cleanup.
    std::unique_ptr<TForm1> m_form;
    hexframe::PortComm *m_control = nullptr; // the window's
};

void TestBadInput::init()
{
    m_pty = std::make_unique<Pty>();
    QVERIFY(m_pty->valid());
    m_control = MakeWindow(m_form);
    m_form->show();
    // A widget takes keyboard focus only in an active window, and the Edit4 rows depend on focus
    // entering and leaving the field.
    QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
    QTest::mouseClick(Button(*m_form, "btnOpen"), Qt::LeftButton);
    // The port must be open before the input, or portOpen true afterwards would not show that it
    // survived.
    QVERIFY(PortShownOpen(*m_form));
    // A disabled button ignores clicks, so with Button1 grey the interval rows would get no
    // message.
    Button(*m_form, "Button1")->setEnabled(true);
    // One known line lets the count tell the outcomes apart: 1 means the log was left alone, 0
    // that it was cleared.
    m_form->AddLog(QStringLiteral("<Message> before"));
}

void TestBadInput::cleanup()
{
    m_form.reset();
    m_pty.reset();
    // The clipboard belongs to the application, not to the window, so pasted text would otherwise
    // carry over into the next row.
    QApplication::clipboard()->clear();
}

void TestBadInput::input_data()
{
    QTest::addColumn<QString>("control"); // cbBaud, cbPort, Edit26 or Edit4
    // Read only for the byte field; the other three controls are set whatever it says.
    QTest::addColumn<QString>("how");     // set (then its button), type, paste (then leave)
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message"); // exact, or a prefix ending in '*'; empty: none
    QTest::addColumn<bool>("portOpen");   // afterwards
    QTest::addColumn<int>("logLines");    // afterwards
    // 1 is the value the byte holds when the input leaves it alone.
    QTest::addColumn<int>("byte4");       // SendBuf[4] afterwards

    const QString invalidHex = QStringLiteral("Invalid Hex Value!");
    // The '*' ends the comparison after the opening quote, so the settings text that follows is
    // not checked.
    const QString badBaud = QStringLiteral("Invalid port settings '*");
    QTest::newRow("baud empty") << "cbBaud"
                                << "set"
                                << ""
                                << "''" + NotInteger << true << 1 << 1;
    QTest::newRow("baud letters") << "cbBaud"
                                  << "set"
                                  << "abc"
                                  << "'abc'" + NotInteger << true << 1 << 1;
    QTest::newRow("baud trailing space") << "cbBaud"
                                         << "set"
                                         << "9600 "
                                         << "'9600 '" + NotInteger << true << 1 << 1;
    // Digits only, but above 2147483647, the largest 32-bit signed integer; overflow gets the same
    // message as letters do.
    QTest::newRow("baud out of range") << "cbBaud"
                                       << "set"
                                       << "99999999999"
                                       << "'99999999999'" + NotInteger << true << 1 << 1;
    QTest::newRow("baud fullwidth digits")
        << "cbBaud"
        << "set" << QString::fromUtf8("９６００") << QString::fromUtf8("'９６００'") + NotInteger
        << true << 1 << 1;
    // The quote after \x01 also ends the escape; a hex digit there would be read as part of it.
    QTest::newRow("baud control character") << "cbBaud"
                                            << "set"
                                            << "96\x01"
                                            << "'96\x01'" + NotInteger << true << 1 << 1;
    QTest::newRow("baud megabyte") << "cbBaud"
                                   << "set" << Megabyte9 << "'9999*" << true << 1 << 1;
    // These convert, and the line refuses them once the old port is closed.
    QTest::newRow("baud zero") << "cbBaud"
                               << "set"
                               << "0" << badBaud << false << 1 << 1;
    QTest::newRow("baud negative") << "cbBaud"
                                   << "set"
                                   << "-9600" << badBaud << false << 1 << 1;
    // A port text that names no entry is port 0: nothing happens but Send and Timer go grey.
    QTest::newRow("port COM5") << "cbPort"
                               << "set"
                               << "COM5"
                               << "" << true << 1 << 1;
    // Looks like COM1 but is made of other code points, so it does not equal the ASCII name.
    QTest::newRow("port fullwidth")
        << "cbPort"
        << "set" << QString::fromUtf8("ＣＯＭ１") << "" << true << 1 << 1;
    QTest::newRow("port megabyte") << "cbPort"
                                   << "set" << Megabyte9 << "" << true << 1 << 1;
    QTest::newRow("port control character") << "cbPort"
                                            << "set"
                                            << "COM\x01"
                                            << "" << true << 1 << 1;
    // Timer clears the log before it converts the interval.
    QTest::newRow("interval letters") << "Edit26"
                                      << "set"
                                      << "abc"
                                      << "'abc'" + NotInteger << true << 0 << 1;
    QTest::newRow("interval tab") << "Edit26"
                                  << "set"
                                  << "\t100"
                                  << "'\t100'" + NotInteger << true << 0 << 1;
    QTest::newRow("interval megabyte") << "Edit26"
                                       << "set" << Megabyte9 << "'9999*" << true << 0 << 1;
    // A lone '*' leaves an empty prefix: any one message passes, as long as it is short.
    QTest::newRow("interval non-ASCII")
        << "Edit26"
        << "set" << QString::fromUtf8("百") << "*" << true << 0 << 1;
    // Typed keys that are not hex digits never reach a byte field.
    QTest::newRow("byte typed letters") << "Edit4"
                                        << "type"
                                        << "zz"
                                        << "" << true << 1 << 1;
    QTest::newRow("byte typed non-ASCII")
        << "Edit4"
        << "type" << QString::fromUtf8("éü") << "" << true << 1 << 1;
    // The carriage return and escape go in as event text with an unknown key code, not as the
    // Return and Escape keys.
    QTest::newRow("byte typed control characters") << "Edit4"
                                                   << "type"
                                                   << "\x01\x1b\r"
                                                   << "" << true << 1 << 1;
    // Pasted text arrives unfiltered; the exit check catches it.
    QTest::newRow("byte pasted G7") << "Edit4"
                                    << "paste"
                                    << "G7" << invalidHex << true << 1 << 1;
    QTest::newRow("byte pasted non-ASCII")
        << "Edit4"
        << "paste" << QString::fromUtf8("éé") << invalidHex << true << 1 << 1;
    QTest::newRow("byte pasted control characters") << "Edit4"
                                                    << "paste"
                                                    << "\x01\x02" << invalidHex << true << 1 << 1;
    // The only row with both a message and a changed byte: lower case is reported, yet the value
    // is taken as 0xAB.
    QTest::newRow("byte pasted lowercase ab") << "Edit4"
                                              << "paste"
                                              << "ab" << invalidHex << true << 1 << 0xAB;
    // Ends as the two digits CC alone would: 0xCC and no message.
    QTest::newRow("byte pasted megabyte")
        << "Edit4"
        << "paste" << QString(1 << 20, QLatin1Char('C')) << "" << true << 1 << 0xCC;
}

void TestBadInput::input()
{
    QFETCH(QString, control);
    QFETCH(QString, how);
    QFETCH(QString, text);
    QFETCH(QString, message);
    QFETCH(bool, portOpen);
    QFETCH(int, logLines);
    QFETCH(int, byte4);

    // Must exist before the text goes in, since the clicks below can already raise a message.
    ModalWatcher watcher;
    TForm1 &f = *m_form;
    // The expected frame is the current one with byte 4 taken from the row, so a change to any
    // byte the row does not account for fails the comparison at the end.
    auto frameBefore = Frame(f);
    frameBefore[4] = std::uint8_t(byte4);
    // Covers bytes 0 to 24 and is stored in byte 25, so it has to follow the change to byte 4.
    frameBefore[25] = hexframe::Checksum(frameBefore.data(), 25);

    if (control == "cbBaud") {
        Find<QComboBox>(f, "cbBaud")->setEditText(text);
        QTest::mouseClick(Button(f, "btnOpen"), Qt::LeftButton);
    } else if (control == "cbPort") {
        Find<QComboBox>(f, "cbPort")->setEditText(text);
        QTest::mouseClick(Button(f, "btnOpen"), Qt::LeftButton);
    } else if (control == "Edit26") {
        Field(f, "Edit26")->setText(text);
        QTest::mouseClick(Button(f, "Button1"), Qt::LeftButton);
    } else {
        // Every control name not matched above ends up here; in the table that is only Edit4.
        QLineEdit *field = ByteEdit(f, 4);
        field->setFocus();
        if (how == "type") {
            // As a keyboard delivers them: a key event carrying each character.
            for (const QChar c : text) {
                // The character travels as the event's text, which lets non-ASCII and control
                // characters through without a key code of their own. sendEvent returns once the
                // event is handled, so a local event is enough.
                QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
                QCoreApplication::sendEvent(field, &press);
            }
        } else {
            QApplication::clipboard()->setText(text);
            // Makes the paste replace the field's old digits instead of being inserted among them.
            field->selectAll();
            field->paste();
        }
        // Moves the focus away, which sets off the exit check for typed and pasted text alike.
        QTest::keyClick(field, Qt::Key_Tab);
    }

    if (message.isEmpty()) {
        // Drain the queue before looking: a message still pending would otherwise be missed and
        // the row would pass too early.
        QVERIFY(DeliverPosted()); // including the exit check queued by leaving a byte field
        QVERIFY2(watcher.texts.isEmpty(), qPrintable(watcher.texts.join('|').left(200)));
    } else {
        // Keeps running the event loop until the message turns up, because the exit check may run
        // only after the Tab key has returned.
        QTRY_COMPARE(watcher.texts.size(), 1);
        const QString shown = watcher.texts.first();
        // chopped(1) drops the '*': "'9999*" accepts whatever starts with '9999, quote included.
        if (message.endsWith('*'))
            QVERIFY2(shown.startsWith(message.chopped(1)), qPrintable(shown.left(200)));
        else
            QCOMPARE(shown, message);
        QVERIFY(shown.size() < 2000); // a megabyte of input is not a megabyte of message box
    }
    // Compared only after the wait above, as the queued exit check can still change byte 4.
    QVERIFY(Frame(f) == frameBefore);
    QCOMPARE(m_control->PortOpen(), portOpen);
    // The port object and what the window displays are checked separately, so they cannot disagree
    // unnoticed.
    QCOMPARE(PortShownOpen(f), portOpen);
    // Holds for the Edit26 rows too, where Button1 was clicked: a bad interval must not start the
    // timer.
    QVERIFY(!Timer1(f).isEnabled());
    QCOMPARE(ListBox1(f).count(), logLines);
}

// Supplies main() with the application object that widgets and clipboard need. The .moc include
// follows because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestBadInput)
#include "tst_badinput.moc"
