// The main window offscreen: controls and their initial states, the byte fields bound to the
// frame (key filter, exit check, paste, checksum field), tab order, the log's selection rules,
// the resize rule and the default handler.

#include "app/CaretBlink.h"
#include "app/DefaultHandler.h"
#include "app/LogView.h"
#include "app/Main.h"
#include "support/Controls.h"
#include "support/ModalWatcher.h"
#include "support/WaitUntil.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>

#include <memory>

// Drives the main window through simulated keys, clicks and pastes, then compares its widgets, its
// 26-byte frame and the boxes it opens with fixed expectations. Qt Test calls init and cleanup
// around each test function and each data row, so every case starts with a freshly shown form and
// its default frame. Text set in a byte field reaches the frame at once, while the check made on
// leaving a field is queued and may open a modal box later. Tests of that check therefore let the
// event loop run before they judge the outcome, and a ModalWatcher must exist before the key that
// leads to a box.
class TestMainWindow : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void geometryAndTexts_data();
    void geometryAndTexts();
    void initialStates();
    void byteFieldsAndLabels();
    void typedKeys_data();
    void typedKeys();
    void editingKeysInAByteField();
    void exitCheck_data();
    void exitCheck();
    void boxOpeningIsNotAnExit();
    void twoInvalidFieldsLeftInQuickSuccession();
    void pasteOfLowercaseAb();
    void checksumFieldRewrittenByNextEdit();
    void tabOrderFromPort();
    void logSelectionRules();
    void resizeKeepsLogAndStatusAtBottom();
    void defaultHandlerShowsAndGoesOn();
    void caretStopsBlinkingWhileNobodyTypes();

private:
    // Valid for i from 0 to 25, and only between init and cleanup, while m_form holds a window.
    QLineEdit *edit(int i) const { return ByteEdit(*m_form, i); }
    std::unique_ptr<TForm1> m_form;
};

// The wait for activation matters because QApplication::focusWidget() and the Tab tests depend on
// an active window; showing the form alone does not guarantee one yet.
void TestMainWindow::init()
{
    m_form = std::make_unique<TForm1>();
    m_form->show();
    QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
}

// The form goes first, then the clipboard, which belongs to the whole application and would
// otherwise carry one test's text into the next.
void TestMainWindow::cleanup()
{
    m_form.reset();
    QApplication::clipboard()->clear();
}

// Each row gives an object name, its rectangle in client coordinates and the text it shows. The
// rectangles fit together: the log ends at 176 + 257 = 433, where the status bar starts, and 433 +
// 19 gives the client height of 452 that initialStates expects.
void TestMainWindow::geometryAndTexts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    QTest::newRow("cbBaud") << "cbBaud" << QRect(8, 8, 61, 23) << "9600";
    QTest::newRow("cbPort") << "cbPort" << QRect(72, 8, 60, 23) << "COM1";
    QTest::newRow("cbDTR") << "cbDTR" << QRect(141, 11, 49, 17) << "DTR";
    QTest::newRow("cbRTS") << "cbRTS" << QRect(200, 11, 49, 17) << "RTS";
    QTest::newRow("btnOpen") << "btnOpen" << QRect(257, 8, 75, 25) << "Open COM";
    QTest::newRow("btnClose") << "btnClose" << QRect(342, 8, 75, 25) << "Close";
    QTest::newRow("btnSend") << "btnSend" << QRect(427, 8, 75, 25) << "Send";
    QTest::newRow("Label30") << "Label30" << QRect(16, 44, 36, 15) << "Speed:";
    QTest::newRow("Edit26") << "Edit26" << QRect(60, 40, 61, 23) << "100";
    QTest::newRow("Button1") << "Button1" << QRect(144, 40, 75, 25) << "Timer";
    QTest::newRow("Button2") << "Button2" << QRect(240, 40, 75, 25) << "Stop";
    QTest::newRow("Button3") << "Button3" << QRect(328, 40, 75, 25) << "Clear";
    QTest::newRow("Label2") << "Label2" << QRect(5, 111, 55, 15) << "Send Data";
    QTest::newRow("EditSend") << "EditSend" << QRect(1, 127, 583, 23) << "";
    QTest::newRow("Label1") << "Label1" << QRect(4, 151, 77, 15) << "Reaeived Data";
    QTest::newRow("ListBox1") << "ListBox1" << QRect(0, 176, 590, 257) << "";
    // This rectangle lies inside the log's, which spans 176 to 433 vertically; initialStates
    // checks that the label is hidden.
    QTest::newRow("Label29") << "Label29" << QRect(336, 277, 64, 15)
                             << QString::fromUtf8("发送频率");
    QTest::newRow("StatusBar1") << "StatusBar1" << QRect(0, 433, 590, 19) << "";
    QTest::newRow("Edit0") << "Edit0" << QRect(3, 82, 23, 23) << "AA";
    QTest::newRow("Edit25") << "Edit25" << QRect(562, 82, 23, 23) << "98";
    // Label names do not follow byte order, so the rows sample both ends of the run and the places
    // where the naming jumps: Label17 is byte 15, Label22 is 16 and Label21 is 23.
    QTest::newRow("Label3 is 01") << "Label3" << QRect(5, 66, 12, 15) << "01";
    QTest::newRow("Label17 is 15") << "Label17" << QRect(318, 66, 12, 15) << "15";
    QTest::newRow("Label22 is 16") << "Label22" << QRect(340, 66, 12, 15) << "16";
    QTest::newRow("Label21 is 23") << "Label21" << QRect(497, 66, 12, 15) << "23";
    QTest::newRow("Label18 is 26") << "Label18" << QRect(564, 66, 12, 15) << "26";
}

