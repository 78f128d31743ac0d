// The ports in the window: how the status bar names a device and says why a port did not
// open, however long the path or the reason.

#include "app/ElidedLabel.h"
#include "app/Main.h"
#include "serial/LineSettings.h"
#include "support/ModalWatcher.h"
#include "support/WaitUntil.h"
#include "support/Windows.h"
#include "testsupport/PtyDevice.h"
#include "testsupport/ScopedEnv.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QSettings>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

#include <QTimer>
#include <functional>
#include <unistd.h>

#include <memory>

namespace {

// A device that COM1 names through a link, as a stable name under /dev/serial/by-id is: the
// test unplugs it (the link and the device go) and plugs in a new one behind the same link.
class LinkedDevice
{
public:
    LinkedDevice()
        : m_link(m_dir.filePath(QStringLiteral("adapter")).toStdString()),
          m_com1("HEXFRAME_COM1", m_link)
    {
        m_plugged = plug();
    }
    bool plug()
    {
        device = std::make_unique<PtyDevice>(nullptr);
        return ::symlink(device->path().c_str(), m_link.c_str()) == 0;
    }
    void unplug()
    {
        ::unlink(m_link.c_str());
        device.reset();
    }
    // The first device is in, behind its link.
    bool plugged() const { return m_plugged; }

    std::unique_ptr<PtyDevice> device;

private:
    QTemporaryDir m_dir;
    std::string m_link;
    ScopedEnv m_com1;
    bool m_plugged = false;
};

} // namespace

class TestPorts : public QObject
{
    Q_OBJECT
private slots:
    void longPathAndReasonFitTheBar();
    void lineSettingsChosenInADialog();
    void modemLinesWhilePortIsOpen();
    void deviceChosenInTheDialogIsKept();
    void replugReconnects();
    void idleHangUpIsToldAtOnce_data();
    void idleHangUpIsToldAtOnce();
    void devicesDialogFollowsDevices();
    void adapterNamedReadably();

private:
    // Answers the next modal dialog named `name` from the event loop it runs.
    void answerDialog(const char *name, const std::function<void(QDialog &)> &answer);
    // What Port > Line Settings... shows for `form` (data bits, parity, stop bits, flow
    // control), read from the dialog, which is then cancelled.
    QStringList lineShown(TForm1 &form);
    // COM<port> pointed at `path` (empty: its default) in Port > Devices....
    bool chooseDevice(TForm1 &form, int port, const QString &path);
    QTimer m_answer;
    bool m_answered = false;
};

void TestPorts::answerDialog(const char *name, const std::function<void(QDialog &)> &answer)
{
    m_answered = false;
    m_answer.disconnect();
    connect(&m_answer, &QTimer::timeout, this, [this, name, answer] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!dialog || dialog->objectName() != QLatin1String(name) || m_answered)
            return;
        m_answered = true;
        answer(*dialog);
    });
    m_answer.start(5);
}

QStringList TestPorts::lineShown(TForm1 &form)
{
    QStringList shown;
    answerDialog("LineSettingsDialog", [&](QDialog &dialog) {
        for (const char *name : {"dataBits", "parity", "stopBits", "flowControl"})
            shown << dialog.findChild<QComboBox *>(QString::fromLatin1(name))->currentText();
        dialog.reject();
    });
    Find<QAction>(form, "actionLineSettings")->trigger();
    m_answer.stop();
    return shown;
}

bool TestPorts::chooseDevice(TForm1 &form, int port, const QString &path)
{
    answerDialog("DevicesDialog", [&](QDialog &dialog) {
        dialog.findChild<QComboBox *>(QStringLiteral("deviceCOM%1").arg(port))->setEditText(path);
        dialog.accept();
    });
    Find<QAction>(form, "actionDevices")->trigger();
    m_answer.stop();
    return m_answered;
}

