// The list of serial devices read from a tree laid out as the kernel and udev lay out /dev and
// /sys, the short names for the status bar, and the watcher that says when to read it again.

#include "serial/DeviceList.h"
#include "serial/DeviceWatcher.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

using namespace hexframe;
namespace fs = std::filesystem;

namespace {

// In milliseconds, the unit QSignalSpy::wait takes. A wait ends as soon as the signal comes, so
// only a failing test spends the whole ten seconds.
constexpr int Deadline = 10000; // generous: a loaded machine still reports well within it

// Makes the folders on the way and replaces the text of a file already there, which is how tests
// change a single attribute of a finished tree. The stream is a temporary, so the file is flushed
// and closed before the function returns and can be read at once.
void writeFile(const fs::path &file, const std::string &text)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

// The target is stored as written and need not exist, so dangling links can be made too. A
// relative target counts from the folder that holds the link, not from the working directory.
// Something already at `at` makes create_symlink throw, so a test that makes a link again has to
// remove the old one first.
void link(const fs::path &target, const fs::path &at)
{
    fs::create_directories(at.parent_path());
    fs::create_symlink(target, at);
}

// A USB adapter's tty as sysfs has it: the USB device folder `usb` (below the root hub usb1)
// holds idVendor and the strings, its interface `usb:1.0` the driver's folders.
// `portFolder` says whether the driver puts a folder of its own for the port between the
// interface and the tty (usb-serial does: .../1-2:1.0/ttyUSB0/tty/ttyUSB0, with `device`
// naming .../1-2:1.0/ttyUSB0) or not (cdc-acm: .../1-3:1.0/tty/ttyACM0, `device` naming the
// interface).
void usbTty(const fs::path &root, const std::string &usb, const std::string &tty, bool portFolder,
            const std::map<std::string, std::string> &strings)
{
    // Kept relative because it is used in two ways: below root/sys to make the folders, and after
    // "../../" as the target of the class link.
    const fs::path hub = "devices/pci0000:00/0000:00:14.0/usb1";
    const fs::path device = hub / usb;
    // Written even when `strings` is empty, so an adapter without strings still has an idVendor
    // nearer to its tty than the hub's.
    writeFile(root / "sys" / device / "idVendor", "0403\n");
    for (const auto &[file, text] : strings)
        writeFile(root / "sys" / device / file, text + "\n");
    const fs::path interface = device / (usb + ":1.0");
    writeFile(root / "sys" / interface / "bInterfaceNumber", "00\n");
    // For 1-2 and ttyUSB0 this is .../1-2:1.0/ttyUSB0, two levels below the folder with the
    // strings in it counting the interface; for 1-3 and ttyACM0 it is .../1-3:1.0, one level
    // below.
    const fs::path driver = portFolder ? interface / tty : interface;
    const fs::path ttyFolder = driver / "tty" / tty;
    fs::create_directories(root / "sys" / ttyFolder);
    // The link lies inside ttyFolder, so three steps up lead past `tty` and the driver folder.
    // From .../1-2:1.0/ttyUSB0/tty/ttyUSB0 they end at .../1-2:1.0, and adding ttyUSB0 names the
    // port folder. From .../1-3:1.0/tty/ttyACM0 they end at .../1-3, and adding 1-3:1.0 names the
    // interface.
    link(portFolder ? fs::path("../../../" + tty) : fs::path("../../../" + usb + ":1.0"),
         root / "sys" / ttyFolder / "device");
    // Two steps up from sys/class/tty is sys, where `devices` begins. The join relies on ttyFolder
    // being relative: an absolute right-hand side would replace the "../../".
    link("../../" / ttyFolder, root / "sys/class/tty" / tty);
    // An empty regular file stands in for the character device, which takes privileges to make.
    // The list must therefore not insist on the file type of a node.
    writeFile(root / "dev" / tty, "");
}

// A 16550 UART probed at a legacy address (`type` other than 0) or one the 8250 driver
// registered but found nothing at (`type` 0, with an address and irq all the same).
void uartTty(const fs::path &root, const std::string &tty, int type)
{
    // There is no `device` link and no USB folder above this one, so a port made here has no
    // maker, product or serial to be found.
    const fs::path folder = fs::path("devices/platform/serial8250/tty") / tty;
    // The one attribute in which a port with a UART differs from one without; the port and irq
    // below are the same for both and so can decide nothing.
    writeFile(root / "sys" / folder / "type", std::to_string(type) + "\n");
    writeFile(root / "sys" / folder / "port", "0x2F8\n");
    writeFile(root / "sys" / folder / "irq", "3\n");
    link("../../" / folder, root / "sys/class/tty" / tty);
    writeFile(root / "dev" / tty, "");
}

// The machine the list is read from: two USB-serial adapters with strings and one without
// (its root hub has strings of its own, which must not be taken for its), an Arduino on
// cdc-acm, four legacy ports of which only ttyS0 has a UART, one ttyS sysfs does not know,
// and by-id links: relative as udev makes them, one absolute, one whose node is gone.
struct Fixture
{
    // Must be declared before `root`, which is initialised from its path. The folder and the tree
    // in it are deleted with the fixture, so a device list or watcher that still needs the files
    // must not outlive it.
    QTemporaryDir dir;
    fs::path root;