void TestMainWindow::geometryAndTexts()
{
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    auto *widget = m_form->findChild<QWidget *>(name);
    QVERIFY2(widget, qPrintable(name));
    // The geometry compared next is relative to the parent, so the numbers hold only if the widget
    // sits directly in the client area, below the menu bar.
    QCOMPARE(widget->parentWidget(), Find<QWidget>(*m_form, "ClientArea"));
    QCOMPARE(widget->geometry(), geometry);
    // Stays empty for widgets that match no cast, such as the log and the status bar, and so
    // equals the empty text in their rows.
    QString shown;
    // QAbstractButton covers both push buttons and check boxes, so the last cast serves btnOpen as
    // well as cbDTR. A widget type with a caption of another kind needs its own branch here.
    if (auto *w = qobject_cast<QLabel *>(widget))
        shown = w->text();
    else if (auto *w = qobject_cast<QLineEdit *>(widget))
        shown = w->text();
    else if (auto *w = qobject_cast<QComboBox *>(widget))
        shown = w->currentText();
    else if (auto *w = qobject_cast<QAbstractButton *>(widget))
        shown = w->text();
    QCOMPARE(shown, text);
}

void TestMainWindow::initialStates()
{
    TForm1 &f = *m_form;
    QCOMPARE(f.windowTitle(), QStringLiteral("Form1"));
    // The described client area, whole, under the menu bar that carries the additions.
    const auto *menu = Find<QMenuBar>(f, "MenuBar");
    const auto *client = Find<QWidget>(f, "ClientArea");
    // The menu bar's height depends on style and font, so it is taken from the size hint, and the
    // client area and window size are derived from it.
    QCOMPARE(menu->geometry(), QRect(0, 0, 590, menu->sizeHint().height()));
    QCOMPARE(client->geometry(), QRect(0, menu->height(), 590, 452));
    QCOMPARE(f.size(), QSize(590, menu->height() + 452));
    QCOMPARE(ListBox1(f).count(), 0);
    QVERIFY(Field(f, "EditSend")->text().isEmpty());
    for (int i = 0; i < 3; ++i)
        QCOMPARE(StatusPanel(f, i)->parentWidget(), Find<QStatusBar>(f, "StatusBar1"));
    // The first and last panels start empty; the second names COM1's device.
    QVERIFY(StatusPanel(f, 0)->text().isEmpty());
    // Only the prefix is fixed, since the device named after it depends on the machine.
    QVERIFY(StatusPanel(f, 1)->toolTip().startsWith(QStringLiteral("COM1: ")));
    QVERIFY(StatusPanel(f, 2)->text().isEmpty());
    QCOMPARE(StatusPanel(f, 0)->width(), 100);
    QCOMPARE(StatusPanel(f, 1)->width(), 120);
    QVERIFY(StatusPanel(f, 2)->width() >= 50);
    // Before any port is opened, sending and both timer buttons are unavailable, while Close stays
    // enabled next to Open.
    QVERIFY(!Button(f, "btnSend")->isEnabled());
    QVERIFY(!Button(f, "Button1")->isEnabled());
    QVERIFY(!Button(f, "Button2")->isEnabled());
    QVERIFY(Button(f, "btnOpen")->isEnabled());
    QVERIFY(Button(f, "btnClose")->isEnabled());
    QVERIFY(Button(f, "Button3")->isEnabled());
    QVERIFY(Find<QCheckBox>(f, "cbDTR")->isChecked());
    QVERIFY(!Find<QCheckBox>(f, "cbRTS")->isChecked());
    QVERIFY(Find<QLabel>(f, "Label29")->isHidden());
    QCOMPARE(Find<QComboBox>(f, "cbBaud")->count(), 5);
    QCOMPARE(Find<QComboBox>(f, "cbBaud")->itemText(4), QStringLiteral("57600"));
    QCOMPARE(Find<QComboBox>(f, "cbPort")->count(), 4);
    QCOMPARE(Find<QComboBox>(f, "cbPort")->itemText(3), QStringLiteral("COM4"));
    QVERIFY(Find<QComboBox>(f, "cbBaud")->isEditable() &&
            Find<QComboBox>(f, "cbPort")->isEditable());
    // A size in pixels does not vary with the screen's resolution, which the fixed rectangles rely
    // on.
    QCOMPARE(f.font().pixelSize(), 13);
    // families() returns what was asked for, not the font found, so this passes on a machine
    // without Times New Roman.
    QCOMPARE(f.font().families().first(), QStringLiteral("Times New Roman"));
    // The frame is reset when the window is shown.
    const std::array<std::uint8_t, 26> defaults = {
        0xAA, 0x00, 0x03, 0xE9, 0x01, 0x00, 0x00, 0x01, 0, 0, 0, 0, 0,
        0,    0,    0,    0,    0,    0,    0,    0,    0, 0, 0, 0, 0x98};
    // The last byte is the low byte of the sum of the first 25: AA + 03 + E9 + 01 + 01 = 198 hex,
    // which leaves 98.
    QVERIFY(Frame(f) == defaults);
    // The port box has the focus from the start, and tabOrderFromPort walks the chain from the
    // same place.
    QCOMPARE(QApplication::focusWidget(), Find<QComboBox>(f, "cbPort"));
}

