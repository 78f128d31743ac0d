// The traffic log on screen: the view's selection and scrolling rules, its accessible rows,
// and that what the window shows matches a fresh painting.

#include "app/LogView.h"

#include <QAccessible>
#include <QScreen>
#include <QScrollBar>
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
    void selectingScrollsIntoView();
    void accessibleRows();
    void clearedRowsRepaint();
    void shownPixelsMatchAFreshRendering();
};

void TestLogView::viewSelection()
{
    LogView view;
    QVERIFY(Show(view));
    QCOMPARE(view.itemIndex(), -1);

    view.setItemIndex(0); // empty list: selects nothing
    QCOMPARE(view.itemIndex(), -1);

    const std::uint8_t frame[26] = {0xAA};
    view.appendSend(frame, 26);
    view.setItemIndex(view.count() - 1);
    const std::uint8_t rx[3] = {1, 2, 3};
    view.appendReceived(rx, 3);
    QCOMPARE(view.itemIndex(), 0); // a received line does not move the selection

    view.setItemIndex(99);
    QCOMPARE(view.itemIndex(), -1); // outside the list: nothing selected

    view.appendText(u"one");
    view.appendText(u"two");
    view.setItemIndex(3);
    QCOMPARE(view.lineText(view.itemIndex()), QStringLiteral("two"));

    view.clear();
    QCOMPARE(view.count(), 0);
    QCOMPARE(view.itemIndex(), -1);
    QCOMPARE(view.topIndex(), 0);
}

void TestLogView::selectingScrollsIntoView()
{
    LogView view;
    QVERIFY(Show(view));
    const int rows = view.fullRows();
    QVERIFY(rows > 3);

    const std::uint8_t frame[26] = {};
    for (int i = 0; i < 1000; ++i) {
        view.appendSend(frame, 26);
        view.setItemIndex(view.count() - 1);
    }
    QCOMPARE(view.itemIndex(), 999);
    QCOMPARE(view.topIndex(), 1000 - rows); // the last line is the bottom row in view

    // A received line after it stays out of view (at most the sliver of a partial row below
    // the last whole one), and the view does not scroll.
    view.appendReceived(frame, 3);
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

void TestLogView::accessibleRows()
{
    LogView view;
    QVERIFY(Show(view));
    view.appendText(u"first");
    view.appendText(u"second");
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
} // namespace

void TestLogView::clearedRowsRepaint()
{
    // Lines cleared and replaced by as many or more before the screen catches up must not
    // leave the old pixels standing.
    LogView view;
    QVERIFY(Show(view));
    for (int i = 0; i < 3; ++i)
        view.appendText(u"old line that is long");
    QTest::qWait(3 * LogView::SyncIntervalMs);
    const QImage before = Shown(view);
    view.clear();
    for (int i = 0; i < 5; ++i)
        view.appendText(u"x");
    QTest::qWait(3 * LogView::SyncIntervalMs);
    const QImage after = Shown(view);

    LogView fresh;
    QVERIFY(Show(fresh));
    for (int i = 0; i < 5; ++i)
        fresh.appendText(u"x");
    QTest::qWait(3 * LogView::SyncIntervalMs);
    QVERIFY(after != before);
    QCOMPARE(after, Shown(fresh));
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
                view.appendSend(frame, 26);
                view.setItemIndex(view.count() - 1);
            } else {
                view.appendReceived(frame, 1 + random() % 26);
            }
        }
        switch (random() % 4) {
        case 0: view.setItemIndex(qint64(random() % std::uint64_t(view.count()))); break;
        case 1:
            view.verticalScrollBar()->setValue(int(random() % std::uint64_t(view.count())));
            break;
        default: break;
        }
        QTest::qWait(2 * LogView::SyncIntervalMs);
        QVERIFY2(Shown(view) == view.grab().toImage(), qPrintable(QString("step %1").arg(step)));
    }
}

QTEST_MAIN(TestLogView)
#include "tst_logview.moc"
