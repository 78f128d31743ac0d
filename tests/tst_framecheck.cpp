// The frame check in the window: received bytes scanned as they are shown, the counts in
// FramePanel, a mark on each row in which frames end, the View menu's choices, and the table
// of a row's frames.

#include "app/ElidedLabel.h"
#include "app/FrameTable.h"
#include "app/LogView.h"
#include "app/Main.h"
#include "app/StatusPanels.h"
#include "support/Accessible.h"
#include "support/ModalWatcher.h"
#include "support/Pty.h"
#include "support/Quiet.h"
#include "support/Windows.h"

#include <QAction>
#include <QInputDialog>
#include <QSettings>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using hexframe::FrameMark;
using hexframe::FrameTable;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The default frame with byte 5 set to `tag`; its checksum right unless `bad`.
Bytes Frame(std::uint8_t tag, bool bad = false)
{
    Bytes b = {0xAA, 0x00, 0x03, 0xE9, 0x01, tag, 0x00, 0x01};
    b.resize(hexframe::FrameLength);
    b[hexframe::ChecksumIndex] =
        std::uint8_t(hexframe::Checksum(b.data(), hexframe::ChecksumIndex) + (bad ? 1 : 0));
    return b;
}

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

QString PanelText(const TForm1 &form)
{
    return Find<QLabel>(form, "FramePanel")->text();
}

QAction *Action(const TForm1 &form, const char *name)
{
    return Find<QAction>(form, QString::fromLatin1(name));
}

} // namespace

class TestFrameCheck : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void panelAndMarksAsChunksArrive();
    void countsShownOnceTheyChange();
    void clearBeforeTheCountsAreShown();
    void openComAndClearStartAfresh();
    void frameCheckOff();
    void noHeader();
    void tableOfARowsFrames();
    void tableUsesTheHeaderOfItsTime();
    void deviceOnAPseudoTerminal();
    void loopbackEchoIsAllOk();
    void choicesKeptBetweenRuns();
    void headerByteChosenInADialog_data();
    void headerByteChosenInADialog();
    void panelFitsCountsOfFiveDigits_data();
    void panelFitsCountsOfFiveDigits();

private:
    // Bytes arriving as one chunk: shown as one row once the settle time is over.
    void arrive(const Bytes &bytes);
    FakeComm *m_comm = nullptr;
    std::unique_ptr<TForm1> m_form;
    std::unique_ptr<Pty> m_pty;
};

void TestFrameCheck::init()
{
    m_comm = ShowWithFake(m_form);
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    QVERIFY(PressOpen(*m_form, m_comm));
}

void TestFrameCheck::cleanup()
{
    m_form.reset();
    m_pty.reset();
}

void TestFrameCheck::arrive(const Bytes &bytes)
{
    const qint64 rows = ListBox1(*m_form).count();
    m_comm->receive(bytes);
    QVERIFY(WaitUntil([&] { return ListBox1(*m_form).count() > rows; }, 5000));
}

void TestFrameCheck::panelAndMarksAsChunksArrive()
{
    QCOMPARE(PanelText(*m_form), QStringLiteral("frames: 0 ok, 0 bad, 0 skipped"));
    QVERIFY(ListBox1(*m_form).frameMarksShown());
    // Junk, two good frames and a bad one, in chunks that cut frames 1 and 3.
    const Bytes stream = Cat({{0x01, 0x02}, Frame(1), Frame(2), Frame(3, true)});
    arrive(Bytes(stream.begin(), stream.begin() + 20));      // junk, most of frame 1
    arrive(Bytes(stream.begin() + 20, stream.begin() + 60)); // the end of 1, 2, the start of 3
    arrive(Bytes(stream.begin() + 60, stream.end()));        // the end of the bad one
    QTRY_COMPARE(PanelText(*m_form), QStringLiteral("frames: 2 ok, 1 bad, 2 skipped"));
    const hexframe::TrafficLog &lines = ListBox1(*m_form).lines();
    QCOMPARE(lines.frameMark(0), (FrameMark{0, false, 0}));
    QCOMPARE(lines.frameMark(1), (FrameMark{2, false, 18}));
    QCOMPARE(lines.frameMark(2), (FrameMark{1, true, 6}));
}