void TestMainWindow::byteFieldsAndLabels()
{
    // The label over each byte, by the window's given names.
    const std::array<const char *, 26> labels = {
        "Label3",  "Label4",  "Label5",  "Label6",  "Label7",  "Label8",  "Label9",
        "Label10", "Label11", "Label12", "Label13", "Label14", "Label15", "Label16",
        "Label17", "Label22", "Label23", "Label24", "Label25", "Label26", "Label27",
        "Label28", "Label21", "Label20", "Label19", "Label18"};
    for (int i = 0; i < 26; ++i) {
        QLineEdit *e = edit(i);
        QCOMPARE(e->objectName(), QStringLiteral("Edit%1").arg(i));
        QCOMPARE(e->maxLength(), 2);
        // The checksum field carries Tag 0, the same as Edit0, so Tag alone cannot tell those two
        // apart.
        QCOMPARE(e->property("Tag").toInt(), i == 25 ? 0 : i);
        // Label "nn" stands over byte nn-1.
        auto *label = Find<QLabel>(*m_form, labels[std::size_t(i)]);
        QCOMPARE(label->text().toInt(), i + 1);
        // A label is placed 2 to 4 pixels right of its field's left edge; for byte 0 that is 5 - 3
        // = 2. A label bound to the wrong byte falls far outside this range.
        QVERIFY(label->x() - e->x() >= 2 && label->x() - e->x() <= 4);
    }
}