    Fixture() : root(dir.path().toStdString())
    {
        // usbTty puts its adapters below this same folder, so a search that climbs past an adapter
        // without finding strings arrives here and would pick up the hub's.
        const fs::path hub = root / "sys/devices/pci0000:00/0000:00:14.0/usb1";
        writeFile(hub / "idVendor", "1d6b\n");
        writeFile(hub / "manufacturer", "Linux 6.1.0 xhci-hcd\n");
        writeFile(hub / "product", "xHCI Host Controller\n");
        writeFile(hub / "serial", "0000:00:14.0\n");

        usbTty(root, "1-2", "ttyUSB0", true,
               {{"manufacturer", "FTDI"}, {"product", "FT232R USB UART"}, {"serial", "A1B2C3"}});
        usbTty(root, "1-4", "ttyUSB2", true,
               {{"manufacturer", "Silicon Labs"},
                {"product", "CP2102 USB to UART Bridge Controller"},
                {"serial", "0001"}});
        // No strings at all: this is the adapter that would show the hub's strings if the search
        // went one level too far. Its number also tests the order, 10 after 2.
        usbTty(root, "1-5", "ttyUSB10", true, {});
        // The only device here without a port folder, so its strings are one step closer to the
        // tty than those of the adapters above.
        usbTty(root, "1-3", "ttyACM0", false,
               {{"manufacturer", "Arduino (www.arduino.cc)"},
                {"product", "Arduino Uno"},
                {"serial", "85735313"}});
        uartTty(root, "ttyS0", 4);
        for (const char *legacy : {"ttyS1", "ttyS2", "ttyS3"})
            uartTty(root, legacy, 0);
        // Only the node, with nothing under sys/class/tty, so there is no `type` to read for it.
        writeFile(root / "dev/ttyS4", "");

        // What else a /dev holds, none of it a serial device.
        writeFile(root / "dev/null", "");
        // The beginning of every accepted name here, and below it a driver's name without a
        // number: neither may pass as a port.
        writeFile(root / "dev/tty", "");
        writeFile(root / "dev/ttyUSB", "");
        fs::create_directories(root / "dev/pts");

        const fs::path byId = root / "dev/serial/by-id";
        // From dev/serial/by-id two steps up are dev, so this names dev/ttyUSB0 inside the tree.
        link("../../ttyUSB0", byId / "usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0");
        link("../../ttyACM0", byId / "usb-Arduino__www.arduino.cc__Arduino_Uno_85735313-if00");
        // Followed by the file system itself, this target would lead out of the tree into the real
        // /dev. The list has to read it below its root, and the expected node is /dev/ttyUSB2.
        link("/dev/ttyUSB2", byId / "usb-Silicon_Labs_CP2102_USB_to_UART_Bridge_Controller_0001-"
                                    "if00-port0");
        // No ttyUSB5 is ever made, so this link dangles from the start.
        link("../../ttyUSB5", byId / "usb-Prolific_Technology_Inc._USB-Serial_Controller-if00-"
                                     "port0");
    }
};

// Keeps the order of the list, so that a test can compare order and content in one go and print
// the whole list on failure.
QStringList paths(const std::vector<SerialDevice> &devices)
{
    QStringList list;
    for (const SerialDevice &device : devices)
        list << QString::fromStdString(device.path);
    return list;
}

} // namespace

