// The frame scanner: received bytes in any chunks -> frames, each checked; counts of good
// frames, failed candidates and junk bytes.

#include "frame/FrameScanner.h"
#include "support/FrameCountsText.h"

#include <QFile>
#include <QTest>

#include <algorithm>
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
// byte, byte 5 unless said), then the counts.
struct Outcome
{
    QStringList found;
    FrameCounts counts;
};

Outcome Scan(FrameScanner &scanner, const QList<QByteArray> &chunks, std::size_t tag = 5)
{
    Outcome out;
    for (const QByteArray &chunk : chunks)
        scanner.feed(reinterpret_cast<const std::uint8_t *>(chunk.constData()),
                     std::size_t(chunk.size()), [&](std::span<const std::uint8_t> frame, bool ok) {
                         out.found << QStringLiteral("%1 %2")
                                          .arg(ok ? "ok" : "bad")
                                          .arg(frame[tag], 2, 16, QLatin1Char('0'));
                     });
    out.counts = scanner.counts();
    return out;
}

// A definition of the frames in share/hexframe/frames, or null when it does not read.
DefinitionPtr Shipped(const QString &file)
{
    QFile in(QStringLiteral(HEXFRAME_FRAMES "/") + file);
    if (!in.open(QIODevice::ReadOnly))
        return nullptr;
    return std::make_shared<const FrameDefinition>(
        FrameDefinition::Parse(in.readAll().toStdString()));
}

// sync-length-crc16.toml's frame with the type `type`, 12.3 °C.
Bytes SyncFrame(std::uint8_t type)
{
    Bytes f = {0x55, 0xAA, 0x05, type, 0x00, 0x7B, 0x00, 0x00};
    if (const DefinitionPtr d = Shipped(QStringLiteral("sync-length-crc16.toml")))
        d->writeChecksum(f);
    return f;
}

// A two-byte header, a length of two bytes, low byte first, counting the whole frame (lengths
// above 255 need both bytes), and a CRC-32 at the end, low byte first.
constexpr char Crc32Text[] = R"(version = 1
name = "Header C3 3C, 2-byte length, CRC-32"

[start]
header = "C3 3C"

[length]
field = { offset = 2, size = 2, order = "little", counts = "whole" }
max = 300

[checksum]
kind = "crc"
crc = "CRC-32"
order = "little"
)";

// Long frames: the scanner adds their bytes eight at a time, in blocks.
constexpr char LongSumText[] = R"(version = 1
[start]
header = "5A"
[length]
fixed = 2100
[checksum]
kind = "sum8"
)";

// The definition a table row names: "default", a shipped file, "crc-32" or "sum8-2100" (the
// texts above).
DefinitionPtr Named(const QString &name)
{
    if (name == QLatin1String("default"))
        return DefaultDefinition();
    if (name == QLatin1String("crc-32"))
        return std::make_shared<const FrameDefinition>(FrameDefinition::Parse(Crc32Text));
    if (name == QLatin1String("sum8-2100"))
        return std::make_shared<const FrameDefinition>(FrameDefinition::Parse(LongSumText));
    return Shipped(name);
}

// Writes the frame's length into its length field.
void WriteLength(const FrameDefinition &d, Bytes &frame)
{
    const LengthField &f = *d.lengthField;
    std::int64_t value =
        std::int64_t(frame.size()) - f.adjust - (f.countsWhole ? 0 : f.offset + f.size);
    for (int i = 0; i < f.size; ++i) {
        const int place = f.order == ByteOrder::Big ? f.offset + f.size - 1 - i : f.offset + i;
        frame[std::size_t(place)] = std::uint8_t(value & 0xFF);
        value >>= 8;
    }
}

// A frame or failed candidate the scanner decided.
struct Decided
{
    Bytes bytes;
    bool ok = false;
    bool operator==(const Decided &) const = default;
};

// A stream of random frames and junk, and what the scanner must make of it.
struct Expected
{
    Bytes stream;
    std::vector<Decided> decided;
    FrameCounts counts;
};