void TestPorts::longPathAndReasonFitTheBar()
{
    const std::string path = "/tmp/" + std::string(5000, 'x');
    const ScopedEnv com1("HEXFRAME_COM1", path);
    TForm1 form; // the real control
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    ModalWatcher watcher;
    QTest::mouseClick(Button(form, "btnOpen"), Qt::LeftButton);
    QVERIFY(!PortShownOpen(form));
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
        auto *panel = Find<QLabel>(form, name);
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
    QCOMPARE(lineShown(*form), (QStringList{"8", "None", "1", "None"}));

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
    answer.stop();
    const QStringList chosen{"7", "Even", "2", "RTS/CTS (hardware)"};
    QCOMPARE(lineShown(*form), chosen);
    QVERIFY(PressOpen(*form));
    QCOMPARE(comm->writesOf({"Settings", "Handshaking"}).mid(1), // the first is the window's own
             (QStringList{"Settings=9600,e,7,2", "Handshaking=2"}));
    form->useSettings(nullptr);

    // Kept for the next start; a value that is no choice leaves its default.
    TForm1 next(std::make_unique<FakeComm>());
    next.useSettings(&settings);
    QCOMPARE(lineShown(next), chosen);
    settings.setValue(QStringLiteral("line/parity"), QStringLiteral("x"));
    settings.setValue(QStringLiteral("line/dataBits"), 9);
    TForm1 third(std::make_unique<FakeComm>());
    third.useSettings(&settings);
    QCOMPARE(lineShown(third), (QStringList{"8", "None", "2", "RTS/CTS (hardware)"}));
}

void TestPorts::modemLinesWhilePortIsOpen()
{
    std::unique_ptr<TForm1> form;
    FakeComm *comm = ShowWithFake(form);
    const auto names = [&] {
        QStringList out;
        for (const char *line : {"ModemCTS", "ModemDSR", "ModemDCD", "ModemRI"}) {
            auto *label = Find<QLabel>(*form, line);
            out << (label->isVisible() ? label->accessibleName() : QStringLiteral("hidden"));
        }
        return out;
    };
    QCOMPARE(names(), (QStringList{"hidden", "hidden", "hidden", "hidden"}));
    QVERIFY(PressOpen(*form)); // a device without modem lines, as a pseudo-terminal is
    QCOMPARE(names(), (QStringList{"CTS unavailable", "DSR unavailable", "DCD unavailable",
                                   "RI unavailable"}));
    comm->changeModemLines(hexframe::ModemLines{true, false, true, false});
    QCOMPARE(names(), (QStringList{"CTS on", "DSR off", "DCD on", "RI off"}));
    comm->changeModemLines(hexframe::ModemLines{false, true, true, true});
    QCOMPARE(names(), (QStringList{"CTS off", "DSR on", "DCD on", "RI on"}));
    QTest::mouseClick(Button(*form, "btnClose"), Qt::LeftButton);
    QCOMPARE(names(), (QStringList{"hidden", "hidden", "hidden", "hidden"}));
}

void TestPorts::deviceChosenInTheDialogIsKept()
{
    // No HEXFRAME_COM2: the user picks a pseudo-terminal's path for COM2 in the dialog, opens
    // it, sends, quits, starts again and finds it still chosen.
    const ScopedEnv noEnvironment("HEXFRAME_COM2", std::nullopt);
    PtyDevice device(nullptr);
    QVERIFY(device.valid());
    QTemporaryDir dir;
    QSettings settings(dir.filePath(QStringLiteral("hexframe.conf")), QSettings::IniFormat);
    const QString path = QString::fromStdString(device.path());
    {
        TForm1 form;
        form.useSettings(&settings);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        answerDialog("DevicesDialog", [&](QDialog &dialog) {
            dialog.findChild<QComboBox *>(QStringLiteral("deviceCOM2"))->setEditText(path);
            dialog.accept();
        });
        Find<QAction>(form, "actionDevices")->trigger();
        QVERIFY(m_answered);
        Find<QAction>(form, "actionReconnect")->trigger();
        Find<QComboBox>(form, "cbPort")->setCurrentIndex(1);
        QCOMPARE(StatusPanel(form, 1)->toolTip(), QStringLiteral("COM2: ") + path);
        QTest::mouseClick(Button(form, "btnOpen"), Qt::LeftButton);
        QVERIFY(PortShownOpen(form));
        QTest::mouseClick(Button(form, "btnSend"), Qt::LeftButton);
        std::uint8_t got[26] = {};
        std::size_t n = 0;
        QVERIFY(WaitUntil([&] { return (n += device.readSome(got + n, 26 - n)) == 26; }, 5000));
        QCOMPARE(got[0], std::uint8_t(0xAA));
        form.close();
    }
    TForm1 again; // a window of its own: its COM2 comes from the settings alone
    // The device COM2 stands for, as the status bar shows it once COM2 is chosen afresh.
    const auto com2 = [&] {
        Find<QComboBox>(again, "cbPort")->setCurrentIndex(0);
        Find<QComboBox>(again, "cbPort")->setCurrentIndex(1);
        return StatusPanel(again, 1)->toolTip();
    };
    QCOMPARE(com2(), QStringLiteral("COM2: /dev/ttyS1"));
    again.useSettings(&settings);
    QCOMPARE(com2(), QStringLiteral("COM2: ") + path);
    QVERIFY(Find<QAction>(again, "actionReconnect")->isChecked()); // kept as well

    // A script's HEXFRAME_COM2 wins, and the dialog shows that row as the environment's.
    const ScopedEnv script("HEXFRAME_COM2", "/dev/ttyUSB7");
    QCOMPARE(com2(), QStringLiteral("COM2: /dev/ttyUSB7"));
    answerDialog("DevicesDialog", [&](QDialog &dialog) {
        auto *row = dialog.findChild<QComboBox *>(QStringLiteral("deviceCOM2"));
        QVERIFY(!row->isEnabled());
        QCOMPARE(row->currentText(), QStringLiteral("/dev/ttyUSB7"));
        QVERIFY(dialog.findChild<QLabel *>(QStringLiteral("environmentCOM2")));
        dialog.accept();
    });
    Find<QAction>(again, "actionDevices")->trigger();
    QVERIFY(m_answered);
    QCOMPARE(settings.value(QStringLiteral("devices/COM2")).toString(), path); // kept as chosen
}

