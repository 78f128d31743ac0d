// The traffic log on screen: the view's selection and scrolling rules, its accessible rows,
// that what the window shows matches a fresh painting, the frame marks' gutter and what a row
// says about its frames, and activating a row.

#include "app/LogView.h"
#include "session/TrafficSession.h"
#include "support/FakeComm.h"
#include "support/WaitUntil.h"

#include <QAccessible>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <random>

using namespace hexframe;

namespace {
// A log the size of the window's, shown.
bool Show(LogView &view)
{
    view.resize(590, 257);
    view.show();
    return QTest::qWaitForWindowExposed(&view);
}
} // namespace

class TestLogView : public QObject
{
    Q_OBJECT
private slots:
    void viewSelection();
    void theSessionsLinesComeStraightIn();
    void selectingScrollsIntoView();
    void scrollBarCatchesUpWithRowsBelowTheView();
    void accessibleRows();
    void accessibleRowsOfLinesLongGoneAreReleased();
    void clearedRowsRepaint();
    void shownPixelsMatchAFreshRendering();
    void frameMarkPixels_data();
    void frameMarkPixels();
    void hiddenFrameMarksLeaveNoGutter();
    void accessibleFrameMarks_data();
    void accessibleFrameMarks();
    void rowActivation_data();
    void rowActivation();
};

void TestLogView::viewSelection()
{
    LogView view;
    QVERIFY(Show(view));
    QCOMPARE(view.itemIndex(), -1);

    view.setItemIndex(0); // empty list: selects nothing
    QCOMPARE(view.itemIndex(), -1);

    const std::uint8_t frame[26] = {0xAA};
    view.appendSend(0, frame, 26);
    view.setItemIndex(view.count() - 1);
    const std::uint8_t rx[3] = {1, 2, 3};
    view.appendReceived(0, rx, 3);
    QCOMPARE(view.itemIndex(), 0); // a received line does not move the selection

    view.setItemIndex(99);
    QCOMPARE(view.itemIndex(), -1); // outside the list: nothing selected

    view.appendText(0, u"one");
    view.appendText(0, u"two");
    view.setItemIndex(3);
    QCOMPARE(view.lineText(view.itemIndex()), QStringLiteral("two"));

    view.clear();
    QCOMPARE(view.count(), 0);
    QCOMPARE(view.itemIndex(), -1);
    QCOMPARE(view.topIndex(), 0);
}

void TestLogView::theSessionsLinesComeStraightIn()
{
    // The view is the session's log: a notice or a send selects the last line, a chunk
    // received does not; the session counts its rows by it.
    LogView view;
    QVERIFY(Show(view));
    FakeComm comm;
    TrafficSession session(comm, view);
    comm.OnComm = [&] { session.onCommEvent(); };
    session.configure();
    session.setReadAtOnce(true);
    QVERIFY(session.open(1, {.baud = 9600}));
    session.notice(QString::fromUtf8("<Message> 帧"));
    QCOMPARE(view.itemIndex(), 0);
    QCOMPARE(view.lineText(0), QString::fromUtf8("<Message> 帧"));
    const std::vector<std::uint8_t> frame(26, 0xAA);
    session.send(frame);
    QCOMPARE(view.itemIndex(), 1);
    comm.receive({1, 2, 3});
    QCOMPARE(view.count(), 3);
    QCOMPARE(view.lineText(2), QStringLiteral("Rece Buffer :  01 02 03"));
    QCOMPARE(view.itemIndex(), 1);
    session.setFrameHeader(0x55);
    QCOMPARE(session.definitionHistory().back().first, std::size_t(3));
}