// Makes the stream for a definition so that what the scanner finds in it is known exactly.
//
// With a header, the scanner looks for candidates only where the header is, and passes over a
// good frame whole; so a good frame's bytes may be anything, but nowhere else may a header
// stand: junk holds no header (with a one-byte header, not its byte; with a longer one, never
// its first byte followed by its second), and a damaged frame, whose bytes are searched again
// after its candidate fails, holds no first header byte after its own, in its checksum and
// length field too. A damage is one byte changed (never into the first header byte), outside
// the header and the length field, so the candidate is as long as the frame was; or one byte
// lost after the length field, and then a frame follows at once, so the candidate ends on the
// next frame's first byte and the search finds that frame inside it.
//
// Without a header, every byte the scanner steps through is a candidate's start, and junk can
// pass a checksum by chance. So every byte of junk and of damaged frames (all of which the
// scanner skips) is checked as it is made: the candidate that starts there, once its bytes are
// all there, must fail; a piece that would let one hold is made again. What the scanner skips
// is then exactly the junk and the damaged frames, and it finds every good frame and no other.
class StreamMaker
{
public:
    StreamMaker(const FrameDefinition &d, unsigned seed) : m_d(d), m_random(seed) {}
    Expected make(int frames);
    std::mt19937 &random() { return m_random; }
    // Whether every candidate from a junk byte was decided in the stream made.
    bool settled() const { return m_pending.empty(); }

private:
    std::uint8_t any() { return std::uint8_t(m_random()); }
    bool isFirst(std::uint8_t b) const { return !m_d.header.empty() && b == m_d.header[0]; }
    // A frame of a random length with random bytes, its header, length field and checksum
    // right; with `plain`, no byte after the first is the header's first.
    Bytes frame(bool plain);
    Bytes junk();
    // Appends bytes the scanner steps through (`junk`) or finds. Without a header, refuses
    // them, appending nothing, when a candidate from a junk byte would hold.
    bool append(const Bytes &bytes, bool junk);
    std::size_t lengthEnd() const
    {
        return m_d.lengthField ? std::size_t(m_d.lengthField->offset + m_d.lengthField->size) : 0;
    }

    const FrameDefinition &m_d;
    std::mt19937 m_random;
    Expected m_out;
    std::vector<std::size_t> m_pending; // junk bytes whose candidate has not all come yet
};

Bytes StreamMaker::frame(bool plain)
{
    const std::size_t h = m_d.header.size();
    Bytes f;
    do {
        const std::size_t least = m_d.minimumLength();
        const std::size_t n =
            m_d.fixedLength ? m_d.fixedLength : least + m_random() % (m_d.maxLength - least + 1);
        f.assign(n, 0);
        std::copy(m_d.header.begin(), m_d.header.end(), f.begin());
        for (std::size_t i = h; i < n; ++i) {
            do
                f[i] = any();
            while (plain && isFirst(f[i]));
        }
        if (m_d.lengthField)
            WriteLength(m_d, f);
        m_d.writeChecksum(f);
    } while (plain && std::any_of(f.begin() + 1, f.end(), [&](auto b) { return isFirst(b); }));
    return f;
}

Bytes StreamMaker::junk()
{
    const Bytes &header = m_d.header;
    const int run = 1 + int(m_random() % 8);
    Bytes b;
    for (int j = 0; j < run; ++j) {
        const int before = !b.empty() ? b.back() : !m_out.stream.empty() ? m_out.stream.back() : -1;
        std::uint8_t x;
        do
            x = any();
        while (header.size() == 1 ? x == header[0]
                                  : header.size() > 1 && x == header[1] && before == header[0]);
        b.push_back(x);
    }
    return b;
}

