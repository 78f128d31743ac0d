// Only the newest read counts: reads held on their threads until the test lets them end, so
// that what happens in between (a newer read, a drop, the reader going, a read started from
// a result) is there to see.

#include "session/LatestRead.h"
#include "support/WaitUntil.h"

#include <QTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

using hexframe::FileJob;
using hexframe::LatestRead;

namespace {

// A read that waits until it is let go or told to stop, and says which.
struct Gate
{
    std::atomic<bool> go{false};
    std::atomic<bool> started{false};
    std::atomic<bool> sawCancel{false};
    bool ignoresCancel = false; // a read deep in a slow disk

    auto read(const std::string &value)
    {
        return [this, value](FileJob::Progress &progress) {
            started = true;
            while (!go && !(progress.cancelled() && !ignoresCancel))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            sawCancel = progress.cancelled();
            return value;
        };
    }
};

} // namespace

class TestLatestRead : public QObject
{
    Q_OBJECT
private slots:
    void aNewerReadOvertakesOneRunning_data();
    void aNewerReadOvertakesOneRunning();
    void aFailureIsTheNewestReadsToo();
    void aDroppedOrDestroyedReaderTellsNothing_data();
    void aDroppedOrDestroyedReaderTellsNothing();
    void aResultMayStartTheNextReadOrEndTheReader();
};

void TestLatestRead::aNewerReadOvertakesOneRunning_data()
{
    QTest::addColumn<bool>("firstEndsLast");
    QTest::newRow("the first ends first") << false;
    QTest::newRow("the first ends after the newer one") << true;
}

void TestLatestRead::aNewerReadOvertakesOneRunning()
{
    QFETCH(bool, firstEndsLast);
    LatestRead reader;
    Gate first;
    Gate second;
    QStringList told;
    const auto tell = [&](const std::exception_ptr &error, const std::string &value) {
        told << QString::fromStdString(error ? "error" : value);
    };
    first.ignoresCancel = firstEndsLast;
    reader.read(first.read("first"), tell);
    QVERIFY(WaitUntil([&] { return first.started.load(); }, 10000));
    reader.read(second.read("second"), tell);
    QVERIFY(reader.reading());
    if (firstEndsLast) {
        // The newer one ends while the overtaken one still runs: only the newer is told, and
        // nothing waited for the overtaken one.
        second.go = true;
        QVERIFY(WaitUntil([&] { return !told.isEmpty(); }, 10000));
        QCOMPARE(reader.pending(), std::size_t(1));
        first.go = true;
    } else {
        // The overtaken read is told to stop and ends; its result is not told.
        QVERIFY(WaitUntil([&] { return reader.pending() == 1; }, 10000));
        QVERIFY(first.sawCancel);
        QVERIFY(told.isEmpty());
        QVERIFY(reader.reading());
        second.go = true;
    }
    QVERIFY(WaitUntil([&] { return reader.pending() == 0; }, 10000));
    QCOMPARE(told, QStringList{"second"});
    QVERIFY(!reader.reading());
}

void TestLatestRead::aFailureIsTheNewestReadsToo()
{
    LatestRead reader;
    QString told;
    reader.read([](FileJob::Progress &) -> int { throw std::runtime_error("line 3: no"); },
                [&](const std::exception_ptr &error, int value) {
                    QCOMPARE(value, 0); // made by default
                    try {
                        std::rethrow_exception(error);
                    } catch (const std::exception &e) {
                        told = QString::fromUtf8(e.what());
                    }
                });
    QVERIFY(WaitUntil([&] { return reader.pending() == 0; }, 10000));
    QCOMPARE(told, QStringLiteral("line 3: no"));
}

void TestLatestRead::aDroppedOrDestroyedReaderTellsNothing_data()
{
    QTest::addColumn<bool>("destroyed");
    QTest::newRow("dropped (the window closing)") << false;
    QTest::newRow("destroyed (the dialog going)") << true;
}

void TestLatestRead::aDroppedOrDestroyedReaderTellsNothing()
{
    QFETCH(bool, destroyed);
    auto reader = std::make_unique<LatestRead>();
    Gate gate;
    int told = 0;
    reader->read(gate.read("x"), [&](const std::exception_ptr &, const std::string &) { ++told; });
    QVERIFY(WaitUntil([&] { return gate.started.load(); }, 10000));
    if (destroyed) {
        reader.reset(); // told to stop and waited for: its thread has ended
        QVERIFY(gate.sawCancel);
    } else {
        reader->drop();
        QVERIFY(!reader->reading());
        QVERIFY(WaitUntil([&] { return reader->pending() == 0; }, 10000));
        QVERIFY(gate.sawCancel);
    }
    QCoreApplication::processEvents();
    QCOMPARE(told, 0);
}

void TestLatestRead::aResultMayStartTheNextReadOrEndTheReader()
{
    // A result that starts the next read (a definition that changed while rules were read),
    // then one that destroys the reader (a dialog closed by what it read).
    auto reader = std::make_unique<LatestRead>();
    QStringList told;
    reader->read([](FileJob::Progress &) { return 1; },
                 [&](const std::exception_ptr &, int value) {
                     told << QString::number(value);
                     reader->read([](FileJob::Progress &) { return 2; },
                                  [&](const std::exception_ptr &, int v) {
                                      told << QString::number(v);
                                      reader.reset();
                                  });
                     QVERIFY(reader->reading());
                 });
    QVERIFY(WaitUntil([&] { return !reader; }, 10000));
    QCOMPARE(told, (QStringList{"1", "2"}));
}

QTEST_GUILESS_MAIN(TestLatestRead)
#include "tst_latestread.moc"