void TestPorts::replugReconnects()
{
    // The device behind a link goes and comes back, 20 times, while frames go every 10 ms.
    LinkedDevice adapter;
    QVERIFY(adapter.plugged());
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QVERIFY(!Find<QAction>(form, "actionReconnect")->isChecked()); // off: as described
    ChooseReconnect(form, true);
    QVERIFY(PressOpen(form));
    Field(form, "Edit26")->setText(QStringLiteral("10"));
    QTest::mouseClick(Button(form, "Button1"), Qt::LeftButton);
    const auto framesArrive = [&] {
        std::uint8_t got[64];
        std::size_t total = 0;
        return WaitUntil([&] { return (total += adapter.device->readSome(got, sizeof got)) > 0; },
                         5000);
    };
    const auto reconnects = [&] {
        const hexframe::TrafficLog &lines = ListBox1(form).lines();
        int n = 0;
        for (std::size_t row = 0; row < lines.size(); ++row)
            n += lines.kind(row) == hexframe::LineKind::Text &&
                 lines.text(row) == QLatin1String("<Message> reconnected");
        return n;
    };
    for (int cycle = 0; cycle < 20; ++cycle) {
        QVERIFY2(framesArrive(), qPrintable(QString::number(cycle)));
        adapter.unplug(); // the next write fails
        QVERIFY(WaitUntil([&] { return AwaitingShown(form); }, 5000));
        QVERIFY(StatusPanel(form, 2)->text().startsWith(QStringLiteral("Waiting for ")));
        QVERIFY(Timer1(form).isEnabled()); // the repeat goes on meanwhile
        QVERIFY(adapter.plug());
        QVERIFY2(WaitUntil([&] { return reconnects() == cycle + 1; }, 5000),
                 qPrintable(QString::number(cycle)));
        QVERIFY(PortShownOpen(form));
    }
    QVERIFY(framesArrive());
    // Close while waiting stops the wait: the device coming back opens nothing.
    adapter.unplug();
    QVERIFY(WaitUntil([&] { return AwaitingShown(form); }, 5000));
    QTest::mouseClick(Button(form, "btnClose"), Qt::LeftButton);
    QVERIFY(!AwaitingShown(form));
    QVERIFY(adapter.plug());
    QVERIFY(DeliverPosted());
    QVERIFY(!PortShownOpen(form));
    QCOMPARE(reconnects(), 20);
}

void TestPorts::idleHangUpIsToldAtOnce_data()
{
    QTest::addColumn<bool>("reconnect");
    QTest::newRow("the port stays until a send fails") << false;
    QTest::newRow("awaited and opened again") << true;
}

