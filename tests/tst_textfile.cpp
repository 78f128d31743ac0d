// The small text files hexframe reads whole (rules, frame definitions, sequences, send lists):
// a pipe is read to its end, however late its writer comes, and a wait for it can be cancelled.

#include "frame/TextFile.h"

#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace hexframe;

class TestTextFile : public QObject
{
    Q_OBJECT

private slots:
    void aPipeIsReadToItsEnd_data();
    void aPipeIsReadToItsEnd();
    void aFileIsReadWhole();
};

void TestTextFile::aPipeIsReadToItsEnd_data()
{
    QTest::addColumn<bool>("writerComes");
    QTest::addColumn<QByteArray>("text"); // what the writer writes before it closes
    QTest::addColumn<bool>("cancel");     // the wait is cancelled instead
    // The writer opens the pipe only once the read has begun waiting, as in
    // `hexframe-cli run s.seq DEV &` and then `cat x > s.seq`.
    QTest::newRow("written after the read began") << true << QByteArray("send AA 00\n") << false;
    QTest::newRow("opened and closed without a word") << true << QByteArray() << false;
    QTest::newRow("no writer, the wait cancelled") << false << QByteArray() << true;
}

void TestTextFile::aPipeIsReadToItsEnd()
{
    QFETCH(bool, writerComes);
    QFETCH(QByteArray, text);
    QFETCH(bool, cancel);
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("s.seq")).toStdString();
    QCOMPARE(::mkfifo(path.c_str(), 0600), 0);

    std::atomic<bool> waited{false}; // the read has asked whether to go on
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
    std::optional<std::string> read;
    std::string error;
    std::thread reader([&] {
        try {
            read = ReadTextFile(path, 1024, "a test file", [&] {
                waited = true;
                return stop.load();
            });
        } catch (const std::exception &e) {
            error = e.what();
        }
        done = true;
    });
    // Whatever fails below, the read is told to stop and waited for.
    struct Joiner
    {
        std::atomic<bool> &stop;
        std::thread &thread;
        ~Joiner()
        {
            stop = true;
            if (thread.joinable())
                thread.join();
        }
    } joiner{stop, reader};
    // A read that ended at once read the pipe as empty: it must wait for its writer.
    for (int ms = 0; ms < 10000 && !waited && !done; ++ms)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    QVERIFY(waited || done);
    const bool waitedFirst = !done;
    if (cancel || !waitedFirst)
        stop = true;
    if (writerComes && waitedFirst) {
        // The read holds the pipe open, so this opens at once.
        const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(writer >= 0);
        const bool written =
            ::write(writer, text.constData(), std::size_t(text.size())) == text.size();
        ::close(writer);
        QVERIFY(written);
    }
    reader.join();
    QVERIFY2(error.empty(), error.c_str());
    QVERIFY2(waitedFirst, "the pipe was read before its writer came");
    if (cancel) {
        QVERIFY(!read);
    } else {
        QVERIFY(read);
        QCOMPARE(QByteArray::fromStdString(*read), text);
    }
}

void TestTextFile::aFileIsReadWhole()
{
    // A regular file is read at once, without a wait to cancel.
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("rules.txt")).toStdString();
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, "AA -> BB\n", 9), ssize_t(9));
        ::close(fd);
    }
    bool asked = false;
    const std::optional<std::string> read = ReadTextFile(path, 1024, "a test file", [&] {
        asked = true;
        return true;
    });
    QVERIFY(read);
    QCOMPARE(*read, std::string("AA -> BB\n"));
    QVERIFY(!asked);
}

QTEST_APPLESS_MAIN(TestTextFile)
#include "tst_textfile.moc"