void TestLogView::selectingScrollsIntoView()
{
    LogView view;
    QVERIFY(Show(view));
    const int rows = view.fullRows();
    QVERIFY(rows > 3);

    const std::uint8_t frame[26] = {};
    for (int i = 0; i < 1000; ++i) {
        view.appendSend(0, frame, 26);
        view.setItemIndex(view.count() - 1);
    }
    QCOMPARE(view.itemIndex(), 999);
    QCOMPARE(view.topIndex(), 1000 - rows); // the last line is the bottom row in view

    // A received line after it stays out of view (at most the sliver of a partial row below
    // the last whole one), and the view does not scroll.
    view.appendReceived(0, frame, 3);
    QCOMPARE(view.topIndex(), 1000 - rows);
    QVERIFY(!view.viewport()->rect().contains(view.rowRect(1000)));
    QVERIFY(view.viewport()->rect().contains(view.rowRect(999)));

    view.setItemIndex(5); // back up: the row becomes the top one
    QCOMPARE(view.topIndex(), 5);
    view.setItemIndex(7); // already visible: no scroll
    QCOMPARE(view.topIndex(), 5);

    // Keyboard: End goes to the last line, Home to the first.
    view.setFocus();
    QTest::keyClick(&view, Qt::Key_End);
    QCOMPARE(view.itemIndex(), 1000);
    QTest::keyClick(&view, Qt::Key_Home);
    QCOMPARE(view.itemIndex(), 0);
    QCOMPARE(view.topIndex(), 0);

    // A click selects the row under the pointer, as the screen shows it once it has caught up,
    // and the scroll bar with it: spanning the whole list, at its top.
    const QScrollBar *bar = view.verticalScrollBar();
    QTRY_VERIFY(bar->maximum() == view.count() - rows && bar->value() == 0);
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, QPoint(10, view.rowHeight() * 2 + 1));
    QCOMPARE(view.itemIndex(), 2);
}

void TestLogView::accessibleRowsOfLinesLongGoneAreReleased()
{
    // A screen reader asks for every line that arrives selected: the interfaces of rows it
    // asked for long ago are released, the selected row's is kept, and any row asked for
    // again is there.
    LogView view;
    QVERIFY(Show(view));
    for (int i = 0; i < 5000; ++i)
        view.appendText(0, QString::number(i));
    view.setItemIndex(7);
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(&view);
    QVERIFY(list);
    QAccessibleInterface *selected = list->child(7);
    const QAccessible::Id selectedId = QAccessible::uniqueId(selected);
    const QAccessible::Id firstId = QAccessible::uniqueId(list->child(0));
    for (int row = 10; row < 5000; ++row)
        QVERIFY(list->child(row));
    QVERIFY(!QAccessible::accessibleInterface(firstId));
    QCOMPARE(QAccessible::accessibleInterface(selectedId), selected);
    QCOMPARE(list->child(4999), list->child(4999));
    QAccessibleInterface *again = list->child(0);
    QVERIFY(again);
    QCOMPARE(again->text(QAccessible::Name), QStringLiteral("0"));
    QCOMPARE(list->indexOfChild(again), 0);
}

void TestLogView::accessibleRows()
{
    LogView view;
    QVERIFY(Show(view));
    view.appendText(0, u"first");
    view.appendText(0, u"second");
    view.setItemIndex(1);

    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(&view);
    QVERIFY(list);
    QCOMPARE(list->role(), QAccessible::List);
    QCOMPARE(list->childCount(), 2);
    QAccessibleInterface *row = list->child(1);
    QVERIFY(row);
    QCOMPARE(row->role(), QAccessible::ListItem);
    QCOMPARE(row->text(QAccessible::Name), QStringLiteral("second"));
    QVERIFY(row->state().selected);
    QVERIFY(!list->child(0)->state().selected);
    QCOMPARE(list->indexOfChild(row), 1);
    QCOMPARE(row->parent(), list);

    view.clear();
    QCOMPARE(list->childCount(), 0);
}