// Qt Test runs the private slots in the order they are declared, and takes a slot ending in
// `_data` as the source of rows for the slot of the same name, which then runs once for each row.
// Every test that needs a tree builds its own, so no test depends on another having run.
class TestDeviceList : public QObject
{
    Q_OBJECT
private slots:
    void listOrder();
    void listEntries_data();
    void listEntries();
    void legacyPortsLeftOut();
    void uartType_data();
    void uartType();
    void danglingLinkLeftOut();
    void missingFoldersGiveAnEmptyList();
    void label_data();
    void label();
    void naturalOrder_data();
    void naturalOrder();
    void readableName_data();
    void readableName();
    void thisMachine();

    // From here on the tests need a running event loop, which they get only while they wait on a
    // QSignalSpy or in a QTRY macro.
    void nodeComingAndGoing();
    void byIdFolderWatchedEachTimeItComes();
    void watchForFolderOutsideDev();
    void forgetKeepsTheOtherPathsOfItsFolder();
    void burstReportedOnce();
    void timerStandsInWithoutTheDeviceFolder();
};

// Compares the whole list, so an extra entry fails as surely as a missing one. By-id names come
// first, then the nodes by kind, USB before ACM before S, which is not alphabetical, and by number
// within a kind.
void TestDeviceList::listOrder()
{
    Fixture fixture;
    QVERIFY(fixture.dir.isValid());
    const QStringList expected = {
        "/dev/serial/by-id/usb-Arduino__www.arduino.cc__Arduino_Uno_85735313-if00",
        "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0",
        "/dev/serial/by-id/usb-Silicon_Labs_CP2102_USB_to_UART_Bridge_Controller_0001-if00-port0",
        "/dev/ttyUSB0",
        "/dev/ttyUSB2",
        "/dev/ttyUSB10",
        "/dev/ttyACM0",
        "/dev/ttyS0",
    };
    // The tree lies in a temporary folder, yet the expected paths start at /dev: the root is used
    // for reading and does not appear in the results.
    QCOMPARE(paths(ListSerialDevices(fixture.root.string())), expected);
}

// The first column picks the entry, the others say what it must hold. The label has two shapes: a
// stable entry starts with the description and ends with the node in brackets, a plain node starts
// with its path and adds the description after a colon.
void TestDeviceList::listEntries_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("node");
    QTest::addColumn<bool>("stable");
    QTest::addColumn<QString>("maker");
    QTest::addColumn<QString>("product");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("label");

    QTest::newRow("by-id of a usb-serial adapter")
        << "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0"
        << "/dev/ttyUSB0" << true << "FTDI"
        << "FT232R USB UART"
        << "A1B2C3"
        << "FTDI FT232R USB UART, serial A1B2C3 (/dev/ttyUSB0)";
    QTest::newRow("by-id of a cdc-acm device, strings one level nearer the tty")
        << "/dev/serial/by-id/usb-Arduino__www.arduino.cc__Arduino_Uno_85735313-if00"
        << "/dev/ttyACM0" << true << "Arduino (www.arduino.cc)"
        << "Arduino Uno"
        << "85735313"
        << "Arduino (www.arduino.cc) Arduino Uno, serial 85735313 (/dev/ttyACM0)";
    QTest::newRow("by-id with an absolute target, read below the root")
        << "/dev/serial/by-id/usb-Silicon_Labs_CP2102_USB_to_UART_Bridge_Controller_0001-if00-port0"
        << "/dev/ttyUSB2" << true << "Silicon Labs"
        << "CP2102 USB to UART Bridge Controller"
        << "0001"
        << "Silicon Labs CP2102 USB to UART Bridge Controller, serial 0001 (/dev/ttyUSB2)";
    QTest::newRow("node of an adapter with a by-id name too")
        << "/dev/ttyUSB0"
        << "/dev/ttyUSB0" << false << "FTDI"
        << "FT232R USB UART"
        << "A1B2C3"
        << "/dev/ttyUSB0: FTDI FT232R USB UART, serial A1B2C3";
    // If the search climbed on to the hub, this entry would read "xHCI Host Controller" instead of
    // staying empty.
    QTest::newRow("adapter without strings, not its hub's") << "/dev/ttyUSB10"
                                                            << "/dev/ttyUSB10" << false << ""
                                                            << ""
                                                            << ""
                                                            << "/dev/ttyUSB10";
    QTest::newRow("cdc-acm node")
        << "/dev/ttyACM0"
        << "/dev/ttyACM0" << false << "Arduino (www.arduino.cc)"
        << "Arduino Uno"
        << "85735313"
        << "/dev/ttyACM0: Arduino (www.arduino.cc) Arduino Uno, serial 85735313";
    QTest::newRow("UART on the mainboard") << "/dev/ttyS0"
                                           << "/dev/ttyS0" << false << ""
                                           << ""
                                           << ""
                                           << "/dev/ttyS0";
}