bool StreamMaker::append(const Bytes &bytes, bool junk)
{
    Bytes &s = m_out.stream;
    const std::size_t old = s.size();
    s.insert(s.end(), bytes.begin(), bytes.end());
    if (!m_d.header.empty())
        return true;
    std::vector<std::size_t> pending = m_pending;
    if (junk)
        for (std::size_t i = old; i < s.size(); ++i)
            pending.push_back(i);
    std::vector<std::size_t> still;
    const std::span<const std::uint8_t> all(s);
    for (const std::size_t q : pending) {
        const std::optional<std::size_t> n = m_d.frameLength(all.subspan(q));
        if (!n || q + *n > s.size()) {
            still.push_back(q);
        } else if (*n > 0 && m_d.checksumHolds(all.subspan(q, *n))) {
            s.resize(old);
            return false;
        }
    }
    m_pending = std::move(still);
    return true;
}

Expected StreamMaker::make(int frames)
{
    // Of twenty frames, two with a byte changed, one with a byte lost; junk of 1-8 bytes before
    // one in five; the last frame good, so that nothing is held at the end.
    const std::size_t h = m_d.header.size();
    bool frameNext = false; // a frame that lost a byte comes right before a frame
    for (int i = 0; i < frames; ++i) {
        if (!frameNext && m_random() % 5 == 0) {
            Bytes j;
            do
                j = junk();
            while (!append(j, true));
            m_out.counts.skipped += j.size();
        }
        frameNext = false;
        const unsigned kind = i + 1 == frames ? 19 : m_random() % 20;
        Bytes f;
        if (kind >= 3) {
            do
                f = frame(false);
            while (!append(f, false));
            m_out.decided.push_back({f, true});
            ++m_out.counts.ok;
            continue;
        }
        Bytes candidate; // what the scanner checks from the damaged frame's start
        for (;;) {
            f = frame(true);
            const std::size_t from = kind == 2 ? std::max(h, lengthEnd()) : h;
            std::size_t at;
            do
                at = from + m_random() % (f.size() - from);
            while (at >= h && at < lengthEnd());
            if (kind == 2) {
                f.erase(f.begin() + std::ptrdiff_t(at));
                candidate = f;
                if (h)
                    candidate.push_back(m_d.header[0]);
            } else {
                std::uint8_t b;
                do
                    b = any();
                while (b == f[at] || isFirst(b));
                f[at] = b;
                candidate = f;
            }
            if ((h == 0 || !m_d.checksumHolds(candidate)) && append(f, true))
                break;
        }
        if (h) {
            m_out.decided.push_back({candidate, false});
            ++m_out.counts.bad;
            frameNext = kind == 2;
        } else {
            m_out.counts.skipped += f.size(); // without a header, damage is junk
        }
    }
    return std::move(m_out);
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
    void lengthField_data();
    void lengthField();
    void kinds_data();
    void kinds();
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
    QTest::addColumn<QString>("definition"); // as Named() reads it
    QTest::addColumn<unsigned>("seed");
    QTest::addColumn<int>("frames");
    for (unsigned seed : {1u, 2u, 3u, 4u})
        QTest::newRow(qPrintable(QStringLiteral("default, seed %1").arg(seed)))
            << QStringLiteral("default") << seed << 20000;
    for (const char *name : {"hexframe-26.toml", "modbus-rtu-8.toml", "sync-length-crc16.toml",
                             "xor-10.toml", "crc-32"})
        for (unsigned seed : {1u, 2u})
            QTest::newRow(
                qPrintable(QStringLiteral("%1, seed %2").arg(QLatin1String(name)).arg(seed)))
                << QString::fromLatin1(name) << seed << 20000;
    QTest::newRow("sum8-2100, seed 1") << QStringLiteral("sum8-2100") << 1u << 500;
}