void TestPorts::idleHangUpIsToldAtOnce()
{
    // The device goes while nothing is being sent: the window learns of it from the line
    // itself, not from a write that may never come.
    QFETCH(bool, reconnect);
    LinkedDevice adapter;
    QVERIFY(adapter.plugged());
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    ChooseReconnect(form, reconnect);
    QVERIFY(PressOpen(form));
    const hexframe::TrafficLog &lines = ListBox1(form).lines();
    const char wrote[] = "before";
    QVERIFY(adapter.device->writeAll(reinterpret_cast<const std::uint8_t *>(wrote), 6));
    QVERIFY(WaitUntil([&] { return lines.size() == 1; }, 5000));
    adapter.unplug();
    QLabel *status = StatusPanel(form, 2);
    if (!reconnect) {
        QVERIFY(
            WaitUntil([&] { return status->text().startsWith(QStringLiteral("Gone: ")); }, 5000));
        QVERIFY2(status->text().contains(QStringLiteral("the device hung up")),
                 qPrintable(status->text()));
        QCOMPARE(lines.size(), std::size_t(1)); // nothing was written, so nothing failed
        // The next send fails as a write to an unplugged adapter does.
        QTest::mouseClick(Button(form, "btnSend"), Qt::LeftButton);
        QCOMPARE(lines.size(), std::size_t(3));
        QCOMPARE(lines.text(1), QStringLiteral("<Error> Failed to write data to port !"));
        QCOMPARE(lines.kind(2), hexframe::LineKind::Send);
        QVERIFY(!PortShownOpen(form));
        QVERIFY(status->text().startsWith(QStringLiteral("Closed, a write failed: ")));
        return;
    }
    QVERIFY(WaitUntil([&] { return AwaitingShown(form); }, 5000));
    QVERIFY(status->text().startsWith(QStringLiteral("Waiting for ")));
    QVERIFY(adapter.plug());
    QVERIFY(WaitUntil(
        [&] { return lines.text(lines.size() - 1) == QLatin1String("<Message> reconnected"); },
        5000));
    QVERIFY(PortShownOpen(form));
    QCOMPARE(status->text(), QStringLiteral("Open"));
    QTest::mouseClick(Button(form, "btnSend"), Qt::LeftButton);
    std::uint8_t got[64];
    std::size_t total = 0;
    QVERIFY(WaitUntil([&] { return (total += adapter.device->readSome(got, sizeof got)) >= 26; },
                      5000));
}

void TestPorts::devicesDialogFollowsDevices()
{
    // A device tree of the test's own: an adapter's stable name appears while the dialog is
    // open, and goes again.
    QTemporaryDir root;
    QVERIFY(QDir(root.path()).mkpath(QStringLiteral("dev/serial/by-id")));
    QFile node(root.filePath(QStringLiteral("dev/ttyUSB0")));
    QVERIFY(node.open(QIODevice::WriteOnly));
    node.close();
    const QString name = QStringLiteral("usb-Maker_Adapter_0001-if00-port0");
    const QString link = root.filePath(QStringLiteral("dev/serial/by-id/") + name);
    TForm1 form(std::make_unique<FakeComm>());
    form.useDeviceRoot(root.path().toStdString());
    form.show();
    const auto listed = [](QComboBox *combo) {
        QStringList paths;
        for (int i = 0; i < combo->count(); ++i)
            paths << combo->itemData(i).toString();
        return paths;
    };
    bool appeared = false, gone = false;
    answerDialog("DevicesDialog", [&](QDialog &dialog) {
        auto *row = dialog.findChild<QComboBox *>(QStringLiteral("deviceCOM3"));
        row->setEditText(QStringLiteral("/dev/typed"));
        const QString path = QStringLiteral("/dev/serial/by-id/") + name;
        QFile::link(QStringLiteral("../../ttyUSB0"), link);
        appeared = WaitUntil([&] { return listed(row).contains(path); }, 10000);
        QFile::remove(link);
        gone = WaitUntil([&] { return !listed(row).contains(path); }, 10000);
        QCOMPARE(row->currentText(), QStringLiteral("/dev/typed")); // what was typed stays
        dialog.reject();
    });
    Find<QAction>(form, "actionDevices")->trigger();
    QVERIFY(m_answered);
    QVERIFY(appeared);
    QVERIFY(gone);
    // Cancelled: nothing chosen, and COM3 still stands for its default device.
    Find<QComboBox>(form, "cbPort")->setEditText(QStringLiteral("COM3"));
    QCOMPARE(StatusPanel(form, 1)->text().left(6), QStringLiteral("COM3: "));
    QVERIFY(!StatusPanel(form, 1)->toolTip().contains(QStringLiteral("typed")));
}

void TestPorts::adapterNamedReadably()
{
    const ScopedEnv noEnvironment("HEXFRAME_COM1", std::nullopt);
    TForm1 form(std::make_unique<FakeComm>());
    form.show();
    const QString path =
        QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0");
    QVERIFY(chooseDevice(form, 1, path));
    QCOMPARE(StatusPanel(form, 1)->text(), QStringLiteral("COM1: FTDI FT232R USB UART A1B2C3"));
    QCOMPARE(StatusPanel(form, 1)->toolTip(), QStringLiteral("COM1: ") + path);
    QVERIFY(chooseDevice(form, 1, {}));
    QCOMPARE(StatusPanel(form, 1)->text(), QStringLiteral("COM1: /dev/ttyS0"));
}

QTEST_MAIN(TestPorts)
#include "tst_ports.moc"