void TestDeviceList::listEntries()
{
    QFETCH(QString, path);
    QFETCH(QString, node);
    QFETCH(bool, stable);
    QFETCH(QString, maker);
    QFETCH(QString, product);
    QFETCH(QString, serial);
    QFETCH(QString, label);

    Fixture fixture;
    QVERIFY(fixture.dir.isValid());
    const std::vector<SerialDevice> devices = ListSerialDevices(fixture.root.string());
    const auto device = std::find_if(devices.begin(), devices.end(), [&](const SerialDevice &d) {
        return d.path == path.toStdString();
    });
    // On failure the macro returns from the test, so the iterator is not dereferenced below when
    // nothing was found. The message shows which paths were listed instead.
    QVERIFY2(device != devices.end(), qPrintable(paths(devices).join(", ")));
    QCOMPARE(QString::fromStdString(device->node), node);
    QCOMPARE(device->stable, stable);
    QCOMPARE(QString::fromStdString(device->maker), maker);
    QCOMPARE(QString::fromStdString(device->product), product);
    QCOMPARE(QString::fromStdString(device->serial), serial);
    QCOMPARE(QString::fromStdString(device->label()), label);
}

void TestDeviceList::legacyPortsLeftOut()
{
    Fixture fixture;
    QVERIFY(fixture.dir.isValid());
    const QStringList listed = paths(ListSerialDevices(fixture.root.string()));
    // Checked first so that the absences below mean something: an empty list would pass them all.
    QVERIFY(listed.contains("/dev/ttyS0"));
    // Registered with an address and an irq but no UART found there, or unknown to sysfs.
    for (const char *legacy : {"/dev/ttyS1", "/dev/ttyS2", "/dev/ttyS3", "/dev/ttyS4"})
        QVERIFY2(!listed.contains(legacy), legacy);

    // The same port once a UART is found there.
    writeFile(fixture.root / "sys/devices/platform/serial8250/tty/ttyS2/type", "4\n");
    // The list is read from the tree again on each call, so a changed attribute shows without any
    // reset.
    const QStringList afterProbe = paths(ListSerialDevices(fixture.root.string()));
    // Takes everything from ttyS0 to the end, which shows both that ttyS2 has joined right after
    // it and that ttyS1, ttyS3 and ttyS4 are still left out.
    QCOMPARE(afterProbe.mid(afterProbe.indexOf("/dev/ttyS0")),
             QStringList({"/dev/ttyS0", "/dev/ttyS2"}));
}

// The rule behind the rows: the attribute must be a number, and its value must not be zero.
// Whatever cannot be read as a number counts as no UART.
void TestDeviceList::uartType_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<bool>("listed");

    QTest::newRow("16550A") << "4\n" << true;
    QTest::newRow("unknown, nothing answered") << "0\n" << false;
    QTest::newRow("zero written long") << "00" << false;
    QTest::newRow("empty attribute") << "" << false;
    // A lenient parser would stop at the letter, take 16550 and list the port; the whole text has
    // to be a number.
    QTest::newRow("not a number") << "16550A\n" << false;
    // Too large for 64 bits, so a plain conversion would overflow or throw. The value is still not
    // zero, and the port is listed.
    QTest::newRow("beyond any integer") << "99999999999999999999999\n" << true;
}