void TestFrameScanner::randomFramesInRandomChunks()
{
    // Random frames, good and damaged, and junk (StreamMaker says what may stand where), cut
    // into random chunks of 1-64 bytes: the counts are exact, each good frame is found once,
    // each damaged one (with a header) fails once, in order, and nothing is left held.
    QFETCH(QString, definition);
    QFETCH(unsigned, seed);
    QFETCH(int, frames);
    const DefinitionPtr d = Named(definition);
    QVERIFY(d);
    // The rules of StreamMaker take a header whose first byte is not repeated in it.
    QVERIFY(d->header.empty() || std::count(d->header.begin(), d->header.end(), d->header[0]) == 1);
    StreamMaker maker(*d, seed);
    const Expected expected = maker.make(frames);
    QVERIFY(maker.settled());

    FrameScanner scanner(d);
    std::vector<Decided> decided;
    const Bytes &stream = expected.stream;
    for (std::size_t pos = 0; pos < stream.size();) {
        const std::size_t n = std::min<std::size_t>(1 + maker.random()() % 64, stream.size() - pos);
        scanner.feed(stream.data() + pos, n, [&](std::span<const std::uint8_t> frame, bool ok) {
            decided.push_back({Bytes(frame.begin(), frame.end()), ok});
        });
        pos += n;
    }
    QCOMPARE(scanner.counts(), expected.counts);
    QCOMPARE(scanner.held(), std::size_t(0));
    const auto [at, want] = std::mismatch(decided.begin(), decided.end(), expected.decided.begin(),
                                          expected.decided.end());
    QVERIFY2(at == decided.end() && want == expected.decided.end(),
             qPrintable(QStringLiteral("the frames decided differ from the %1th on")
                            .arg(at - decided.begin() + 1)));
}

void TestFrameScanner::lengthField_data()
{
    // By sync-length-crc16.toml: 55 AA, a length byte counting what follows it, frames of 6 to
    // 64 bytes.
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QStringList>("found"); // "ok 01": each frame decided, by its byte 3
    QTest::addColumn<int>("ok");
    QTest::addColumn<int>("bad");
    QTest::addColumn<int>("skipped");
    const Bytes f1 = SyncFrame(1), f2 = SyncFrame(2);

    QTest::newRow("a header split across chunks, then its length")
        << Chunks(Bytes{0x01, 0x02} + f1, {3, 4, 5}) << QStringList{"ok 01"} << 1 << 0 << 2;
    // A length of 0x3E gives 65 bytes, beyond the largest: the header's first byte is junk,
    // and the search goes on (the rest is not a header either).
    QTest::newRow("a length beyond the largest is junk")
        << Chunks(Bytes{0x55, 0xAA, 0x3E} + f1, {1, 2}) << QStringList{"ok 01"} << 1 << 0 << 3;
    QTest::newRow("a length below the smallest is junk")
        << Chunks(Bytes{0x55, 0xAA, 0x02} + f1, {2}) << QStringList{"ok 01"} << 1 << 0 << 3;
    // Only the header's first byte is passed over: the search goes on at the next byte, so a
    // header that begins in the length byte is found.
    QTest::newRow("a length byte that starts the next header")
        << Chunks(Bytes{0x55, 0xAA} + f1) << QStringList{"ok 01"} << 1 << 0 << 2;
    // A failed candidate of 9 bytes holds a header with a length of 258: inside the candidate
    // it is neither a candidate nor junk.
    Bytes covering = {0x55, 0xAA, 0x06, 0x01, 0x55, 0xAA, 0xFF, 0x00, 0x00};
    QTest::newRow("a header with no possible length inside a failed candidate")
        << Chunks(covering + f1) << QStringList{"bad 01", "ok 01"} << 1 << 1 << 0;
    // 0x3D gives 64 bytes, the largest: a candidate that waits for all of them, fails, and
    // covers the frames after it, which are still found.
    Bytes eight;
    for (int i = 0; i < 8; ++i)
        eight = eight + SyncFrame(std::uint8_t(i));
    QStringList all = {"bad 55"};
    for (int i = 0; i < 8; ++i)
        all << QStringLiteral("ok 0%1").arg(i);
    QTest::newRow("the largest length, wrong: a candidate that covers the frames after it")
        << Chunks(Bytes{0x55, 0xAA, 0x3D} + eight, {30}) << all << 8 << 1 << 0;
    // The first byte of the header with a wrong second byte is junk, whether the second comes
    // in the same chunk or the next; so is a lone first byte before a whole header.
    Bytes wrongSecond = f1;
    wrongSecond[1] = 0x00;
    QTest::newRow("a header whose second byte is wrong")
        << Chunks(wrongSecond + f2, {1}) << QStringList{"ok 02"} << 1 << 0 << 8;
    QTest::newRow("a first header byte right before a header")
        << Chunks(Bytes{0x55} + f1, {1}) << QStringList{"ok 01"} << 1 << 0 << 1;
}

