// The ports in the window: how the status bar names a device and says why a port did not
// open, however long the path or the reason.

#include "app/ElidedLabel.h"
#include "app/Main.h"
#include "support/ModalWatcher.h"
#include "support/Windows.h"
#include "testsupport/ScopedEnv.h"

#include <QLabel>
#include <QStatusBar>
#include <QTest>

class TestPorts : public QObject
{
    Q_OBJECT
private slots:
    void longPathAndReasonFitTheBar();
};

void TestPorts::longPathAndReasonFitTheBar()
{
    const std::string path = "/tmp/" + std::string(5000, 'x');
    const ScopedEnv com1("HEXFRAME_COM1", path);
    TForm1 form; // the real control
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    ModalWatcher watcher;
    QTest::mouseClick(Button(form, "btnOpen"), Qt::LeftButton);
    QVERIFY(!form.PortOpened());
    QLabel *device = StatusPanel(form, 1);
    QLabel *state = StatusPanel(form, 2);
    QVERIFY(state->text().startsWith(QStringLiteral("Open failed: ")));
    QVERIFY(state->text().size() > 5000); // the whole reason is kept, for the tooltip
    QCOMPARE(state->toolTip(), state->text());
    QCOMPARE(device->toolTip(), QStringLiteral("COM1: ") + QString::fromStdString(path));

    // Every panel stays inside the bar, the ones after the reason too.
    auto *bar = Find<QStatusBar>(form, "StatusBar1");
    QTRY_VERIFY(state->geometry().right() < bar->width());
    for (const char *name : {"FramePanel", "ReplyPanel"}) {
        QLabel *panel = Find<QLabel>(form, name);
        QVERIFY2(panel->geometry().right() < bar->width(), name);
    }
    QCOMPARE(device->width(), 120);

    // Cut in the middle: the start of each, and the end, where the system's reason is.
    for (QLabel *panel : {device, state}) {
        auto *shown = qobject_cast<hexframe::ElidedLabel *>(panel);
        QVERIFY(shown);
        const QStringList parts = shown->shownText().split(QChar(0x2026));
        QVERIFY2(parts.size() == 2 && !parts[0].isEmpty() && !parts[1].isEmpty(),
                 qPrintable(shown->shownText()));
        QVERIFY(panel->text().startsWith(parts[0]));
        QVERIFY(panel->text().endsWith(parts[1]));
    }
}

QTEST_MAIN(TestPorts)
#include "tst_ports.moc"