void TestDeviceList::uartType()
{
    QFETCH(QString, type);
    QFETCH(bool, listed);
    Fixture fixture;
    QVERIFY(fixture.dir.isValid());
    // Replaces the 0 the fixture wrote for ttyS1, a port that is otherwise left out, so the result
    // depends on this text alone.
    writeFile(fixture.root / "sys/devices/platform/serial8250/tty/ttyS1/type", type.toStdString());
    QCOMPARE(paths(ListSerialDevices(fixture.root.string())).contains("/dev/ttyS1"), listed);
}

void TestDeviceList::danglingLinkLeftOut()
{
    Fixture fixture;
    QVERIFY(fixture.dir.isValid());
    // Joined into one string so that `contains` looks for a part of a path; on the list itself it
    // would want a whole entry equal to "Prolific".
    QVERIFY(!paths(ListSerialDevices(fixture.root.string())).join(' ').contains("Prolific"));

    // Unplugging: the node goes first, its link a moment later.
    fs::remove(fixture.root / "dev/ttyUSB0");
    const QStringList listed = paths(ListSerialDevices(fixture.root.string()));
    QVERIFY(!listed.contains("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0"));
    // The sysfs folders of ttyUSB0 are still in place, so an entry there is not enough for a port
    // to be listed without its node.
    QVERIFY(!listed.contains("/dev/ttyUSB0"));
    // Another adapter stays, so the removal has cost only the entries that led to ttyUSB0.
    QVERIFY(listed.contains("/dev/ttyUSB2"));
}

void TestDeviceList::missingFoldersGiveAnEmptyList()
{
    QTemporaryDir empty;
    QVERIFY(empty.isValid());
    // Neither dev nor sys exists here. That has to give an empty list and not an exception.
    QVERIFY(ListSerialDevices(empty.path().toStdString()).empty());

    // Nodes without sysfs (a container) are listed all the same, only without their adapter.
    writeFile(fs::path(empty.path().toStdString()) / "dev/ttyUSB0", "");
    // Unlike ttyS4 in the fixture, which is left out when sysfs does not know it, a ttyUSB node is
    // listed on the strength of its name.
    const std::vector<SerialDevice> devices = ListSerialDevices(empty.path().toStdString());
    QCOMPARE(paths(devices), QStringList({"/dev/ttyUSB0"}));
    // With no strings the label is the bare path, without a trailing colon. front() is valid
    // because the comparison above has already ended the test unless there is exactly one entry.
    QCOMPARE(QString::fromStdString(devices.front().label()), QString("/dev/ttyUSB0"));
}

// Rows for the parts that may be missing: the separators have to go along with the part they
// belong to, so that no label starts with a comma or has two spaces in a row.
void TestDeviceList::label_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("node");
    QTest::addColumn<bool>("stable");
    QTest::addColumn<QString>("maker");
    QTest::addColumn<QString>("product");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("label");

    const QString byId = "/dev/serial/by-id/usb-X-if00";
    QTest::newRow("stable, all known") << byId << "/dev/ttyUSB0" << true << "FTDI"
                                       << "FT232R"
                                       << "A1"
                                       << "FTDI FT232R, serial A1 (/dev/ttyUSB0)";
    QTest::newRow("stable, product only") << byId << "/dev/ttyUSB0" << true << ""
                                          << "FT232R"
                                          << ""
                                          << "FT232R (/dev/ttyUSB0)";
    QTest::newRow("stable, serial only") << byId << "/dev/ttyUSB0" << true << ""
                                         << ""
                                         << "A1"
                                         << "serial A1 (/dev/ttyUSB0)";
    // With nothing to describe the device, its by-id path takes the place of the description,
    // since the node in brackets would otherwise stand alone.
    QTest::newRow("stable, nothing known") << byId << "/dev/ttyUSB0" << true << ""
                                           << ""
                                           << "" << byId + " (/dev/ttyUSB0)";
    // Without a product the serial follows the maker directly: "Acme, serial 7".
    QTest::newRow("node, maker and serial") << "/dev/ttyACM1"
                                            << "/dev/ttyACM1" << false << "Acme"
                                            << ""
                                            << "7"
                                            << "/dev/ttyACM1: Acme, serial 7";
    QTest::newRow("node, nothing known") << "/dev/rfcomm0"
                                         << "/dev/rfcomm0" << false << ""
                                         << ""
                                         << ""
                                         << "/dev/rfcomm0";
}