void TestFrameCheck::countsShownOnceTheyChange()
{
    // The panel follows the counts at most once a repaint, and then shows the latest.
    arrive(Frame(1));
    arrive(Frame(2));
    QTRY_COMPARE(PanelText(*m_form), QStringLiteral("frames: 2 ok, 0 bad, 0 skipped"));
    QCOMPARE(hexframe::StatusPanels::FrameCountsText({1204, 3, 17}),
             QStringLiteral("frames: 1204 ok, 3 bad, 17 skipped"));
}

void TestFrameCheck::clearBeforeTheCountsAreShown()
{
    // A frame shown, and Clear pressed before the panel caught up: the panel shows the
    // cleared counts, and nothing brings the old ones back later.
    m_comm->receive(Frame(1));
    QVERIFY(WaitUntil([&] { return ListBox1(*m_form).count() == 1; }, 5000));
    QTest::mouseClick(Button(*m_form, "Button3"), Qt::LeftButton);
    QCOMPARE(PanelText(*m_form), QStringLiteral("frames: 0 ok, 0 bad, 0 skipped"));
    QVERIFY(WaitTicks(hexframe::StatusPanels::IntervalMs, 2));
    QCOMPARE(PanelText(*m_form), QStringLiteral("frames: 0 ok, 0 bad, 0 skipped"));
}

void TestFrameCheck::openComAndClearStartAfresh()
{
    // Half a frame held when Open COM is pressed: its rest, later, is junk of the new session.
    const Bytes f = Frame(1);
    arrive(f);
    arrive(Bytes(f.begin(), f.begin() + 10));
    QTRY_COMPARE(PanelText(*m_form), QStringLiteral("frames: 1 ok, 0 bad, 0 skipped"));
    QVERIFY(PressOpen(*m_form, m_comm));
    QCOMPARE(PanelText(*m_form), QStringLiteral("frames: 0 ok, 0 bad, 0 skipped"));
    arrive(Cat({Bytes(f.begin() + 10, f.end()), Frame(2)}));
    QTRY_COMPARE(PanelText(*m_form), QStringLiteral("frames: 1 ok, 0 bad, 16 skipped"));
    QTest::mouseClick(Button(*m_form, "Button3"), Qt::LeftButton);
    QCOMPARE(PanelText(*m_form), QStringLiteral("frames: 0 ok, 0 bad, 0 skipped"));
}

void TestFrameCheck::frameCheckOff()
{
    QAction *check = Action(*m_form, "actionFrameCheck");
    QVERIFY(check->isCheckable() && check->isChecked());
    check->trigger();
    QVERIFY(!FrameCheckShown(*m_form));
    QVERIFY(Find<QLabel>(*m_form, "FramePanel")->isHidden());
    QVERIFY(!ListBox1(*m_form).frameMarksShown());
    arrive(Frame(1));
    QCOMPARE(ListBox1(*m_form).lines().frameMark(0), FrameMark{});      // not scanned
    QCOMPARE(m_form->session().frameCounts(), hexframe::FrameCounts{}); // the panel is hidden

    check->trigger(); // on again: counts start afresh from here
    QVERIFY(FrameCheckShown(*m_form));
    QVERIFY(!Find<QLabel>(*m_form, "FramePanel")->isHidden());
    QVERIFY(ListBox1(*m_form).frameMarksShown());
    arrive(Frame(2));
    QTRY_COMPARE(PanelText(*m_form), QStringLiteral("frames: 1 ok, 0 bad, 0 skipped"));
}

void TestFrameCheck::noHeader()
{
    QAction *none = Action(*m_form, "actionNoHeader");
    none->trigger();
    QCOMPARE(HeaderShown(*m_form), std::nullopt);
    QVERIFY(none->isChecked());
    QVERIFY(!Action(*m_form, "actionHeaderByte")->isChecked());
    // A frame whose first byte is not AA is found by its checksum alone; a bad one is junk.
    Bytes other = Frame(1);
    other[0] = 0x55;
    other[hexframe::ChecksumIndex] = hexframe::Checksum(other.data(), hexframe::ChecksumIndex);
    arrive(Cat({Frame(2, true), other}));
    QTRY_COMPARE(PanelText(*m_form), QStringLiteral("frames: 1 ok, 0 bad, 26 skipped"));
}