// Rows pair the keys pressed in an emptied field with the text that must remain: hex digits enter
// in upper case, other characters vanish, and the length limit of 2 stops the third digit.
void TestMainWindow::typedKeys_data()
{
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("text");
    QTest::newRow("lowercase e enters as E") << "e"
                                             << "E";
    QTest::newRow("7 passes") << "7"
                              << "7";
    QTest::newRow("two digits") << "c4"
                                << "C4";
    QTest::newRow("g discarded") << "g"
                                 << "";
    QTest::newRow("space discarded") << " "
                                     << "";
    QTest::newRow("minus discarded") << "-"
                                     << "";
    QTest::newRow("x discarded") << "x"
                                 << "";
    QTest::newRow("third digit refused by the length") << "123"
                                                       << "12";
}

void TestMainWindow::typedKeys()
{
    QFETCH(QString, keys);
    QFETCH(QString, text);
    QLineEdit *e = edit(4);
    e->setFocus();
    // The field starts with a full pair, so without clearing it the length limit would refuse the
    // digits and the rows would test nothing about the filter.
    e->clear();
    QTest::keyClicks(e, keys);
    QCOMPARE(e->text(), text);
}

void TestMainWindow::editingKeysInAByteField()
{
    QLineEdit *e = edit(4);
    e->setFocus();
    e->setText(QStringLiteral("AB"));
    // Setting the text is enough to store the byte; neither a key press nor leaving the field is
    // needed.
    QCOMPARE(int(Frame(*m_form)[4]), 0xAB);

    QTest::keyClick(e, Qt::Key_Backspace);
    QCOMPARE(e->text(), QStringLiteral("AB")); // Backspace erases nothing

    // The clipboard holds a value different from the field's, so each shortcut that got through
    // would show: cut would empty the field, copy would put AB on the clipboard, paste would put
    // 12 in the field.
    QApplication::clipboard()->setText(QStringLiteral("12"));
    // Cut and copy do nothing without a selection, so the checks below would pass for the wrong
    // reason without this.
    e->selectAll();
    QTest::keyClick(e, Qt::Key_X, Qt::ControlModifier);
    QCOMPARE(e->text(), QStringLiteral("AB"));
    QTest::keyClick(e, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("12"));
    QTest::keyClick(e, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(e->text(), QStringLiteral("AB"));

    // Keys that type no character pass: Home, Delete, Shift+Insert (a paste).
    QTest::keyClick(e, Qt::Key_Home);
    QCOMPARE(e->cursorPosition(), 0);
    QTest::keyClick(e, Qt::Key_Delete);
    QCOMPARE(e->text(), QStringLiteral("B"));
    e->selectAll();
    QTest::keyClick(e, Qt::Key_Insert, Qt::ShiftModifier);
    QCOMPARE(e->text(), QStringLiteral("12"));
    QCOMPARE(int(Frame(*m_form)[4]), 0x12);
}

// The rows use setText, which bypasses the key filter; that is how a lowercase pair gets into the
// field here.
void TestMainWindow::exitCheck_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("complains");
    QTest::newRow("valid pair leaves quietly") << "5A" << false;
    QTest::newRow("single 0") << "0" << true;
    QTest::newRow("emptied") << "" << true;
    QTest::newRow("lowercase") << "5a" << true;
}

void TestMainWindow::exitCheck()
{
    QFETCH(QString, text);
    QFETCH(bool, complains);
    ModalWatcher watcher;
    QLineEdit *e = edit(5);
    e->setFocus();
    // Taken before the text changes, because a convertible pair is stored immediately and not on
    // exit.
    const auto before = Frame(*m_form);
    e->setText(text);
    QTest::keyClick(e, Qt::Key_Tab);
    if (complains) {
        // The check is queued by the focus change, so the box is not up yet when keyClick returns;
        // the macro keeps the event loop running until it appears.
        QTRY_COMPARE(watcher.texts, QStringList{QStringLiteral("Invalid Hex Value!")});
        QCOMPARE(watcher.focusBefore.value(0).data(), e); // focus given back, then the box
        QTRY_COMPARE(QApplication::activeModalWidget(), nullptr);
        // Asks the form and not QApplication, since offscreen no window is active after the box
        // has closed and the application then reports no focus widget.
        QCOMPARE(m_form->focusWidget(), e);
        QCOMPARE(e->text(), text);
        // The lowercase pair is left out because it still converts: 5a is stored as 0x5A although
        // the exit check complains. A single digit or an empty field leaves the byte as it was.
        if (text != "5a")
            QVERIFY(Frame(*m_form) == before);
    } else {
        // Without this the next line would find no box simply because the check had not run yet.
        QVERIFY(DeliverPosted()); // the exit check, queued by leaving the field, has run
        QVERIFY(watcher.texts.isEmpty());
        QCOMPARE(QApplication::focusWidget(), edit(6));
    }
}