void TestDeviceList::label()
{
    QFETCH(QString, path);
    QFETCH(QString, node);
    QFETCH(bool, stable);
    QFETCH(QString, maker);
    QFETCH(QString, product);
    QFETCH(QString, serial);
    QFETCH(QString, label);

    // Filled in by hand with no tree behind it, so the label has to come from these fields alone
    // and not from reading sysfs again.
    SerialDevice device;
    device.path = path.toStdString();
    device.node = node.toStdString();
    device.stable = stable;
    device.maker = maker.toStdString();
    device.product = product.toStdString();
    device.serial = serial.toStdString();
    QCOMPARE(QString::fromStdString(device.label()), label);
}

void TestDeviceList::naturalOrder_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("less");

    // Plain text order gives the opposite, as '1' sorts before '2'; runs of digits have to be
    // compared as numbers.
    QTest::newRow("2 before 10") << "ttyUSB2"
                                 << "ttyUSB10" << true;
    QTest::newRow("10 not before 2") << "ttyUSB10"
                                     << "ttyUSB2" << false;
    // A sort needs a strict order: a name that came before itself would break the requirements of
    // std::sort.
    QTest::newRow("same name not before itself") << "ttyUSB3"
                                                 << "ttyUSB3" << false;
    QTest::newRow("prefix first") << "ttyUSB"
                                  << "ttyUSB0" << true;
    // The names already differ at 'A' and 'U', so the 9 and the 0 after them are not weighed at
    // all.
    QTest::newRow("letters before the number count") << "ttyACM9"
                                                     << "ttyUSB0" << true;
    // Both numbers are 1, so something else has to break the tie. Without that neither would come
    // before the other, and the two different names would count as equal.
    QTest::newRow("leading zero after the bare digit") << "if1"
                                                       << "if01" << true;
    // 2 before 10, although the first has more digits: zeros in front must be dropped before
    // lengths are compared.
    QTest::newRow("leading zeros compare by value") << "if002"
                                                    << "if10" << true;
    // Neither number fits in 64 bits, so they have to be compared as digits. The second has one
    // digit more and is larger, while text order would put its leading 1 first.
    QTest::newRow("numbers longer than any integer") << "n99999999999999999999999"
                                                     << "n100000000000000000000000" << true;
}

void TestDeviceList::naturalOrder()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, less);
    QCOMPARE(NaturalLess(a.toStdString(), b.toStdString()), less);
}

// For a by-id name the rows ask for the folder and the bus prefix to go, underscores to become
// spaces, and -if00 and -port0 to be dropped as they tell nothing apart. Other paths only lose
// their folder.
void TestDeviceList::readableName_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");

    QTest::newRow("by-id path") << "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0"
                                << "FTDI FT232R USB UART A1B2C3";
    QTest::newRow("by-id name alone") << "usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0"
                                      << "FTDI FT232R USB UART A1B2C3";
    // Two underscores in a row become a single space.
    QTest::newRow("by-id without a port")
        << "/dev/serial/by-id/usb-Arduino__www.arduino.cc__Arduino_Uno_85735313-if00"
        << "Arduino www.arduino.cc Arduino Uno 85735313";
    // Only interface 00 is dropped. Here if02 tells this port from the others of the same adapter,
    // so it stays, while port0 goes; the hyphen inside RS232-HS is part of the name and stays too.
    QTest::newRow("by-id of a second interface keeps it")
        << "/dev/serial/by-id/usb-FTDI_Quad_RS232-HS-if02-port0"
        << "FTDI Quad RS232-HS if02";
    // The reverse case: if00 goes and port3 stays.
    QTest::newRow("by-id of a later port keeps it")
        << "/dev/serial/by-id/usb-Digi_Edgeport_4-if00-port3"
        << "Digi Edgeport 4 port3";
    QTest::newRow("by-id on pci") << "/dev/serial/by-id/pci-Intel_AMT_SOL-if00"
                                  << "Intel AMT SOL";
    QTest::newRow("by-id name of no known form") << "/dev/serial/by-id/odd"
                                                 << "odd";
    // Starts with pci- and ends in -port0 like a by-id name, but here those parts are the position
    // of the device, so the name is kept whole.
    QTest::newRow("by-path is not shortened")
        << "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0"
        << "pci-0000:00:14.0-usb-0:2:1.0-port0";
    QTest::newRow("node") << "/dev/ttyUSB0"
                          << "ttyUSB0";
    QTest::newRow("link outside dev") << "/tmp/hexframe-loop"
                                      << "hexframe-loop";
    QTest::newRow("bare node name") << "ttyS0"
                                    << "ttyS0";
    // Nothing follows the last slash, so the path comes back as it is and not as an empty name.
    QTest::newRow("folder") << "/dev/"
                            << "/dev/";
    QTest::newRow("empty") << ""
                           << "";
}

