// The frame scanner: received bytes in any chunks -> frames, each checked; counts of good
// frames, failed candidates and junk bytes.

#include "frame/FrameScanner.h"

#include <QTest>

#include <random>

using namespace hexframe;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The default frame with byte 5 set to `tag`, its checksum right.
Bytes Frame(std::uint8_t tag)
{
    SendFrame f;
    f.reset();
    Bytes b(f.SendBuf.begin(), f.SendBuf.end());
    b[5] = tag;
    b[ChecksumIndex] = Checksum(b.data(), ChecksumIndex);
    return b;
}

Bytes BadChecksum(Bytes frame)
{
    frame[ChecksumIndex] = std::uint8_t(frame[ChecksumIndex] + 1);
    return frame;
}

Bytes operator+(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Cuts `bytes` after each offset in `cuts`.
QList<QByteArray> Chunks(const Bytes &bytes, std::initializer_list<std::size_t> cuts = {})
{
    QList<QByteArray> out;
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        out << QByteArray(reinterpret_cast<const char *>(bytes.data() + from),
                          qsizetype(cut - from));
        from = cut;
    }
    out << QByteArray(reinterpret_cast<const char *>(bytes.data() + from),
                      qsizetype(bytes.size() - from));
    return out;
}

// What the scanner made of the chunks: "ok 05" / "bad 05" for each frame decided (by the tag
// byte), then the counts.
struct Outcome
{
    QStringList found;
    FrameCounts counts;
};

Outcome Scan(FrameScanner &scanner, const QList<QByteArray> &chunks)
{
    Outcome out;
    for (const QByteArray &chunk : chunks)
        scanner.feed(reinterpret_cast<const std::uint8_t *>(chunk.constData()),
                     std::size_t(chunk.size()), [&](std::span<const std::uint8_t> frame, bool ok) {
                         out.found << QStringLiteral("%1 %2")
                                          .arg(ok ? "ok" : "bad")
                                          .arg(frame[5], 2, 16, QLatin1Char('0'));
                     });
    out.counts = scanner.counts();
    return out;
}

} // namespace

class TestFrameScanner : public QObject
{
    Q_OBJECT
private slots:
    void cases_data();
    void cases();
    void splitAtEveryPoint();
    void heldCandidateAndReset();
    void randomFramesInRandomChunks_data();
    void randomFramesInRandomChunks();
};

void TestFrameScanner::cases_data()
{
    QTest::addColumn<int>("header"); // -1: none
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QStringList>("found");
    QTest::addColumn<int>("ok");
    QTest::addColumn<int>("bad");
    QTest::addColumn<int>("skipped");
    const Bytes f1 = Frame(1), f2 = Frame(2);
    const Bytes junk = {0x01, 0x02, 0x03};

    QTest::newRow("one frame") << 0xAA << Chunks(f1) << QStringList{"ok 01"} << 1 << 0 << 0;
    QTest::newRow("two frames in one chunk")
        << 0xAA << Chunks(f1 + f2) << QStringList{"ok 01", "ok 02"} << 2 << 0 << 0;
    QTest::newRow("a frame after junk")
        << 0xAA << Chunks(junk + f1, {2}) << QStringList{"ok 01"} << 1 << 0 << 3;
    // The header byte in the junk starts a candidate that fails; the frame after it is found,
    // and only the junk byte before that header is skipped.
    QTest::newRow("a header byte inside junk") << 0xAA << Chunks(Bytes{0x01, 0xAA, 0x02} + f1)
                                               << QStringList{"bad e9", "ok 01"} << 1 << 1 << 1;
    // f1 lost its byte 10 in transit: its candidate takes f2's header as its last byte and
    // fails; the scan picks up again at f2's header, inside the failed candidate.
    Bytes lost = f1;
    lost.erase(lost.begin() + 10);
    QTest::newRow("a damaged frame, then one that starts inside its candidate")
        << 0xAA << Chunks(lost + f2, {20, 30}) << QStringList{"bad 01", "ok 02"} << 1 << 1 << 0;
    QTest::newRow("a bad checksum")
        << 0xAA << Chunks(BadChecksum(f1) + f2) << QStringList{"bad 01", "ok 02"} << 1 << 1 << 0;
    QTest::newRow("junk after a failed candidate is skipped")
        << 0xAA << Chunks(BadChecksum(f1) + junk + f2) << QStringList{"bad 01", "ok 02"} << 1 << 1
        << 3;
    // With 55 as the header, the frames around it are junk and its own candidate fails.
    QTest::newRow("another header byte")
        << 0x55 << Chunks(f1 + Bytes{0x55} + f2) << QStringList{"bad 01"} << 0 << 1 << 27;
    QTest::newRow("no header: the checksum alone finds frames")
        << -1 << Chunks(junk + f1 + f2, {1, 7}) << QStringList{"ok 01", "ok 02"} << 2 << 0 << 3;
    QTest::newRow("no header: a damaged frame is junk")
        << -1 << Chunks(BadChecksum(f1) + f2) << QStringList{"ok 02"} << 1 << 0 << 26;
}