void TestMainWindow::boxOpeningIsNotAnExit()
{
    // The box takes the focus from the invalid field and gives it back when it closes:
    // neither is an exit, so exactly one box opens.
    ModalWatcher watcher(30);
    QLineEdit *e = edit(7);
    e->setFocus();
    e->setText(QStringLiteral("1"));
    QTest::keyClick(e, Qt::Key_Tab);
    // This returns as soon as the first box is recorded, so it cannot rule out a second one; the
    // count is compared again once the box has closed and the queue is empty.
    QTRY_COMPARE(watcher.texts.size(), 1);
    QTRY_COMPARE(QApplication::activeModalWidget(), nullptr);
    QVERIFY(DeliverPosted()); // any check queued while the box opened or closed has run
    QCOMPARE(watcher.texts.size(), 1);
    QCOMPARE(m_form->focusWidget(), e);
}

void TestMainWindow::twoInvalidFieldsLeftInQuickSuccession()
{
    // Keys that arrive together, while the thread is busy: a digit deleted in Edit3, Tab, a
    // digit deleted in Edit4, Tab, all before any exit check has run. Leaving Edit3 gives
    // the focus back to it with one box; Edit4 had the focus only for a moment.
    ModalWatcher watcher;
    QLineEdit *e3 = ByteEdit(*m_form, 3);
    QLineEdit *e4 = ByteEdit(*m_form, 4);
    e3->setFocus();
    // Puts the caret before the first digit with nothing selected, so Delete takes one digit: E9
    // becomes 9.
    e3->home(false);
    QTest::keyClick(e3, Qt::Key_Delete); // Backspace erases nothing in a byte field
    QTest::keyClick(e3, Qt::Key_Tab);
    // The focus moves at once even though Edit3 is now invalid; only the check of Edit3 waits in
    // the queue.
    QCOMPARE(QApplication::focusWidget(), e4);
    // Entering a line edit by Tab selects its whole text. Dropping that selection makes Delete
    // remove one digit, 01 to 1, instead of emptying the field.
    e4->home(false);
    QTest::keyClick(e4, Qt::Key_Delete);
    QTest::keyClick(e4, Qt::Key_Tab);
    QCOMPARE(e3->text().size(), 1);
    QCOMPARE(e4->text().size(), 1);

    QTRY_COMPARE(watcher.texts.size(), 1);
    QTRY_COMPARE(QApplication::activeModalWidget(), nullptr);
    // Every check queued by the keys above has run by now, behind the box or after it.
    QCoreApplication::processEvents();
    QCOMPARE(watcher.texts, QStringList{QStringLiteral("Invalid Hex Value!")});
    QCOMPARE(watcher.focusBefore.value(0).data(), e3);
    QCOMPARE(m_form->focusWidget(), e3);

    // Edit4 is checked when it is left for real.
    e3->setText(QStringLiteral("AA"));
    m_form->activateWindow(); // offscreen, no window is active once the box has gone
    QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
    e4->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(e4, Qt::Key_Tab);
    QTRY_COMPARE(watcher.texts.size(), 2);
    QTRY_COMPARE(m_form->focusWidget(), e4);
}