void TestFrameCheck::tableOfARowsFrames()
{
    // Frame 1 starts in the first row and ends in the second, with a bad frame after it.
    const Bytes stream = Cat({Frame(1), Frame(2, true)});
    arrive(Bytes(stream.begin(), stream.begin() + 10));
    arrive(Bytes(stream.begin() + 10, stream.end()));
    hexframe::LogView &log = ListBox1(*m_form);
    log.setFocus();
    log.setItemIndex(1);
    QTest::keyClick(&log, Qt::Key_Return);
    auto *table = m_form->findChild<FrameTable *>(QStringLiteral("FrameTable"));
    QVERIFY(table);
    QVERIFY(table->isVisible());
    const QTableWidget *view = table->table();
    QCOMPARE(view->rowCount(), 2);
    auto cell = [&](int row, int column) { return view->item(row, column)->text(); };
    QCOMPARE(cell(0, FrameTable::Bytes),
             QStringLiteral("AA 00 03 E9 01 01 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                            "00 00 99"));
    QCOMPARE(cell(0, FrameTable::Received), QStringLiteral("99"));
    QCOMPARE(cell(0, FrameTable::Computed), QStringLiteral("99"));
    QCOMPARE(cell(0, FrameTable::Verdict), QStringLiteral("ok"));
    QCOMPARE(cell(1, FrameTable::Received), QStringLiteral("9B"));
    QCOMPARE(cell(1, FrameTable::Computed), QStringLiteral("9A"));
    QCOMPARE(cell(1, FrameTable::Verdict), QStringLiteral("checksum error"));
    table->close();
    QTRY_COMPARE(m_form->findChild<FrameTable *>(QStringLiteral("FrameTable")), nullptr);

    // A row where no frame ends has an empty table; a row that is no received line, none.
    log.setItemIndex(0);
    QTest::keyClick(&log, Qt::Key_Return);
    QTRY_VERIFY((table = m_form->findChild<FrameTable *>(QStringLiteral("FrameTable"))));
    QCOMPARE(table->table()->rowCount(), 0);
    table->close();
    QTRY_COMPARE(m_form->findChild<FrameTable *>(QStringLiteral("FrameTable")), nullptr);
    m_form->AddLog(QStringLiteral("<Message> 帧错误"));
    QTest::keyClick(&log, Qt::Key_Return);
    QCOMPARE(m_form->findChild<FrameTable *>(QStringLiteral("FrameTable")), nullptr);
}

void TestFrameCheck::tableUsesTheHeaderOfItsTime()
{
    arrive(Cat({Frame(1), Frame(2)}));
    Action(*m_form, "actionNoHeader")->trigger(); // later rows are scanned without a header
    arrive(Frame(3));
    hexframe::LogView &log = ListBox1(*m_form);
    log.setItemIndex(0);
    log.setFocus();
    QTest::keyClick(&log, Qt::Key_Return);
    auto *table = m_form->findChild<FrameTable *>(QStringLiteral("FrameTable"));
    QVERIFY(table);
    QCOMPARE(table->table()->rowCount(), 2);
    table->close();
    QTRY_COMPARE(m_form->findChild<FrameTable *>(QStringLiteral("FrameTable")), nullptr);
    log.setItemIndex(1);
    QTest::keyClick(&log, Qt::Key_Return);
    QTRY_VERIFY((table = m_form->findChild<FrameTable *>(QStringLiteral("FrameTable"))));
    QCOMPARE(table->table()->rowCount(), 1);
}

void TestFrameCheck::deviceOnAPseudoTerminal()
{
    // The real control: a device sends two good frames and a bad one in odd chunks, each
    // after the previous one was shown.
    QVERIFY(ShowOnPty(m_form, m_pty));
    const Bytes stream = Cat({Frame(1), Frame(2, true), Frame(3)});
    const std::size_t cuts[] = {0, 7, 33, 61, stream.size()};
    for (std::size_t i = 0; i + 1 < std::size(cuts); ++i) {
        const qint64 rows = ListBox1(*m_form).count();
        QVERIFY(m_pty->write(Bytes(stream.begin() + std::ptrdiff_t(cuts[i]),
                                   stream.begin() + std::ptrdiff_t(cuts[i + 1]))));
        QVERIFY(WaitUntil([&] { return ListBox1(*m_form).count() > rows; }, 5000));
    }
    QTRY_COMPARE(PanelText(*m_form), QStringLiteral("frames: 2 ok, 1 bad, 0 skipped"));
    const hexframe::TrafficLog &lines = ListBox1(*m_form).lines();
    std::uint64_t frames = 0;
    int failedRows = 0;
    for (std::size_t row = 0; row < lines.size(); ++row) {
        frames += lines.frameMark(row).frames;
        failedRows += lines.frameMark(row).failed ? 1 : 0;
    }
    QCOMPARE(frames, std::uint64_t(3));
    QCOMPARE(failedRows, 1);
    QCOMPARE(lines.frameMark(std::size_t(lines.size() - 2)), (FrameMark{1, true, 7}));
}

void TestFrameCheck::loopbackEchoIsAllOk()
{
    // The device echoes every byte it is sent, as the loopback port does.
    QVERIFY(ShowOnPty(m_form, m_pty));
    for (int i = 0; i < 5; ++i) {
        QTest::mouseClick(Button(*m_form, "btnSend"), Qt::LeftButton);
        QVERIFY(m_pty->write(m_pty->read(hexframe::FrameLength)));
    }
    QTRY_COMPARE(PanelText(*m_form), QStringLiteral("frames: 5 ok, 0 bad, 0 skipped"));
}

void TestFrameCheck::choicesKeptBetweenRuns()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("hexframe.conf"));
    {
        QSettings settings(file, QSettings::IniFormat);
        m_form->useSettings(&settings); // nothing stored yet: the defaults
        QVERIFY(FrameCheckShown(*m_form));
        QCOMPARE(HeaderShown(*m_form), std::optional<std::uint8_t>(0xAA));
        Action(*m_form, "actionNoHeader")->trigger();
        Action(*m_form, "actionFrameCheck")->trigger();
        m_form->useSettings(nullptr);
    }
    TForm1 next(std::make_unique<FakeComm>());
    {
        QSettings settings(file, QSettings::IniFormat);
        next.useSettings(&settings);
    }
    QVERIFY(!FrameCheckShown(next));
    QCOMPARE(HeaderShown(next), std::nullopt);
    QVERIFY(Find<QLabel>(next, "FramePanel")->isHidden());

    // A stored header that is no hex byte leaves the default.
    QSettings broken(dir.filePath(QStringLiteral("broken.conf")), QSettings::IniFormat);
    broken.setValue(QStringLiteral("frameCheck/header"), QStringLiteral("zz"));
    TForm1 third(std::make_unique<FakeComm>());
    third.useSettings(&broken);
    QCOMPARE(HeaderShown(third), std::optional<std::uint8_t>(0xAA));
    QVERIFY(FrameCheckShown(third));
}