void TestDeviceList::readableName()
{
    QFETCH(QString, path);
    QFETCH(QString, name);
    QCOMPARE(QString::fromStdString(ReadableDeviceName(path.toStdString())), name);
}

// Reads the real system, where no particular device can be expected. It fails only if reading
// throws; the devices found go to the log for a person to look at.
void TestDeviceList::thisMachine()
{
    std::vector<SerialDevice> devices;
    try {
        devices = ListSerialDevices("/");
    } catch (const std::exception &error) {
        QFAIL(error.what());
    }
    qInfo("%zu serial devices here", devices.size());
    for (const SerialDevice &device : devices)
        qInfo("  %s", device.label().c_str());
}

void TestDeviceList::nodeComingAndGoing()
{
    Fixture fixture;
    QVERIFY(fixture.dir.isValid());
    // Made after the fixture, so that building the tree is not among the changes it reports.
    DeviceWatcher watcher(fixture.root.string());
    // Without this check the timer that stands in for inotify could emit `changed` as well, and
    // the test would pass without any event being seen.
    QVERIFY(watcher.usesInotify());
    QSignalSpy changed(&watcher, &DeviceWatcher::changed);

    writeFile(fixture.root / "dev/ttyUSB3", "");
    // The file was made before the loop ran; the event waits in the kernel's queue until wait()
    // lets the watcher read it.
    QVERIFY(changed.wait(Deadline));
    changed.clear();

    fs::remove(fixture.root / "dev/ttyUSB3");
    QVERIFY(changed.wait(Deadline));
}

void TestDeviceList::byIdFolderWatchedEachTimeItComes()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const fs::path root = dir.path().toStdString();
    // Only dev exists when the watcher starts, so it has no by-id folder to watch yet and has to
    // notice when one comes.
    fs::create_directories(root / "dev");
    DeviceWatcher watcher(root.string());
    QVERIFY(watcher.usesInotify());
    QSignalSpy changed(&watcher, &DeviceWatcher::changed);

    // udev makes dev/serial and its by-id with the first adapter and removes both with the
    // last: each time they come back, a link made in them is seen.
    for (int plug = 1; plug <= 2; ++plug) {
        // Makes serial and by-id in one go before the event loop runs again. By the time the
        // watcher hears of dev/serial, by-id may already be in it, so it has to look inside and
        // not rely on a further event.
        fs::create_directories(root / "dev/serial/by-id");
        QVERIFY2(changed.wait(Deadline), "by-id folder made");
        changed.clear();

        // The link dangles, as there is no ttyUSB0 here. The watcher reports a change in the
        // folder, whether or not the list would gain an entry from it.
        link("../../ttyUSB0", root / "dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0");
        QVERIFY2(changed.wait(Deadline), "link made in the by-id folder");
        changed.clear();

        // An inotify watch ends with the folder it is on, so the second pass works only if new
        // watches are set when the folders return.
        fs::remove_all(root / "dev/serial");
        QVERIFY2(changed.wait(Deadline), "by-id folder removed");
        changed.clear();
    }
}