void TestMainWindow::pasteOfLowercaseAb()
{
    ModalWatcher watcher;
    QLineEdit *e = edit(3);
    e->setFocus();
    QApplication::clipboard()->setText(QStringLiteral("ab"));
    e->selectAll();
    e->paste(); // what the context menu's Paste does: no key press
    QCOMPARE(e->text(), QStringLiteral("ab"));
    // Conversion accepts lowercase digits, so the frame and checksum follow the paste at once: 198
    // hex - E9 + AB = 15A, whose low byte is 5A. Only the exit check insists on upper case.
    QCOMPARE(int(Frame(*m_form)[3]), 0xAB);
    QCOMPARE(edit(25)->text(), QStringLiteral("5A"));
    QTest::keyClick(e, Qt::Key_Tab);
    QTRY_COMPARE(watcher.texts, QStringList{QStringLiteral("Invalid Hex Value!")});
    QTRY_COMPARE(m_form->focusWidget(), e);
    QCOMPARE(e->text(), QStringLiteral("ab")); // kept lowercase until corrected
}

void TestMainWindow::checksumFieldRewrittenByNextEdit()
{
    QLineEdit *sum = edit(25);
    sum->setFocus();
    sum->selectAll();
    // The checksum field accepts typing like any byte field, but its text is only a display of
    // byte 25, which the frame computes itself.
    QTest::keyClicks(sum, QStringLiteral("11"));
    QCOMPARE(sum->text(), QStringLiteral("11"));
    QCOMPARE(int(Frame(*m_form)[25]), 0x98); // typing there never reaches the frame

    // An edit of another byte recomputes the sum and overwrites the typed 11: byte 5 goes from 00
    // to 10, so 98 becomes A8.
    edit(5)->setText(QStringLiteral("10"));
    QCOMPARE(sum->text(), QStringLiteral("A8"));
    QCOMPARE(int(Frame(*m_form)[5]), 0x10);
    QCOMPARE(int(Frame(*m_form)[25]), 0xA8);

    edit(5)->setText(QStringLiteral("10")); // equal text: nothing changes
    edit(5)->setText(QStringLiteral("1"));  // rejected: byte and checksum kept
    QCOMPARE(int(Frame(*m_form)[5]), 0x10);
    QCOMPARE(sum->text(), QStringLiteral("A8"));

    // Stops before the checksum field. The total far exceeds one byte: 25 x 255 = 6375, or 18E7
    // hex, so E7 remains.
    for (int i = 0; i < 25; ++i)
        edit(i)->setText(QStringLiteral("FF"));
    QCOMPARE(sum->text(), QStringLiteral("E7"));
}

void TestMainWindow::tabOrderFromPort()
{
    const QWidget *client = Find<QWidget>(*m_form, "ClientArea");
    // Returns the names reached by Tab from the port box. It resets the focus on each call, so
    // both calls start from the same place.
    auto chain = [&] {
        QStringList names;
        Find<QComboBox>(*m_form, "cbPort")->setFocus();
        // 29 steps cover EditSend, the 26 byte fields, cbBaud and btnOpen. The byte fields hold
        // valid defaults, so passing through them opens no box.
        for (int i = 0; i < 29; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget *w = QApplication::focusWidget();
            if (w && w->parentWidget() != client)
                w = w->parentWidget(); // a combo box's line edit
            names << (w ? w->objectName() : QStringLiteral("none"));
        }
        return names;
    };
    QStringList expected{"EditSend"};
    for (int i = 0; i < 26; ++i)
        expected << QStringLiteral("Edit%1").arg(i);
    expected << "cbBaud"
             << "btnOpen";
    QCOMPARE(chain(), expected);

    // Tab skips disabled widgets, so btnSend joins the chain only now, right after EditSend. The
    // walk is still 29 steps long, which pushes btnOpen off its end.
    Button(*m_form, "btnSend")->setEnabled(true);
    expected.insert(1, "btnSend");
    expected.removeLast();
    QCOMPARE(chain(), expected);
}