void TestFrameScanner::lengthField()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QStringList, found);
    QFETCH(int, ok);
    QFETCH(int, bad);
    QFETCH(int, skipped);
    const DefinitionPtr d = Shipped(QStringLiteral("sync-length-crc16.toml"));
    QVERIFY(d);
    FrameScanner scanner(d);
    const Outcome out = Scan(scanner, chunks, 3);
    QCOMPARE(out.found, found);
    QCOMPARE(out.counts,
             (FrameCounts{std::uint64_t(ok), std::uint64_t(bad), std::uint64_t(skipped)}));
    QCOMPARE(scanner.held(), std::size_t(0));
}

// A Modbus RTU frame: the bytes, then their CRC-16/MODBUS, low byte first, as the test
// computes it (not by the definition).
Bytes Rtu(Bytes b)
{
    std::uint16_t crc = 0xFFFF;
    for (const std::uint8_t byte : b) {
        crc ^= byte;
        for (int i = 0; i < 8; ++i)
            crc = (crc & 1) ? std::uint16_t((crc >> 1) ^ 0xA001) : std::uint16_t(crc >> 1);
    }
    b.push_back(std::uint8_t(crc & 0xFF));
    b.push_back(std::uint8_t(crc >> 8));
    return b;
}

// A header 7E, a sum8; "poll" frames only sent, "data" frames only received, their lengths
// by their byte 2 (1: 5 bytes, 2: 6).
constexpr char WaysText[] = R"(version = 2
[start]
header = "7E"
[checksum]
kind = "sum8"
[[kind]]
name = "poll"
match = "?? 10"
direction = "sent"
[kind.length]
fixed = 3
[[kind]]
name = "data"
match = "?? 2?"
direction = "received"
[kind.length]
table = { offset = 2, lengths = { 1 = 5, 2 = 6 } }
)";

Bytes Summed(Bytes b)
{
    std::uint8_t sum = 0;
    for (const std::uint8_t byte : b)
        sum = std::uint8_t(sum + byte);
    b.push_back(sum);
    return b;
}