namespace {
// What the window shows: its pixels as last flushed, not a fresh rendering.
QImage Shown(QWidget &w)
{
    return w.screen()->grabWindow(w.winId()).toImage();
}

// Waits until the view has caught up with every change (its sync done) and the window's pixels
// show what a fresh painting does. How soon that is, is bench_logsync's figure.
bool CaughtUp(LogView &view)
{
    if (!WaitUntil([&] { return view.caughtUp(); }, 5000))
        return false;
    QCoreApplication::sendPostedEvents(); // the repaint the sync asked for
    return WaitUntil([&] { return Shown(view) == view.grab().toImage(); }, 5000);
}
} // namespace

void TestLogView::clearedRowsRepaint()
{
    // Lines cleared and replaced by as many or more before the screen catches up must not
    // leave the old pixels standing.
    LogView view;
    QVERIFY(Show(view));
    for (int i = 0; i < 3; ++i)
        view.appendText(0, u"old line that is long");
    QVERIFY(CaughtUp(view));
    const QImage before = Shown(view);
    view.clear();
    for (int i = 0; i < 5; ++i)
        view.appendText(0, u"x");
    QVERIFY(CaughtUp(view));
    const QImage after = Shown(view);

    LogView fresh;
    QVERIFY(Show(fresh));
    for (int i = 0; i < 5; ++i)
        fresh.appendText(0, u"x");
    QVERIFY(CaughtUp(fresh));
    QVERIFY(after != before);
    QCOMPARE(after, Shown(fresh));
}

void TestLogView::scrollBarCatchesUpWithRowsBelowTheView()
{
    LogView view;
    QVERIFY(Show(view));
    const int rows = view.fullRows();
    const QScrollBar *bar = view.verticalScrollBar();
    const std::uint8_t frame[26] = {};
    const auto append = [&](int n) {
        for (int i = 0; i < n; ++i)
            view.appendReceived(0, frame, 26);
    };
    append(3 * rows);
    QTRY_COMPARE(bar->maximum(), 2 * rows);

    // Rows below the view, the top row where it was: the bar follows them, a little later.
    append(rows);
    QTRY_COMPARE(bar->maximum(), 3 * rows);
    QCOMPARE(view.topIndex(), 0);

    // Scrolled by the operator while the bar's range is still catching up: the view stays
    // where the operator put it once the range is there.
    append(rows);
    view.verticalScrollBar()->setValue(bar->maximum());
    const qint64 top = view.topIndex();
    QCOMPARE(top, qint64(3 * rows));
    QTRY_COMPARE(bar->maximum(), 4 * rows);
    QCOMPARE(view.topIndex(), top);
    QCOMPARE(bar->value(), int(top));

    // Following: the newest row is shown at the next sync, and the bar catches up.
    view.setFollowNewLines(true);
    view.verticalScrollBar()->setValue(bar->maximum());
    append(2);
    QVERIFY(CaughtUp(view));
    QCOMPARE(view.topIndex(), qint64(4 * rows + 2));
    QTRY_VERIFY(bar->maximum() == 4 * rows + 2 && bar->value() == bar->maximum());

    // The operator's keys move the bar with the view at once.
    view.setFocus();
    QTest::keyClick(&view, Qt::Key_Home);
    QVERIFY(CaughtUp(view));
    QCOMPARE(view.topIndex(), 0);
    QCOMPARE(bar->value(), 0);

    // Cleared: the range shrinks at once.
    view.clear();
    QVERIFY(CaughtUp(view));
    QCOMPARE(bar->maximum(), 0);
}

