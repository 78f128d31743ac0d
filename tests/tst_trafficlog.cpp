// The traffic log's storage: every kind of line rendered from the compact store, the rows cut
// to fit the screen, chunk boundaries and what clearing releases. QtCore only, no window.

#include "log/TrafficLog.h"

#include <QTest>

#include <numeric>

using namespace hexframe;

class TestTrafficLog : public QObject
{
    Q_OBJECT
private slots:
    void renderedLines_data();
    void renderedLines();
    void screenTextIsAPrefix();
    void linesAcrossChunkBoundaries();
    void clearReleasesEverything();
};

void TestTrafficLog::renderedLines_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("send") << int(LineKind::Send) << QByteArray("\xAA\x00\x0F", 3)
                          << "Send:AA 00 0F ";
    QTest::newRow("received: two spaces after the colon, none at the end")
        << int(LineKind::Received) << QByteArray("\xAA\x00\x03", 3) << "Rece Buffer :  AA 00 03";
    QTest::newRow("received nothing")
        << int(LineKind::Received) << QByteArray() << "Rece Buffer : ";
    QTest::newRow("chinese notice")
        << int(LineKind::Text) << QByteArray() << QString::fromUtf8("<Message> 帧错误");
    QTest::newRow("empty text") << int(LineKind::Text) << QByteArray() << "";
}

void TestTrafficLog::renderedLines()
{
    QFETCH(int, kind);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    TrafficLog log;
    log.appendText(u"before");
    const auto *data = reinterpret_cast<const std::uint8_t *>(bytes.constData());
    switch (LineKind(kind)) {
    case LineKind::Send: log.appendSend(data, std::size_t(bytes.size())); break;
    case LineKind::Received: log.appendReceived(data, std::size_t(bytes.size())); break;
    case LineKind::Text: log.appendText(text); break;
    }
    log.appendText(u"after");
    QCOMPARE(log.size(), std::size_t(3));
    QCOMPARE(int(log.kind(1)), kind);
    QCOMPARE(log.text(1), text);
    QCOMPARE(log.text(0), QStringLiteral("before"));
    QCOMPARE(log.text(2), QStringLiteral("after"));
}

void TestTrafficLog::screenTextIsAPrefix()
{
    // A row on screen renders only what can fit, never a long chunk whole.
    TrafficLog log;
    std::vector<std::uint8_t> chunk(3000, 0xAB);
    log.appendReceived(chunk.data(), chunk.size());
    log.appendSend(chunk.data(), 26);
    const QString full = log.text(0);
    QCOMPARE(full.size(), 14 + 3 * 3000);
    const QString head = log.text(0, 100);
    QVERIFY(head.size() >= 100 && head.size() < 120);
    QVERIFY(full.startsWith(head));
    QCOMPARE(log.text(1, 1000), log.text(1));
    QVERIFY(log.text(1).startsWith(log.text(1, 10)));
}

void TestTrafficLog::linesAcrossChunkBoundaries()
{
    // Enough 26-byte lines and one big chunk to cross several 1 MiB payload chunks and
    // 64 Ki-line index chunks; every line must come back as it went in.
    TrafficLog log;
    std::vector<std::uint8_t> frame(26);
    const std::size_t lines = 100'000;
    for (std::size_t i = 0; i < lines; ++i) {
        std::iota(frame.begin(), frame.end(), std::uint8_t(i));
        log.appendSend(frame.data(), frame.size());
        if (i == 50'000) {
            std::vector<std::uint8_t> big(3 << 20);
            std::iota(big.begin(), big.end(), std::uint8_t(7));
            log.appendReceived(big.data(), big.size());
            QVERIFY(log.payload(log.size() - 1) == big);
        }
    }
    QCOMPARE(log.size(), lines + 1);
    for (std::size_t row :
         {std::size_t(0), std::size_t(40'329), std::size_t(65'536), std::size_t(99'000), lines}) {
        const std::size_t i = row > 50'000 ? row - 1 : row;
        std::iota(frame.begin(), frame.end(), std::uint8_t(i));
        QCOMPARE(int(log.kind(row)), int(LineKind::Send));
        QVERIFY2(log.payload(row) == frame, qPrintable(QString::number(row)));
    }
    // Far less than the text would take (83 UTF-16 characters = 166 bytes a line).
    QVERIFY(log.memoryBytes() < lines * 48 + (5 << 20));
}

void TestTrafficLog::clearReleasesEverything()
{
    TrafficLog log;
    const std::uint8_t b[26] = {};
    for (int i = 0; i < 1000; ++i)
        log.appendSend(b, 26);
    QVERIFY(log.memoryBytes() > 0);
    log.clear();
    QCOMPARE(log.size(), std::size_t(0));
    QCOMPARE(log.memoryBytes(), std::size_t(0));
    log.appendText(u"again");
    QCOMPARE(log.text(0), QStringLiteral("again"));
}

QTEST_GUILESS_MAIN(TestTrafficLog)
#include "tst_trafficlog.moc"