void TestDeviceList::watchForFolderOutsideDev()
{
    Fixture fixture;
    QVERIFY(fixture.dir.isValid());
    const fs::path loop = fixture.root / "run/loop";
    // Also makes the folder `run`, which is thus in place before the watcher is asked to watch a
    // path in it.
    link("../dev/ttyUSB0", loop);

    DeviceWatcher watcher(fixture.root.string());
    // Given as the list gives paths, starting at / and without the temporary root.
    watcher.watchFor("/run/loop");
    QSignalSpy changed(&watcher, &DeviceWatcher::changed);

    // Only the link goes; dev/ttyUSB0 stays as it was, so nothing in dev can cause the report.
    fs::remove(loop);
    QVERIFY2(changed.wait(Deadline), "link removed");
    changed.clear();

    // While the link was gone there was nothing at the path to watch, so this report depends on
    // the folder still being watched.
    link("../dev/ttyUSB0", loop);
    QVERIFY2(changed.wait(Deadline), "link made again");
}

void TestDeviceList::forgetKeepsTheOtherPathsOfItsFolder()
{
    Fixture fixture;
    QVERIFY(fixture.dir.isValid());
    link("../dev/ttyUSB0", fixture.root / "run/com1");
    link("../dev/ttyUSB2", fixture.root / "run/com2");

    DeviceWatcher watcher(fixture.root.string());
    watcher.watchFor("/run/com1");
    watcher.watchFor("/run/com2");
    // Both paths lie in `run`, and inotify has just one watch per folder for a given instance.
    // Dropping it along with com1 would silence com2 as well, so it has to stay until the last
    // path of the folder is forgotten.
    watcher.forget("/run/com1");
    QSignalSpy changed(&watcher, &DeviceWatcher::changed);

    fs::remove(fixture.root / "run/com2");
    QVERIFY2(changed.wait(Deadline), "the path still watched");
    changed.clear();

    // The folder's last path forgotten and watched again: its watch is made anew.
    watcher.forget("/run/com2");
    // At this point com2 does not exist, as it was removed above: a path can be watched before
    // there is anything at it.
    watcher.watchFor("/run/com2");
    link("../dev/ttyUSB2", fixture.root / "run/com2");
    QVERIFY2(changed.wait(Deadline), "watched again");
}

void TestDeviceList::burstReportedOnce()
{
    Fixture fixture;
    QVERIFY(fixture.dir.isValid());
    DeviceWatcher watcher(fixture.root.string());
    QSignalSpy changed(&watcher, &DeviceWatcher::changed);

    // Enough events for merged reports to be told clearly from one report per event.
    constexpr int Events = 20;
    // The loop makes ttyUSB100 to ttyUSB119 without returning to the event loop, so the events
    // pile up before the watcher can read the first.
    for (int i = 0; i < Events; ++i)
        writeFile(fixture.root / "dev" / ("ttyUSB" + std::to_string(100 + i)), "");
    QVERIFY(changed.wait(Deadline));

    // One more change after the burst was reported: once its report is in, every report the
    // burst made is in too.
    const int afterBurst = static_cast<int>(changed.count());
    writeFile(fixture.root / "dev/ttyACM7", "");
    QTRY_VERIFY_WITH_TIMEOUT(changed.count() > afterBurst, Deadline);
    qInfo("%d events, %d reports", Events + 1, static_cast<int>(changed.count()));
    // A loose limit on purpose: a slow machine may split the burst over several reports, so the
    // exact number is not fixed. Two reports for the 21 files pass, one for each file would not.
    QVERIFY2(changed.count() < Events, "a report for each event");
}

void TestDeviceList::timerStandsInWithoutTheDeviceFolder()
{
    QTemporaryDir dir; // no dev/ to watch
    QVERIFY(dir.isValid());
    DeviceWatcher watcher(dir.path().toStdString());
    QVERIFY(!watcher.usesInotify());
    QSignalSpy changed(&watcher, &DeviceWatcher::changed);
    // Nothing in the folder changes, so the signal can come only from the timer. Its interval has
    // to stay below Deadline for this to pass.
    QVERIFY(changed.wait(Deadline));
}

// Starts a QCoreApplication, which provides the event loop the watcher and the signal spies need,
// without asking for a display. The moc file is included below because a class with Q_OBJECT is
// defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestDeviceList)
#include "tst_devicelist.moc"