void TestLogView::shownPixelsMatchAFreshRendering()
{
    // Whatever mix of appends, selections and scrolling: after the view catches up, what the
    // window shows (scrolled pixels, partial repaints) equals painting it from scratch.
    LogView view;
    QVERIFY(Show(view));
    std::mt19937 random(11);
    std::uint8_t frame[26];
    for (int step = 0; step < 60; ++step) {
        const int lines = 1 + int(random() % 12);
        for (int i = 0; i < lines; ++i) {
            for (auto &b : frame)
                b = std::uint8_t(random());
            if (random() % 2) {
                view.appendSend(0, frame, 26);
                view.setItemIndex(view.count() - 1);
            } else {
                view.appendReceived(0, frame, 1 + random() % 26);
            }
        }
        switch (random() % 4) {
        case 0: view.setItemIndex(qint64(random() % std::uint64_t(view.count()))); break;
        case 1:
            view.verticalScrollBar()->setValue(int(random() % std::uint64_t(view.count())));
            break;
        default: break;
        }
        QVERIFY2(CaughtUp(view), qPrintable(QString("step %1").arg(step)));
    }
}

namespace {
// Pixels of the mark colours in `area`: clearly green, clearly red (anti-aliased edges that
// fade into the background count as neither).
struct Ink
{
    int green = 0;
    int red = 0;
};

Ink InkIn(const QImage &image, const QRect &area)
{
    Ink ink;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (qGreen(p) > qRed(p) + 40 && qGreen(p) > qBlue(p) + 40)
                ++ink.green;
            if (qRed(p) > qGreen(p) + 60 && qRed(p) > qBlue(p) + 60)
                ++ink.red;
        }
    }
    return ink;
}

// The row's rectangle in the window's pixels.
QRect RowInWindow(const LogView &view, qint64 row)
{
    return view.rowRect(row).translated(view.viewport()->mapTo(&view, QPoint(0, 0)));
}

// The first column of `row` that differs from the row's background (taken at its right end).
int FirstInkColumn(const QImage &image, const QRect &row)
{
    const QRgb background = image.pixel(row.right() - 2, row.center().y());
    for (int x = row.left(); x < row.right(); ++x)
        for (int y = row.top(); y <= row.bottom(); ++y)
            if (image.pixel(x, y) != background)
                return x - row.left();
    return -1;
}

enum class Mark
{
    None,
    Tick,
    Cross
};

void AppendLine(LogView &view, LineKind kind, FrameMark mark)
{
    const std::uint8_t rx[3] = {0xAA, 0x00, 0x03};
    switch (kind) {
    case LineKind::Send: view.appendSend(0, rx, 3); break;
    case LineKind::Received: view.appendReceived(0, rx, 3, mark); break;
    case LineKind::Text: view.appendText(0, u"<Message> notice"); break;
    }
}
} // namespace

void TestLogView::frameMarkPixels_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<qulonglong>("frames");
    QTest::addColumn<bool>("failed");
    QTest::addColumn<bool>("selected");
    QTest::addColumn<int>("mark");
    const int rx = int(LineKind::Received);
    QTest::newRow("one frame ok: tick") << rx << 1ull << false << false << int(Mark::Tick);
    QTest::newRow("frames ok, selected: tick on the highlight")
        << rx << 4ull << false << true << int(Mark::Tick);
    QTest::newRow("a frame failed: cross") << rx << 1ull << true << false << int(Mark::Cross);
    QTest::newRow("one of many failed, selected: cross on the highlight")
        << rx << 255ull << true << true << int(Mark::Cross);
    QTest::newRow("no frame: no mark") << rx << 0ull << false << false << int(Mark::None);
    QTest::newRow("no frame, selected: no mark") << rx << 0ull << false << true << int(Mark::None);
    QTest::newRow("send line: no mark")
        << int(LineKind::Send) << 0ull << false << true << int(Mark::None);
    QTest::newRow("text line: no mark")
        << int(LineKind::Text) << 0ull << false << false << int(Mark::None);
}