void TestFrameScanner::cases()
{
    QFETCH(int, header);
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QStringList, found);
    QFETCH(int, ok);
    QFETCH(int, bad);
    QFETCH(int, skipped);
    FrameScanner scanner(header < 0 ? std::nullopt : std::optional<std::uint8_t>(header));
    const Outcome out = Scan(scanner, chunks);
    QCOMPARE(out.found, found);
    QCOMPARE(out.counts,
             (FrameCounts{std::uint64_t(ok), std::uint64_t(bad), std::uint64_t(skipped)}));
}

void TestFrameScanner::splitAtEveryPoint()
{
    // Two frames, then a bad one, cut at every point of the stream in two.
    const Bytes stream = Frame(1) + Frame(2) + BadChecksum(Frame(3));
    for (std::size_t cut = 1; cut < stream.size(); ++cut) {
        FrameScanner scanner;
        const Outcome out = Scan(scanner, Chunks(stream, {cut}));
        QVERIFY2(out.found == (QStringList{"ok 01", "ok 02", "bad 03"}),
                 qPrintable(QString::number(cut)));
        QVERIFY2(out.counts == (FrameCounts{2, 1, 0}), qPrintable(QString::number(cut)));
    }
}

void TestFrameScanner::heldCandidateAndReset()
{
    const Bytes f = Frame(7);
    FrameScanner scanner;
    Outcome out = Scan(scanner, Chunks(Bytes(f.begin(), f.begin() + 20)));
    QVERIFY(out.found.isEmpty()); // still arriving: nothing decided yet
    QCOMPARE(out.counts, FrameCounts{});
    scanner.reset(); // Open COM or Clear: the held bytes go with the counts
    out = Scan(scanner, Chunks(Bytes(f.begin() + 20, f.end()) + f));
    QCOMPARE(out.found, QStringList{"ok 07"});
    QCOMPARE(out.counts, (FrameCounts{1, 0, 6}));
}

void TestFrameScanner::randomFramesInRandomChunks_data()
{
    QTest::addColumn<unsigned>("seed");
    QTest::addColumn<int>("frames");
    for (unsigned seed : {1u, 2u, 3u, 4u})
        QTest::newRow(qPrintable(QStringLiteral("seed %1, 20000 frames").arg(seed)))
            << seed << 20000;
}

void TestFrameScanner::randomFramesInRandomChunks()
{
    // Random frames, one in ten with a wrong checksum, junk runs of 1-8 bytes between one in
    // five, all cut into random chunks of 1-64 bytes. A byte equal to the header would start
    // candidates of its own, so no byte after a frame's first (and no junk) is the header.
    QFETCH(unsigned, seed);
    QFETCH(int, frames);
    std::mt19937 random(seed);
    auto notHeader = [&] {
        std::uint8_t b;
        do
            b = std::uint8_t(random());
        while (b == FrameScanner::DefaultHeader);
        return b;
    };
    Bytes stream;
    std::vector<Bytes> good;
    FrameCounts injected;
    for (int i = 0; i < frames; ++i) {
        if (random() % 5 == 0) {
            const int run = 1 + int(random() % 8);
            for (int j = 0; j < run; ++j)
                stream.push_back(notHeader());
            injected.skipped += std::uint64_t(run);
        }
        Bytes frame(FrameLength);
        frame[0] = FrameScanner::DefaultHeader;
        do {
            for (std::size_t j = 1; j < ChecksumIndex; ++j)
                frame[j] = notHeader();
            frame[ChecksumIndex] = Checksum(frame.data(), ChecksumIndex);
        } while (frame[ChecksumIndex] == FrameScanner::DefaultHeader ||
                 frame[ChecksumIndex] == std::uint8_t(FrameScanner::DefaultHeader - 1));
        if (random() % 10 == 0) {
            frame[ChecksumIndex] = std::uint8_t(frame[ChecksumIndex] + 1);
            ++injected.bad;
        } else {
            good.push_back(frame);
            ++injected.ok;
        }
        stream.insert(stream.end(), frame.begin(), frame.end());
    }

    FrameScanner scanner;
    std::vector<Bytes> found;
    for (std::size_t pos = 0; pos < stream.size();) {
        const std::size_t n = std::min<std::size_t>(1 + random() % 64, stream.size() - pos);
        scanner.feed(stream.data() + pos, n, [&](std::span<const std::uint8_t> frame, bool ok) {
            if (ok)
                found.emplace_back(frame.begin(), frame.end());
        });
        pos += n;
    }
    QCOMPARE(scanner.counts(), injected);
    QVERIFY(found == good); // each good frame once, in order
}

QTEST_GUILESS_MAIN(TestFrameScanner)
#include "tst_framescanner.moc"