void TestMainWindow::logSelectionRules()
{
    TForm1 &f = *m_form;
    f.AddLog(QStringLiteral("<Message> one"));
    f.AddLog(QStringLiteral("<Message> two"));
    // A message line selects itself as it is added: after two of them the index is 1, counted from
    // 0.
    QCOMPARE(ListBox1(f).itemIndex(), 1);
    QCOMPARE(ListBox1(f).lineText(1), QStringLiteral("<Message> two"));

    const std::uint8_t rx[2] = {0xAA, 0x01};
    ListBox1(f).appendReceived(0, rx, 2);
    // Received bytes are added without moving the selection, unlike messages.
    QCOMPARE(ListBox1(f).itemIndex(), 1);

    QTest::mouseClick(Button(f, "Button3"), Qt::LeftButton);
    QCOMPARE(ListBox1(f).count(), 0);
    // Clearing the log also clears the selection; -1 means no line is selected.
    QCOMPARE(ListBox1(f).itemIndex(), -1);
}

void TestMainWindow::resizeKeepsLogAndStatusAtBottom()
{
    TForm1 &f = *m_form;
    f.resize(800, Find<QMenuBar>(f, "MenuBar")->height() + 600); // a client area of 800 x 600
    // The status bar keeps its height of 19 and sits at 600 - 19 = 581. The log keeps its height
    // of 257 above it, starting at 324, and both take the new width. The controls checked after
    // them neither move nor grow.
    QCOMPARE(Find<QStatusBar>(f, "StatusBar1")->geometry(), QRect(0, 581, 800, 19));
    QCOMPARE(ListBox1(f).geometry(), QRect(0, 581 - 257, 800, 257));
    QCOMPARE(Button(f, "btnOpen")->geometry(), QRect(257, 8, 75, 25));
    QCOMPARE(Field(f, "EditSend")->geometry(), QRect(1, 127, 583, 23));
}

void TestMainWindow::defaultHandlerShowsAndGoesOn()
{
    // The box stays open 150 ms; a timer keeps ticking behind it.
    ModalWatcher watcher(150);
    int ticks = 0;
    QTimer timer;
    connect(&timer, &QTimer::timeout, this, [&] { ++ticks; });
    timer.start(10);
    int after = 0;
    // The exception must not escape run, which returns only after the box has closed. Ticks are
    // counted in between, so they prove that the event loop went on behind the box.
    hexframe::DefaultHandler::run(
        [] { throw std::runtime_error("'abc' is not a valid integer value"); });
    after = ticks;
    QCOMPARE(watcher.texts, QStringList{QStringLiteral("'abc' is not a valid integer value")});
    // About 15 ticks fit into 150 ms at 10 ms each; asking for 3 leaves room for a slow machine,
    // yet fails if the timer stood still.
    QVERIFY2(after >= 3, qPrintable(QString::number(after)));
    QCOMPARE(hexframe::DefaultHandler::lastMessage(),
             QStringLiteral("'abc' is not a valid integer value"));
}

void TestMainWindow::caretStopsBlinkingWhileNobodyTypes()
{
    // The flash time is a setting of the whole application, so it is remembered here to check that
    // it comes back. It must be above 0, or a stopped caret could not be told from a blinking one.
    const int flash = QApplication::cursorFlashTime();
    QVERIFY(flash > 0);
    {
        // Lives in its own block so that it is destroyed, while stopped, before the last
        // comparison.
        hexframe::CaretBlink blink(nullptr, 50);
        QVERIFY(WaitUntil([&] { return !blink.blinking(); }, 5000));
        QCOMPARE(QApplication::cursorFlashTime(), 0);
        // A key typed into a field: blinking again, and again it stops.
        QTest::keyClick(edit(3), Qt::Key_5);
        // Checked without waiting: the key press itself restarts the blinking. Edit3 already holds
        // two characters, so the wake does not depend on the digit being accepted.
        QVERIFY(blink.blinking());
        QCOMPARE(QApplication::cursorFlashTime(), flash);
        QVERIFY(WaitUntil([&] { return !blink.blinking(); }, 5000));
        // A click on the log wakes it too.
        QTest::mouseClick(ListBox1(*m_form).viewport(), Qt::LeftButton);
        QVERIFY(blink.blinking());
        QVERIFY(WaitUntil([&] { return !blink.blinking(); }, 5000));
    }
    // Gone while stopped: the caret blinks as before.
    QCOMPARE(QApplication::cursorFlashTime(), flash);
}

// This main creates a QApplication, which widgets, focus and the clipboard need.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