void TestLogView::frameMarkPixels()
{
    // The line under test between two unmarked ones: its gutter shows the mark in its colour,
    // nothing of the mark's colours spills past the gutter, and text starts after the gutter.
    QFETCH(int, kind);
    QFETCH(qulonglong, frames);
    QFETCH(bool, failed);
    QFETCH(bool, selected);
    QFETCH(int, mark);
    LogView view;
    QVERIFY(Show(view));
    view.setFrameMarksShown(true);
    QVERIFY(view.frameMarksShown());
    view.appendText(0, u"above");
    AppendLine(view, LineKind(kind), {frames, failed});
    view.appendText(0, u"below");
    view.setItemIndex(selected ? 1 : -1);
    QVERIFY(CaughtUp(view));
    const QImage shown = Shown(view);

    const QRect row = RowInWindow(view, 1);
    const QRect gutter(row.left(), row.top(), LogView::GutterWidth, row.height());
    const Ink inGutter = InkIn(shown, gutter);
    const Ink inRow = InkIn(shown, row);
    QCOMPARE(inRow.green, inGutter.green);
    QCOMPARE(inRow.red, inGutter.red);
    switch (Mark(mark)) {
    case Mark::None:
        QCOMPARE(inGutter.green, 0);
        QCOMPARE(inGutter.red, 0);
        break;
    case Mark::Tick:
        QVERIFY2(inGutter.green >= 6, qPrintable(QString::number(inGutter.green)));
        QCOMPARE(inGutter.red, 0);
        break;
    case Mark::Cross:
        QVERIFY2(inGutter.red >= 6, qPrintable(QString::number(inGutter.red)));
        QCOMPARE(inGutter.green, 0);
        break;
    }
    for (qint64 plain : {0, 2}) {
        const QRect other = RowInWindow(view, plain);
        QVERIFY(FirstInkColumn(shown, other) >= LogView::GutterWidth);
        const Ink ink = InkIn(shown, other);
        QCOMPARE(ink.green + ink.red, 0);
    }
}

void TestLogView::hiddenFrameMarksLeaveNoGutter()
{
    // Marks hidden (the default), marked lines look exactly as unmarked ones always did;
    // shown, the window repaints with them; hidden again, as before.
    LogView marked;
    QVERIFY(Show(marked));
    QVERIFY(!marked.frameMarksShown());
    LogView plain;
    QVERIFY(Show(plain));
    const FrameMark marks[] = {{1, false}, {3, true}, {0, false}, {255, false}};
    for (const FrameMark &mark : marks) {
        AppendLine(marked, LineKind::Received, mark);
        AppendLine(plain, LineKind::Received, {});
        AppendLine(marked, LineKind::Text, {});
        AppendLine(plain, LineKind::Text, {});
    }
    QVERIFY(CaughtUp(plain) && CaughtUp(marked));
    const QImage asEver = Shown(plain);
    QCOMPARE(Shown(marked), asEver);
    QVERIFY(FirstInkColumn(asEver, RowInWindow(plain, 1)) < LogView::GutterWidth);

    marked.setFrameMarksShown(true);
    QVERIFY(CaughtUp(marked));
    const QImage withMarks = Shown(marked);
    QCOMPARE(withMarks, marked.grab().toImage());
    QVERIFY(withMarks != asEver);
    QVERIFY(FirstInkColumn(withMarks, RowInWindow(marked, 1)) >= LogView::GutterWidth);
    const QRect firstRow = RowInWindow(marked, 0);
    QVERIFY(InkIn(withMarks, firstRow.adjusted(0, 0, LogView::GutterWidth - firstRow.width(), 0))
                .green > 0);

    marked.setFrameMarksShown(false);
    QVERIFY(CaughtUp(marked));
    QCOMPARE(Shown(marked), asEver);
}