void TestFrameScanner::kinds_data()
{
    QTest::addColumn<QByteArray>("definition"); // a shipped file's name, or the text
    QTest::addColumn<bool>("sent");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("found"); // "ok read-holding-registers-reply"
    QTest::addColumn<int>("bad");
    QTest::addColumn<int>("skipped");
    const auto b = [](const Bytes &x) {
        return QByteArray(reinterpret_cast<const char *>(x.data()), qsizetype(x.size()));
    };
    const QByteArray modbus("modbus-rtu.toml");
    const Bytes read = Rtu({0x01, 0x03, 0x00, 0x00, 0x00, 0x01});
    const Bytes reply = Rtu({0x01, 0x03, 0x02, 0x00, 0x2A});
    const Bytes exception = Rtu({0x01, 0x83, 0x02});
    Bytes big = {0x01, 0x04, 0xFA};
    for (int i = 0; i < 250; ++i)
        big.push_back(std::uint8_t(i));
    big = Rtu(big);
    const Bytes write = Rtu({0x01, 0x10, 0x00, 0x10, 0x00, 0x02, 0x04, 0x00, 0x0A, 0x01, 0x02});
    const Bytes written = Rtu({0x01, 0x10, 0x00, 0x10, 0x00, 0x02});
    Bytes damaged = reply;
    damaged.back() ^= 1;

    QTest::newRow("a read, its reply, an exception")
        << modbus << false << b(read + reply + exception)
        << QStringList{"ok read-holding-registers-request", "ok read-holding-registers-reply",
                       "ok exception"}
        << 0 << 0;
    QTest::newRow("a reply of 125 registers, 255 bytes, after junk")
        << modbus << false << b(Bytes{0xFF, 0x00} + big)
        << QStringList{"ok read-input-registers-reply"} << 0 << 2;
    QTest::newRow("a write of two registers and its reply")
        << modbus << false << b(write + written)
        << QStringList{"ok write-multiple-registers-request", "ok write-multiple-registers-reply"}
        << 0 << 0;
    // Without a header a damaged frame cannot be told from junk: its bytes are skipped, and
    // the frame after it found.
    QTest::newRow("a damaged reply, then a read")
        << modbus << false << b(damaged + read) << QStringList{"ok read-holding-registers-request"}
        << 0 << 7;
    QTest::newRow("the same bytes sent")
        << modbus << true << b(read + reply + exception)
        << QStringList{"ok read-holding-registers-request", "ok read-holding-registers-reply",
                       "ok exception"}
        << 0 << 0;
    const QByteArray ways(WaysText);
    const Bytes poll = Summed({0x7E, 0x10});
    const Bytes data1 = Summed({0x7E, 0x21, 0x01, 0x55});
    const Bytes data2 = Summed({0x7E, 0x22, 0x02, 0x55, 0x66});
    QTest::newRow("received: the data frames by their table, a poll is junk")
        << ways << false << b(poll + data1 + data2) << QStringList{"ok data", "ok data"} << 0 << 3;
    QTest::newRow("sent: the poll, the data frames junk")
        << ways << true << b(data1 + poll) << QStringList{"ok poll"} << 0 << 5;
    // With a header a candidate whose checksum fails is a bad frame of its kind.
    Bytes badData = data2;
    badData.back() ^= 1;
    QTest::newRow("a bad data frame, and one of no length in the table")
        << ways << false << b(badData + Summed({0x7E, 0x23, 0x03, 0x00}) + data1)
        << QStringList{"bad data", "ok data"} << 1 << 5;
}

void TestFrameScanner::kinds()
{
    QFETCH(QByteArray, definition);
    QFETCH(bool, sent);
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, found);
    QFETCH(int, bad);
    QFETCH(int, skipped);
    const DefinitionPtr d =
        definition.endsWith(".toml")
            ? Shipped(QString::fromLatin1(definition))
            : std::make_shared<const FrameDefinition>(FrameDefinition::Parse(definition.data()));
    QVERIFY(d);
    const auto *data = reinterpret_cast<const std::uint8_t *>(bytes.constData());
    const auto n = std::size_t(bytes.size());
    // Whole, and a byte at a time: the same frames.
    for (const std::size_t step : {n, std::size_t(1)}) {
        FrameScanner scanner(d, sent ? FrameDirection::Sent : FrameDirection::Received);
        QStringList out;
        for (std::size_t at = 0; at < n; at += step)
            scanner.feed(data + at, std::min(step, n - at),
                         [&](std::span<const std::uint8_t>, bool ok) {
                             QVERIFY(scanner.kind() >= 0);
                             out << QStringLiteral("%1 %2")
                                        .arg(ok ? "ok" : "bad")
                                        .arg(QString::fromStdString(
                                            d->kinds[std::size_t(scanner.kind())].name));
                         });
        QCOMPARE(out, found);
        QCOMPARE(scanner.counts(), (FrameCounts{std::uint64_t(found.size() - bad),
                                                std::uint64_t(bad), std::uint64_t(skipped)}));
        QCOMPARE(scanner.held(), std::size_t(0));
    }
}

QTEST_GUILESS_MAIN(TestFrameScanner)
#include "tst_framescanner.moc"
