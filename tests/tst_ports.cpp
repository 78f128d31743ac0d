// The ports in the window: how the status bar names a device and says why a port did not
// open, however long the path or the reason.

#include "app/ElidedLabel.h"
#include "app/Main.h"
#include "serial/LineSettings.h"
#include "support/ModalWatcher.h"
#include "support/Windows.h"
#include "testsupport/ScopedEnv.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QSettings>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

class TestPorts : public QObject
{
    Q_OBJECT
private slots:
    void longPathAndReasonFitTheBar();
    void lineSettingsChosenInADialog();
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

void TestPorts::lineSettingsChosenInADialog()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("hexframe.conf"));
    std::unique_ptr<TForm1> form;
    FakeComm *comm = ShowWithFake(form);
    QSettings settings(file, QSettings::IniFormat);
    form->useSettings(&settings);
    QCOMPARE(form->lineOptions(), hexframe::LineOptions{}); // 8N1, no flow control

    // The dialog is modal: answer it from the event loop it runs.
    bool answered = false;
    QTimer answer;
    connect(&answer, &QTimer::timeout, this, [&] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!dialog || dialog->objectName() != QLatin1String("LineSettingsDialog") || answered)
            return;
        answered = true;
        const auto pick = [&](const char *name, const char *text) {
            auto *combo = dialog->findChild<QComboBox *>(QString::fromLatin1(name));
            combo->setCurrentIndex(combo->findText(QString::fromLatin1(text)));
        };
        pick("dataBits", "7");
        pick("parity", "Even");
        pick("stopBits", "2");
        pick("flowControl", "RTS/CTS (hardware)");
        dialog->accept();
    });
    answer.start(5);
    Find<QAction>(*form, "actionLineSettings")->trigger();
    QVERIFY(answered);
    QCOMPARE(form->lineOptions(), (hexframe::LineOptions{'e', 7, 2, hexframe::comRTS}));
    QVERIFY(PressOpen(*form));
    QCOMPARE(comm->writesOf({"Settings", "Handshaking"}).mid(1), // the first is the window's own
             (QStringList{"Settings=9600,e,7,2", "Handshaking=2"}));
    form->useSettings(nullptr);

    // Kept for the next start; a value that is no choice leaves its default.
    TForm1 next(std::make_unique<FakeComm>());
    next.useSettings(&settings);
    QCOMPARE(next.lineOptions(), (hexframe::LineOptions{'e', 7, 2, hexframe::comRTS}));
    settings.setValue(QStringLiteral("line/parity"), QStringLiteral("x"));
    settings.setValue(QStringLiteral("line/dataBits"), 9);
    TForm1 third(std::make_unique<FakeComm>());
    third.useSettings(&settings);
    QCOMPARE(third.lineOptions(), (hexframe::LineOptions{'n', 8, 2, hexframe::comRTS}));
}

QTEST_MAIN(TestPorts)
#include "tst_ports.moc"