void TestFrameCheck::headerByteChosenInADialog_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("accept");
    QTest::addColumn<int>("header"); // what it is afterwards; -1: still none
    QTest::addColumn<QString>("error");
    QTest::newRow("55 accepted") << "55" << true << 0x55 << "";
    QTest::newRow("lowercase 5a accepted as 5A") << "5a" << true << 0x5A << "";
    QTest::newRow("cancelled") << "55" << false << -1 << "";
    QTest::newRow("not a hex byte") << "G1" << true << -1 << "'G1' is not a hex byte";
    QTest::newRow("three digits") << "123" << true << -1 << "'123' is not a hex byte";
    QTest::newRow("a ligature is no pair of digits")
        << "ﬀ" << true << -1 << "'ﬀ' is not a hex byte";
    QTest::newRow("spaces around are dropped") << " 0a " << true << 0x0A << "";
}

void TestFrameCheck::headerByteChosenInADialog()
{
    QFETCH(QString, typed);
    QFETCH(bool, accept);
    QFETCH(int, header);
    QFETCH(QString, error);
    Action(*m_form, "actionNoHeader")->trigger();
    // The dialog is modal: answer it from the event loop it runs.
    bool answered = false;
    QTimer answer;
    connect(&answer, &QTimer::timeout, this, [&] {
        auto *dialog = qobject_cast<QInputDialog *>(QApplication::activeModalWidget());
        if (!dialog || answered)
            return;
        answered = true;
        dialog->setTextValue(typed);
        accept ? dialog->accept() : dialog->reject();
    });
    answer.start(5);
    ModalWatcher watcher;
    QCOMPARE(HeaderShown(*m_form), std::nullopt);
    Action(*m_form, "actionHeaderByte")->trigger();
    QVERIFY(answered);
    const std::optional<std::uint8_t> expected =
        header < 0 ? std::nullopt : std::optional<std::uint8_t>(std::uint8_t(header));
    QCOMPARE(HeaderShown(*m_form), expected);
    // The menu says what is in use, also after a cancel or an error.
    QCOMPARE(Action(*m_form, "actionHeaderByte")->isChecked(), header >= 0);
    QCOMPARE(Action(*m_form, "actionNoHeader")->isChecked(), header < 0);
    if (error.isEmpty())
        QVERIFY(DeliverPosted() && watcher.texts.isEmpty());
    else
        QTRY_COMPARE(watcher.texts, QStringList{error});
}