void TestLogView::accessibleFrameMarks_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<qulonglong>("frames");
    QTest::addColumn<bool>("failed");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<QString>("description");
    const int rx = int(LineKind::Received);
    QTest::newRow("one frame ok") << rx << 1ull << false << true << "frame ok";
    QTest::newRow("three frames ok") << rx << 3ull << false << true << "frame ok (3 frames)";
    QTest::newRow("one frame failed") << rx << 1ull << true << true << "checksum error";
    QTest::newRow("one of three failed")
        << rx << 3ull << true << true << "checksum error (3 frames)";
    QTest::newRow("254 frames") << rx << 254ull << false << true << "frame ok (254 frames)";
    QTest::newRow("255 stored: or more")
        << rx << 255ull << false << true << "frame ok (255 or more frames)";
    QTest::newRow("300 saturated, one failed")
        << rx << 300ull << true << true << "checksum error (255 or more frames)";
    QTest::newRow("no frame") << rx << 0ull << false << true << "";
    QTest::newRow("marks hidden") << rx << 3ull << true << false << "";
    QTest::newRow("send line") << int(LineKind::Send) << 0ull << false << true << "";
    QTest::newRow("text line") << int(LineKind::Text) << 0ull << false << true << "";
}

void TestLogView::accessibleFrameMarks()
{
    QFETCH(int, kind);
    QFETCH(qulonglong, frames);
    QFETCH(bool, failed);
    QFETCH(bool, shown);
    QFETCH(QString, description);
    LogView view;
    QVERIFY(Show(view));
    view.setFrameMarksShown(shown);
    AppendLine(view, LineKind(kind), {frames, failed});
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(&view);
    QVERIFY(list);
    QAccessibleInterface *row = list->child(0);
    QVERIFY(row);
    QCOMPARE(row->text(QAccessible::Description), description);
    QCOMPARE(row->text(QAccessible::Name), view.lineText(0));
}

void TestLogView::rowActivation_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<qint64>("selectedBefore");
    QTest::addColumn<qint64>("selectedAfter");
    QTest::addColumn<qint64>("activated"); // -1: no signal
    QTest::newRow("Return") << "Return" << qint64(4) << qint64(4) << qint64(4);
    QTest::newRow("Enter") << "Enter" << qint64(2) << qint64(2) << qint64(2);
    QTest::newRow("Return, nothing selected") << "Return" << qint64(-1) << qint64(-1) << qint64(-1);
    QTest::newRow("double click selects and activates")
        << "double click" << qint64(-1) << qint64(3) << qint64(3);
    QTest::newRow("double click below the lines")
        << "double click below" << qint64(1) << qint64(1) << qint64(-1);
    QTest::newRow("click only selects") << "click" << qint64(-1) << qint64(3) << qint64(-1);
    QTest::newRow("Down only moves") << "Down" << qint64(2) << qint64(3) << qint64(-1);
}

void TestLogView::rowActivation()
{
    QFETCH(QString, input);
    QFETCH(qint64, selectedBefore);
    QFETCH(qint64, selectedAfter);
    QFETCH(qint64, activated);
    LogView view;
    QVERIFY(Show(view));
    for (int i = 0; i < 6; ++i)
        AppendLine(view, LineKind::Received, {1, false});
    view.setItemIndex(selectedBefore);
    view.setFocus();
    QVERIFY(CaughtUp(view));
    QSignalSpy spy(&view, &LogView::rowActivated);
    const QPoint onRow3(30, view.rowHeight() * 3 + 1);
    const QPoint below(30, view.rowHeight() * 6 + 1);
    if (input == "Return")
        QTest::keyClick(&view, Qt::Key_Return);
    else if (input == "Enter")
        QTest::keyClick(&view, Qt::Key_Enter, Qt::KeypadModifier);
    else if (input == "Down")
        QTest::keyClick(&view, Qt::Key_Down);
    else if (input == "click")
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, onRow3);
    else if (input == "double click")
        QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, onRow3);
    else if (input == "double click below")
        QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, below);
    else
        QFAIL("unknown input");
    QCOMPARE(view.itemIndex(), selectedAfter);
    if (activated < 0) {
        QCOMPARE(spy.count(), 0);
    } else {
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).value<qint64>(), activated);
    }
}

QTEST_MAIN(TestLogView)
#include "tst_logview.moc"
