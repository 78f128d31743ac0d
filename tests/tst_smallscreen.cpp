// The window on a screen smaller than it is with its docks (1024 x 600, screens/small.json): it
// keeps within the screen's room, the docks take what room there is beside and below the
// client area, and the client area keeps its place and size; hidden again, the docks give the
// window back its size.

#include "app/Main.h"
#include "app/PlotDock.h"
#include "app/SendListDock.h"
#include "support/Windows.h"

#include <QAbstractButton>
#include <QAction>
#include <QScreen>
#include <QTest>

#include <memory>

// Opens the send list and plot docks in five combinations on a form that was just shown and checks
// where everything lies. The client area's rectangle and the window's size are read before any
// dock opens, so they are what the checks after opening and after hiding are held against. The
// docks are worked through the form's own actions and button, found by object name, and each row
// starts from a new form held in m_form.
class TestSmallScreen : public QObject
{
    Q_OBJECT
private slots:
    // QtTest calls this after each data row, also when a failed check has left the test early, so
    // no row inherits a form with docks open.
    void cleanup() { m_form.reset(); }

    void docksTakeWhatRoomThereIs_data();
    void docksTakeWhatRoomThereIs();

private:
    std::unique_ptr<TForm1> m_form;
};

void TestSmallScreen::docksTakeWhatRoomThereIs_data()
{
    QTest::addColumn<bool>("list");
    QTest::addColumn<bool>("listBelow");
    QTest::addColumn<bool>("plot");
    QTest::newRow("send list at the right") << true << false << false;
    QTest::newRow("send list at the bottom") << true << true << false;
    QTest::newRow("plot") << false << false << true;
    QTest::newRow("send list at the right, plot") << true << false << true;
    QTest::newRow("send list at the bottom, plot") << true << true << true;
}

void TestSmallScreen::docksTakeWhatRoomThereIs()
{
    QFETCH(bool, list);
    QFETCH(bool, listBelow);
    QFETCH(bool, plot);
    ShowWithFake(m_form);
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    const QRect available = m_form->screen()->availableGeometry();
    // The screen is smaller than the window with any of its docks.
    QCOMPARE(available.size(), QSize(1024, 600));
    auto *client = Find<QWidget>(*m_form, "ClientArea");
    const QRect area = client->geometry();
    QCOMPARE(area.size(), QSize(TForm1::ClientWidth, TForm1::ClientHeight));
    const QSize window = m_form->size();

    hexframe::SendListDock &sendList = SendList(*m_form);
    hexframe::PlotDock &plotDock = *Find<hexframe::PlotDock>(*m_form, QStringLiteral("plotDock"));
    if (list)
        Find<QAction>(*m_form, "actionSendList")->trigger();
    if (listBelow)
        Find<QAbstractButton>(sendList, "sendListPlace")->click();
    if (plot)
        Find<QAction>(*m_form, "actionPlot")->trigger();
    // Compared both ways: in rows with listBelow false, a list that opens at the bottom fails
    // here, before its geometry is judged.
    QCOMPARE(sendList.place() == hexframe::SendListDock::Place::Bottom, listBelow);

    // frameGeometry counts the title bar and borders, so the whole frame must fit, not just the
    // contents.
    QVERIFY2(available.contains(m_form->frameGeometry()),
             qPrintable(QStringLiteral("%1,%2 %3x%4")
                            .arg(m_form->frameGeometry().x())
                            .arg(m_form->frameGeometry().y())
                            .arg(m_form->frameGeometry().width())
                            .arg(m_form->frameGeometry().height())));
    QCOMPARE(client->geometry(), area);
    // A child's geometry is relative to its parent, so the window is taken as a rectangle from 0,0
    // and not at its place on the screen.
    const QRect inside(QPoint(0, 0), m_form->size());
    QList<QWidget *> docks;
    if (list)
        docks << &sendList;
    if (plot)
        docks << &plotDock;
    for (QWidget *dock : docks) {
        QVERIFY(dock->isVisible());
        QVERIFY2(dock->width() > 0 && dock->height() > 0, qPrintable(dock->objectName()));
        QVERIFY2(inside.contains(dock->geometry()),
                 qPrintable(dock->objectName() + QStringLiteral(" at %1,%2 %3x%4 in %5x%6")
                                                     .arg(dock->x())
                                                     .arg(dock->y())
                                                     .arg(dock->width())
                                                     .arg(dock->height())
                                                     .arg(inside.width())
                                                     .arg(inside.height())));
        QVERIFY2(!dock->geometry().intersects(client->geometry()), qPrintable(dock->objectName()));
    }
    if (docks.size() == 2)
        QVERIFY(!sendList.geometry().intersects(plotDock.geometry()));
    // The room there is, used: the docks reach the window's right and bottom edges.
    if (list && !listBelow)
        QCOMPARE(sendList.geometry().right(), inside.right());
    // With both docks at the bottom only the plot must touch the lower edge, as the list shares
    // that room with it.
    if (plot || listBelow)
        QCOMPARE((plot ? plotDock.geometry() : sendList.geometry()).bottom(), inside.bottom());

    // The same actions toggle: a second trigger hides what the first one showed.
    if (plot)
        Find<QAction>(*m_form, "actionPlot")->trigger();
    if (list)
        Find<QAction>(*m_form, "actionSendList")->trigger();
    QCOMPARE(m_form->size(), window);
    QCOMPARE(client->geometry(), area);
}

QTEST_MAIN(TestSmallScreen)
#include "tst_smallscreen.moc"