void TestFrameCheck::panelFitsCountsOfFiveDigits_data()
{
    QTest::addColumn<int>("good");
    QTest::addColumn<int>("bad");
    QTest::addColumn<int>("junk");
    QTest::addColumn<bool>("reply"); // a frame sent first, so the reply time shows too
    // How the panel's text starts at the window's described width, beside the modem lines:
    // the counts without the word, cut at the end where even they do not fit.
    QTest::addColumn<QString>("shown");
    QTest::newRow("ok") << 10000 << 0 << 0 << false << "10000 ok, 0 bad, 0 skipped";
    QTest::newRow("bad") << 0 << 10000 << 0 << false << "0 ok, 10000 bad, 0 skipped";
    QTest::newRow("skipped") << 0 << 0 << 10000 << false << "0 ok, 0 bad, 10000 skipped";
    QTest::newRow("all three") << 10000 << 10000 << 10000 << false << "10000 ok, 10000 bad, 10000";
    // The panels after the counts give way first.
    QTest::newRow("beside a reply time") << 1 << 0 << 0 << true << "frames: 1 ok, 0 bad, 0 skipped";
}

void TestFrameCheck::panelFitsCountsOfFiveDigits()
{
    QFETCH(int, good);
    QFETCH(int, bad);
    QFETCH(int, junk);
    QFETCH(bool, reply);
    QFETCH(QString, shown);
    Bytes stream(std::size_t(junk), 0x01);
    for (int i = 0; i < good + bad; ++i) {
        // No header byte (AA) among a frame's other bytes: a bad frame is found again as one.
        Bytes frame;
        for (auto tag = std::uint8_t(i % 0xA0);; ++tag) {
            frame = Frame(tag, i >= good);
            if (std::find(frame.begin() + 1, frame.end(), 0xAA) == frame.end())
                break;
        }
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    if (reply)
        QTest::mouseClick(Button(*m_form, "btnSend"), Qt::LeftButton);
    arrive(stream);
    if (reply)
        QTRY_VERIFY(Find<QLabel>(*m_form, "ReplyPanel")->isVisible());
    const QString counts =
        QStringLiteral("frames: %1 ok, %2 bad, %3 skipped").arg(good).arg(bad).arg(junk);
    QTRY_COMPARE(PanelText(*m_form), counts);
    auto *panel = Find<hexframe::ElidedLabel>(*m_form, "FramePanel");
    auto *cts = Find<QLabel>(*m_form, "ModemCTS");
    QVERIFY(cts->isVisible());
    const auto shownIn = [](const QWidget *w) {
        return QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size());
    };
    // The panel shows as much of its text as the bar has room for, and the modem lines keep
    // clear of it; a screen reader gets the whole text.
    QTRY_VERIFY2(panel->shownText().startsWith(shown), qPrintable(panel->shownText()));
    QVERIFY2(!shownIn(panel).intersects(shownIn(cts)),
             qPrintable(QStringLiteral("panel %1..%2, CTS %3..%4")
                            .arg(shownIn(panel).left())
                            .arg(shownIn(panel).right())
                            .arg(shownIn(cts).left())
                            .arg(shownIn(cts).right())));
    QCOMPARE(AccessibleText(panel, QAccessible::Name), counts);
    // Where the window is wider, the whole text.
    m_form->resize(m_form->width() + 300, m_form->height());
    QTRY_COMPARE(panel->shownText(), counts);
    QVERIFY(!shownIn(panel).intersects(shownIn(cts)));
}

QTEST_MAIN(TestFrameCheck)
#include "tst_framecheck.moc"
