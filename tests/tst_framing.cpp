// Framed definitions: their bytes found as frames by every kind of framing, each stream made
// by an encoder written here (not the one a frame is sent with), with frames that hold the
// framing's own bytes escaped, junk between frames, damaged frames, cut into reads of every
// size; the counts and the decoded frames exact, and what is held enough to find the same
// frames again. Then the [framing] table as it is read and refused.

#include "frame/FrameScanner.h"
#include "support/FrameCountsText.h"

#include <QFile>
#include <QTest>

#include <algorithm>
#include <random>
#include <string>

using namespace hexframe;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Text(const std::string &s)
{
    return {s.begin(), s.end()};
}

Bytes operator+(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// ---- checksums, a bit at a time -------------------------------------------------------------

// A reflected CRC-16 (poly given in its reflected form), as HDLC's FCS and Modbus's CRC are.
std::uint16_t ReflectedCrc16(const Bytes &bytes, std::uint16_t poly, std::uint16_t init,
                             std::uint16_t xorout)
{
    std::uint16_t reg = init;
    for (const std::uint8_t b : bytes) {
        reg ^= b;
        for (int i = 0; i < 8; ++i)
            reg = (reg & 1) ? std::uint16_t((reg >> 1) ^ poly) : std::uint16_t(reg >> 1);
    }
    return std::uint16_t(reg ^ xorout);
}

// Appends a checksum sent low byte first.
Bytes WithLittle16(Bytes frame, std::uint16_t value)
{
    frame.push_back(std::uint8_t(value & 0xFF));
    frame.push_back(std::uint8_t(value >> 8));
    return frame;
}

std::string Hex2(unsigned value)
{
    static const char digits[] = "0123456789ABCDEF";
    return {digits[(value >> 4) & 15], digits[value & 15]};
}

// ---- the encoders ---------------------------------------------------------------------------

// RFC 1055, by a table of what each special byte becomes.
Bytes Slip(const Bytes &frame)
{
    Bytes out{0xC0};
    for (const std::uint8_t b : frame) {
        if (b == 0xC0)
            out = out + Bytes{0xDB, 0xDC};
        else if (b == 0xDB)
            out = out + Bytes{0xDB, 0xDD};
        else
            out.push_back(b);
    }
    out.push_back(0xC0);
    return out;
}

// RFC 1662's asynchronous HDLC: every byte below 0x20 escaped too, as a PPP peer with the
// default map sends them (the receiver must take an escape before any byte).
Bytes Hdlc(const Bytes &frame)
{
    Bytes out{0x7E};
    for (const std::uint8_t b : frame) {
        if (b == 0x7E || b == 0x7D || b < 0x20) {
            out.push_back(0x7D);
            out.push_back(std::uint8_t(b ^ 0x20));
        } else {
            out.push_back(b);
        }
    }
    out.push_back(0x7E);
    return out;
}

// COBS as its paper gives it: each run up to a zero (or 254 bytes) after its length plus one.
Bytes Cobs(const Bytes &frame)
{
    Bytes out;
    std::size_t from = 0;
    while (true) {
        std::size_t to = from;
        while (to < frame.size() && frame[to] != 0 && to - from < 254)
            ++to;
        out.push_back(std::uint8_t(to - from + 1));
        out.insert(out.end(), frame.begin() + std::ptrdiff_t(from),
                   frame.begin() + std::ptrdiff_t(to));
        if (to == frame.size())
            break;
        // A run of 254 stands for no zero after it: the zero, if one comes, starts the next.
        const bool zero = frame[to] == 0 && to - from < 254;
        from = zero ? to + 1 : to;
        if (zero && from == frame.size()) {
            out.push_back(1);
            break;
        }
    }
    out.push_back(0);
    return out;
}

// STX, the frame with DLE before each STX, ETX and DLE, ETX.
Bytes Dle(const Bytes &frame)
{
    Bytes out{0x02};
    for (const std::uint8_t b : frame) {
        if (b == 0x02 || b == 0x03 || b == 0x10)
            out.push_back(0x10);
        out.push_back(b);
    }
    out.push_back(0x03);
    return out;
}

// ---- the streams ----------------------------------------------------------------------------

// What a stream holds and what must be found in it.
struct Stream
{
    std::string definition;
    std::vector<Bytes> pieces; // as a line brings them: one each, for silence
    std::vector<Bytes> good;   // the frames found, decoded
    FrameCounts counts;
    bool silence = false;
};

Bytes All(const Stream &s)
{
    Bytes all;
    for (const Bytes &p : s.pieces)
        all = all + p;
    return all;
}

// The frames of every stream: some hold each byte a framing gives a meaning to.
std::vector<Bytes> Payloads()
{
    return {
        {0x01, 0x03, 0x00, 0x00},
        {0xC0, 0xDB, 0x7E, 0x7D, 0x00, 0x02, 0x03, 0x10},
        {0x00},
        {0xDB, 0xDC, 0xDD, 0xC0, 0xC0},
        {0x7D, 0x5E, 0x7E, 0x5D, 0x10, 0x10},
        Bytes(300, 0x55) + Bytes{0x00} + Bytes(260, 0xAB), // COBS: blocks of 254 and more
    };
}

// A binary stream: each payload with its checksum, encoded; junk between the first two
// (its own candidate: bad) and, for `skippedJunk`, junk a start would skip; the third
// damaged; the fourth with a fault of its encoding (`broken`, empty: none).
Stream Binary(const std::string &definition, const std::function<Bytes(const Bytes &)> &sum,
              const std::function<Bytes(const Bytes &)> &encode, const Bytes &junk,
              const Bytes &broken)
{
    Stream s;
    s.definition = definition;
    const std::vector<Bytes> payloads = Payloads();
    for (std::size_t i = 0; i < payloads.size(); ++i) {
        const Bytes frame = sum(payloads[i]);
        Bytes wire = encode(frame);
        if (i == 2) {
            Bytes damaged = frame;
            damaged[0] ^= 0x40; // 0x00 -> 0x40: nothing to escape either way
            wire = encode(damaged);
            ++s.counts.bad;
        } else if (i == 3 && !broken.empty()) {
            wire = broken;
            ++s.counts.bad;
        } else {
            s.good.push_back(frame);
            ++s.counts.ok;
        }
        s.pieces.push_back(wire);
        if (i == 0) {
            s.pieces.push_back(junk);
            ++s.counts.bad;
        }
    }
    return s;
}

Bytes Hdlc16(const Bytes &payload)
{
    return WithLittle16(payload, ReflectedCrc16(payload, 0x8408, 0xFFFF, 0xFFFF));
}

Bytes Modbus16(const Bytes &payload)
{
    return WithLittle16(payload, ReflectedCrc16(payload, 0xA001, 0xFFFF, 0x0000));
}

Bytes Xor8(const Bytes &payload)
{
    std::uint8_t x = 0;
    for (const std::uint8_t b : payload)
        x ^= b;
    return payload + Bytes{x};
}

const char *const HdlcDefinition = R"(version = 1
[framing]
kind = "hdlc"
[checksum]
kind = "crc"
crc = "CRC-16/IBM-SDLC"
order = "little"
)";

Stream HdlcStream()
{
    // An abort (7D 7E) ends the fourth frame.
    return Binary(HdlcDefinition, Hdlc16, Hdlc, {0x7E, 0x11, 0x22, 0x33, 0x7E},
                  {0x7E, 0xDB, 0xDB, 0x7D, 0x7E});
}

Stream SlipStream(const char *kind)
{
    // An escape before a byte it does not stand for.
    return Binary(std::string("version = 1\n[framing]\nkind = \"") + kind +
                      "\"\n[checksum]\nkind = \"crc\"\ncrc = \"CRC-16/MODBUS\"\n"
                      "order = \"little\"\n",
                  Modbus16, Slip, {0xC0, 0x99, 0xC0}, {0xC0, 0x05, 0xDB, 0x41, 0x06, 0x07, 0xC0});
}

Stream CobsStream()
{
    // A block that promises more bytes than its frame has.
    return Binary("version = 1\n[framing]\nkind = \"cobs\"\n[checksum]\nkind = \"xor8\"\n", Xor8,
                  Cobs, {0x03, 0x01, 0x00}, {0x05, 0x01, 0x02, 0x00});
}

Stream DleStream()
{
    // Junk before an STX is skipped; an STX before the ETX cuts the frame before it short.
    Stream s = Binary("version = 1\n[framing]\nkind = \"delimiters\"\nstart = \"02\"\n"
                      "end = \"03\"\nescape = \"10\"\n[checksum]\nkind = \"crc\"\n"
                      "crc = \"CRC-16/MODBUS\"\norder = \"little\"\n",
                      Modbus16, Dle, {0x02, 0x77, 0x03}, {0x02, 0x01, 0x02, 0x04, 0x05, 0x03});
    // {02 01} cut short by the STX of {02 04 05 03}, which is one more bad frame.
    ++s.counts.bad;
    s.pieces.insert(s.pieces.begin() + 1, Bytes{0x55, 0x66, 0x10, 0x03});
    s.counts.skipped += 4;
    return s;
}

// NMEA 0183: sentences, junk between them, one damaged, one cut short by the next '$'.
Stream NmeaStream()
{
    Stream s;
    s.definition = "version = 1\n[framing]\nkind = \"delimiters\"\nstart = \"24\"\n"
                   "end = \"0D 0A\"\n[checksum]\nkind = \"xor8-hex\"\nfrom = 0\nto = -4\n"
                   "at = -2\n";
    const auto sentence = [](const std::string &body) {
        unsigned x = 0;
        for (const char c : body)
            x ^= static_cast<unsigned char>(c);
        return Text(body + "*" + Hex2(x));
    };
    const Bytes one = sentence("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,");
    const Bytes two = sentence("GPRMC,081836,A,3751.65,S,14507.36,E,000.0,360.0,130998,011.3,E");
    Bytes damaged = sentence("GPGLL,4916.45,N,12311.12,W,225444,A");
    damaged[8] = '7';
    s.pieces = {Text("$") + one + Text("\r\n"), Text("noise\r\n"),
                Text("$") + damaged + Text("\r\n"), Text("$GPGLL,49"),
                Text("$") + two + Text("\r\n")};
    s.good = {one, two};
    s.counts = {2, 2, 7};
    return s;
}

// Modbus ASCII: ':' and hex text, its LRC, CR LF; lines with no ':' are skipped.
Stream ModbusAsciiStream()
{
    Stream s;
    s.definition = "version = 1\n[framing]\nkind = \"delimiters\"\nstart = \"3A\"\n"
                   "end = \"0D 0A\"\n[checksum]\nkind = \"lrc-hex\"\n";
    const auto frame = [](const Bytes &binary) {
        std::string text;
        unsigned sum = 0;
        for (const std::uint8_t b : binary) {
            text += Hex2(b);
            sum += b;
        }
        return Text(text + Hex2((0x100 - (sum & 0xFF)) & 0xFF));
    };
    const Bytes read = frame({0x01, 0x03, 0x00, 0x00, 0x00, 0x0A});
    const Bytes reply = frame({0x01, 0x03, 0x02, 0x00, 0x2A});
    Bytes damaged = frame({0x11, 0x06, 0x00, 0x01, 0x00, 0x03});
    damaged[3] = '7';
    s.pieces = {Text(":") + read + Text("\r\n"), Text("\r\n?"), Text(":") + damaged + Text("\r\n"),
                Text(":") + reply + Text("\r\n")};
    s.good = {read, reply};
    s.counts = {2, 1, 3};
    return s;
}

// Modbus RTU framed by 3.5 characters of silence: each piece is what came between two.
Stream SilenceStream()
{
    Stream s = Binary("version = 1\n[framing]\nkind = \"silence\"\nchars = 3.5\n[checksum]\n"
                      "kind = \"crc\"\ncrc = \"CRC-16/MODBUS\"\norder = \"little\"\n",
                      Modbus16, [](const Bytes &b) { return b; }, {0x01}, {});
    s.silence = true;
    return s;
}

} // namespace

Q_DECLARE_METATYPE(Stream)

namespace {

struct Found
{
    std::vector<Bytes> good;
    FrameCounts counts;
};

// The stream fed to one scanner in the reads `cuts` gives; each good frame's first byte
// where the stream has it.
Found Scan(const Stream &s, const std::vector<std::size_t> &cuts, QString *fault = nullptr)
{
    const auto definition =
        std::make_shared<const FrameDefinition>(FrameDefinition::Parse(s.definition));
    FrameScanner scanner(definition);
    Found found;
    const Bytes all = All(s);
    std::size_t from = 0;
    for (const std::size_t cut : cuts) {
        const std::size_t heldBefore = scanner.held();
        scanner.feed(all.data() + from, cut - from,
                     [&](std::span<const std::uint8_t> frame, bool ok) {
                         if (!ok)
                             return;
                         found.good.emplace_back(frame.begin(), frame.end());
                         const std::size_t first = from - heldBefore + scanner.offsetOf(frame);
                         // A frame's first byte: the start of a piece, or the one after its
                         // framing's leading flag or start.
                         std::size_t at = 0;
                         bool starts = false;
                         for (const Bytes &p : s.pieces) {
                             for (std::size_t lead = 0; lead <= 1 && !starts; ++lead)
                                 starts = first == at + lead;
                             at += p.size();
                         }
                         if (!starts && fault)
                             *fault = QStringLiteral("a frame said to start at %1").arg(first);
                     });
        from = cut;
    }
    found.counts = scanner.counts();
    return found;
}

} // namespace

class TestFraming : public QObject
{
    Q_OBJECT
private slots:
    void everyKind_data();
    void everyKind();
    void heldFindsTheSameFrames_data() { everyKind_data(); }
    void heldFindsTheSameFrames();
    void encodedAsTheEncodersHere_data();
    void encodedAsTheEncodersHere();
    void tooLong();
    void shippedExamples_data();
    void shippedExamples();
    void documentedExamples();
    void definitionRead_data();
    void definitionRead();
    void refused_data();
    void refused();
    void kindsOfFramedFrames();
};

void TestFraming::everyKind_data()
{
    QTest::addColumn<Stream>("stream");
    QTest::newRow("silence") << SilenceStream();
    QTest::newRow("delimiters: NMEA 0183") << NmeaStream();
    QTest::newRow("delimiters: Modbus ASCII") << ModbusAsciiStream();
    QTest::newRow("delimiters with an escape") << DleStream();
    QTest::newRow("slip") << SlipStream("slip");
    QTest::newRow("kiss") << SlipStream("kiss");
    QTest::newRow("hdlc") << HdlcStream();
    QTest::newRow("cobs") << CobsStream();
}

void TestFraming::everyKind()
{
    QFETCH(Stream, stream);
    const Bytes all = All(stream);
    std::vector<std::vector<std::size_t>> ways;
    // As the pieces came; then, but for silence (whose pieces the link cut), a byte at a
    // time, and in random reads.
    std::vector<std::size_t> pieces;
    for (const Bytes &p : stream.pieces)
        pieces.push_back((pieces.empty() ? 0 : pieces.back()) + p.size());
    ways.push_back(pieces);
    if (!stream.silence) {
        std::vector<std::size_t> bytes(all.size());
        for (std::size_t i = 0; i < all.size(); ++i)
            bytes[i] = i + 1;
        ways.push_back(bytes);
        for (unsigned seed = 1; seed <= 20; ++seed) {
            std::mt19937 random(seed);
            std::vector<std::size_t> cuts;
            for (std::size_t at = 0; at < all.size();) {
                at = std::min(all.size(), at + 1 + random() % 40);
                cuts.push_back(at);
            }
            ways.push_back(cuts);
        }
    }
    for (const std::vector<std::size_t> &cuts : ways) {
        QString fault;
        const Found found = Scan(stream, cuts, &fault);
        QCOMPARE(found.counts, stream.counts);
        QVERIFY(found.good == stream.good);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
    }
}

void TestFraming::heldFindsTheSameFrames()
{
    // What the frame table does for a line: the bytes held when it began, and its own, to a
    // fresh scanner. Cut anywhere, the frames of the rest are those one scanner finds.
    QFETCH(Stream, stream);
    if (stream.silence)
        QSKIP("each piece of a silence-framed line is whole: nothing is held");
    const Bytes all = All(stream);
    const auto definition =
        std::make_shared<const FrameDefinition>(FrameDefinition::Parse(stream.definition));
    using Frames = std::vector<std::pair<Bytes, bool>>;
    const auto into = [](Frames &frames) {
        return [&frames](std::span<const std::uint8_t> f, bool ok) {
            frames.emplace_back(Bytes(f.begin(), f.end()), ok);
        };
    };
    for (std::size_t cut = 0; cut <= all.size(); ++cut) {
        FrameScanner one(definition);
        Frames before;
        one.feed(all.data(), cut, into(before));
        const std::size_t held = one.held();
        Frames rest;
        one.feed(all.data() + cut, all.size() - cut, into(rest));
        FrameScanner again(definition);
        Frames found;
        again.feed(all.data() + cut - held, all.size() - cut + held, into(found));
        QVERIFY2(found == rest,
                 qPrintable(QStringLiteral("cut at %1, %2 held").arg(cut).arg(held)));
    }
}

void TestFraming::encodedAsTheEncodersHere_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("slip") << "slip";
    QTest::newRow("kiss") << "kiss";
    QTest::newRow("cobs") << "cobs";
    QTest::newRow("delimiters with an escape") << "dle";
    QTest::newRow("hdlc") << "hdlc";
}

void TestFraming::encodedAsTheEncodersHere()
{
    // What a frame is sent as: the encoders here give the same bytes (HDLC's escapes fewer:
    // only its flag and escape, which any peer reads as the encoder here sends them).
    QFETCH(QString, kind);
    Framing f;
    f.kind = kind == "slip"   ? Framing::Kind::Slip
             : kind == "kiss" ? Framing::Kind::Kiss
             : kind == "cobs" ? Framing::Kind::Cobs
             : kind == "hdlc" ? Framing::Kind::Hdlc
                              : Framing::Kind::Delimiters;
    f.start = {0x02};
    f.end = {0x03};
    f.escape = 0x10;
    std::vector<Bytes> payloads = Payloads();
    payloads.emplace_back();
    payloads.emplace_back(254, 1);
    payloads.push_back(Bytes(254, 1) + Bytes{0});
    payloads.push_back(Bytes(253, 1) + Bytes{0});
    for (const Bytes &payload : payloads) {
        const Bytes sent = f.encode(payload);
        if (kind == "hdlc") {
            Deframer d(f, 4096);
            std::vector<Bytes> back;
            d.feed(Hdlc(payload).data(), Hdlc(payload).size(),
                   [&](std::span<const std::uint8_t> b, std::size_t, bool intact) {
                       QVERIFY(intact);
                       back.emplace_back(b.begin(), b.end());
                   });
            if (!payload.empty())
                QVERIFY(back == std::vector<Bytes>{payload});
            for (std::size_t i = 1; i + 1 < sent.size(); ++i)
                QVERIFY(sent[i] != 0x7E);
            continue;
        }
        const Bytes expected = kind == "cobs"  ? Cobs(payload)
                               : kind == "dle" ? Dle(payload)
                                               : Slip(payload);
        QVERIFY2(sent == expected, qPrintable(QStringLiteral("%1 bytes").arg(payload.size())));
    }
}

void TestFraming::tooLong()
{
    // A frame longer than the definition allows is bad as soon as it is too long, and the
    // rest of it, to the next flag, skipped: a line of noise holds nothing.
    const auto d = std::make_shared<const FrameDefinition>(
        FrameDefinition::Parse("version = 1\n[framing]\nkind = \"slip\"\n[length]\nmax = "
                               "16\n[checksum]\nkind = \"xor8\"\n"));
    FrameScanner scanner(d);
    const Bytes frame = Xor8({1, 2, 3});
    const Bytes stream = Slip(frame) + Bytes(1000, 0x41) + Slip(frame);
    std::size_t most = 0;
    for (const std::uint8_t b : stream) {
        scanner.feed(&b, 1, [](std::span<const std::uint8_t>, bool) {});
        most = std::max(most, scanner.held());
    }
    QCOMPARE(scanner.counts(), (FrameCounts{2, 1, 1000 - 17}));
    QVERIFY(most <= 17);
}

void TestFraming::shippedExamples_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("field"); // the first field of the first frame, as read
    QTest::newRow("Modbus ASCII") << "modbus-ascii.toml"
                                  << "";
    QTest::newRow("NMEA 0183") << "nmea-0183.toml"
                               << "";
    QTest::newRow("SLIP") << "slip.toml"
                          << "IP version=4 protocol=ICMP";
    QTest::newRow("HDLC/PPP") << "hdlc-ppp.toml"
                              << "address=255 protocol=LCP code=Configure-Request";
    QTest::newRow("COBS") << "cobs-crc16.toml"
                          << "type=reading value=123";
    QTest::newRow("Modbus RTU by silence") << "modbus-rtu-silence.toml"
                                           << "device=1 function=read holding registers";
}

void TestFraming::shippedExamples()
{
    // Each file's comment shows what its frames look like on the line: each is one good
    // frame, and nothing else.
    QFETCH(QString, file);
    QFETCH(QString, field);
    QFile in(QStringLiteral(HEXFRAME_FRAMES "/") + file);
    QVERIFY(in.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(in.readAll());
    const auto d =
        std::make_shared<const FrameDefinition>(FrameDefinition::Parse(text.toStdString()));
    FrameScanner scanner(d);
    int lines = 0;
    QString fields;
    for (const QString &line : text.split('\n')) {
        const QString mark = QStringLiteral("#   on the line: ");
        if (!line.startsWith(mark))
            continue;
        ++lines;
        Bytes bytes;
        for (const QString &hex : line.mid(mark.size()).split(' ', Qt::SkipEmptyParts))
            bytes.push_back(std::uint8_t(hex.toUInt(nullptr, 16)));
        scanner.feed(bytes.data(), bytes.size(), [&](std::span<const std::uint8_t> frame, bool) {
            if (fields.isEmpty())
                fields = QString::fromStdString(FieldsText(*d, frame));
        });
    }
    QVERIFY(lines > 0);
    QCOMPARE(scanner.counts(), (FrameCounts{std::uint64_t(lines), 0, 0}));
    QCOMPARE(scanner.held(), std::size_t(0));
    QCOMPARE(fields, field);
}

void TestFraming::documentedExamples()
{
    // Every definition of docs/frame-definitions.md's Framing section reads, and the bytes its
    // last line shows on the line are one good frame of it.
    QFile in(QStringLiteral(HEXFRAME_DOCS "/frame-definitions.md"));
    QVERIFY(in.open(QIODevice::ReadOnly));
    const QString doc = QString::fromUtf8(in.readAll());
    const qsizetype from = doc.indexOf(QStringLiteral("\n## Framing\n"));
    const qsizetype to = doc.indexOf(QStringLiteral("\n## "), from + 1);
    QVERIFY(from > 0 && to > from);
    const QStringList blocks = doc.mid(from, to - from).split(QStringLiteral("```"));
    int examples = 0;
    for (qsizetype i = 1; i < blocks.size(); i += 2) {
        QVERIFY(blocks[i].startsWith(QStringLiteral("toml\n")));
        const QString text = blocks[i].mid(5);
        const auto d =
            std::make_shared<const FrameDefinition>(FrameDefinition::Parse(text.toStdString()));
        QVERIFY(d->framing);
        const QString mark = QStringLiteral("# on the line: ");
        const qsizetype at = text.indexOf(mark);
        QVERIFY2(at >= 0, qPrintable(text));
        Bytes bytes;
        for (const QString &hex :
             text.mid(at + mark.size()).section('\n', 0, 0).split(' ', Qt::SkipEmptyParts))
            bytes.push_back(std::uint8_t(hex.toUInt(nullptr, 16)));
        FrameScanner scanner(d);
        scanner.feed(bytes.data(), bytes.size(), [](std::span<const std::uint8_t>, bool) {});
        QVERIFY2(scanner.counts() == (FrameCounts{1, 0, 0}), qPrintable(text));
        ++examples;
    }
    QCOMPARE(examples, 8);
}

void TestFraming::definitionRead_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("kind");
    QTest::addColumn<double>("gapAt100us"); // µs, at 100 µs a character
    QTest::addColumn<int>("maxLength");
    QTest::newRow("silence in characters")
        << "[framing]\nkind = \"silence\"\nchars = 3.5\n"
        << int(Framing::Kind::Silence) << 350.0 << int(Framing::MaxSilenceFrame);
    QTest::newRow("silence, at least 1.75 ms")
        << "[framing]\nkind = \"silence\"\nchars = 3.5\nms = 1.75\n"
        << int(Framing::Kind::Silence) << 1750.0 << int(Framing::MaxSilenceFrame);
    QTest::newRow("delimiters, a length field")
        << "[framing]\nkind = \"delimiters\"\nend = \"0A\"\n[length]\nfield = { offset = 0 }\n"
        << int(Framing::Kind::Delimiters) << 0.0 << int(FrameDefinition::MaxLength);
    QTest::newRow("cobs, at most 64") << "[framing]\nkind = \"cobs\"\n[length]\nmax = 64\n"
                                      << int(Framing::Kind::Cobs) << 0.0 << 64;
}

void TestFraming::definitionRead()
{
    QFETCH(QString, text);
    QFETCH(int, kind);
    QFETCH(double, gapAt100us);
    QFETCH(int, maxLength);
    const FrameDefinition d = FrameDefinition::Parse("version = 1\n" + text.toStdString());
    QVERIFY(d.framing);
    QCOMPARE(int(d.framing->kind), kind);
    QCOMPARE(double(d.framing->gapAt(100)), gapAt100us);
    QCOMPARE(int(d.maxLength), maxLength);
}

void TestFraming::refused_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    QTest::newRow("no kind") << "[framing]\n"
                             << "line 2, column 1: [framing] needs a kind";
    QTest::newRow("unknown kind") << "[framing]\nkind = \"morse\"\n"
                                  << "'kind' must be one of";
    QTest::newRow("silence of nothing") << "[framing]\nkind = \"silence\"\n"
                                        << "a silence is given in character times";
    QTest::newRow("negative silence") << "[framing]\nkind = \"silence\"\nchars = -1\n"
                                      << "'chars' must be a number above 0";
    QTest::newRow("no end") << "[framing]\nkind = \"delimiters\"\nstart = \"24\"\n"
                            << "'end' is 1 to 8 bytes";
    QTest::newRow("end not hex") << "[framing]\nkind = \"delimiters\"\nend = \"\\r\\n\"\n"
                                 << "'end' must be hex bytes";
    QTest::newRow("escape of two") << "[framing]\nkind = \"delimiters\"\nend = \"03\"\n"
                                      "escape = \"10 10\"\n"
                                   << "'escape' is one byte";
    QTest::newRow("a key of another kind") << "[framing]\nkind = \"slip\"\nend = \"C0\"\n"
                                           << "unknown key 'end' in [framing]";
    QTest::newRow("silence, too long")
        << "[framing]\nkind = \"silence\"\nms = 2\n[length]\nfixed = 3000\n"
        << "a frame found by silence is at most 2048 bytes";
    QTest::newRow("no length without framing") << "[checksum]\nkind = \"xor8\"\n"
                                               << "[length] is missing";
}

void TestFraming::refused()
{
    QFETCH(QString, text);
    QFETCH(QString, message);
    try {
        FrameDefinition::Parse("version = 1\n" + text.toStdString());
        QFAIL("read");
    } catch (const DefinitionError &e) {
        QVERIFY2(QString::fromStdString(e.what()).contains(message), e.what());
    }
}

void TestFraming::kindsOfFramedFrames()
{
    // Modbus RTU by silence, with kinds: each line the link cut is one candidate, told by its
    // kinds once decoded; a candidate no kind fits is bad whatever its checksum.
    const auto definition = std::make_shared<const FrameDefinition>(FrameDefinition::Parse(R"(
version = 2
[framing]
kind = "silence"
chars = 3.5
[checksum]
kind = "crc"
crc = "CRC-16/MODBUS"
order = "little"
[[kind]]
name = "request"
match = "?? 03"
[kind.length]
fixed = 8
[[kind]]
name = "reply"
match = "?? 03"
[kind.length]
field = { offset = 2, size = 1, adjust = 2 }
max = 256
[[kind]]
name = "exception"
match = [{ offset = 1, value = 0x80, mask = 0x80 }]
[kind.length]
fixed = 5
)"));
    const Bytes request = Modbus16({0x01, 0x03, 0x00, 0x00, 0x00, 0x01});
    const Bytes reply = Modbus16({0x01, 0x03, 0x02, 0x00, 0x2A});
    const Bytes exception = Modbus16({0x01, 0x83, 0x02});
    const Bytes noKind = Modbus16({0x01, 0x2B, 0x0E, 0x01}); // a sound CRC, yet no kind
    Bytes damaged = request;
    damaged[5] ^= 0x01;
    const Bytes shortReply = Modbus16({0x01, 0x03, 0x04, 0x00, 0x2A}); // says 4 bytes, has 2
    struct Expected
    {
        Bytes line;
        bool ok;
        QString kind;
    };
    const std::vector<Expected> lines = {
        {request, true, "request"}, {reply, true, "reply"},      {exception, true, "exception"},
        {noKind, false, ""},        {damaged, false, "request"}, {shortReply, false, ""},
    };
    FrameScanner scanner(definition);
    for (const Expected &e : lines) {
        int frames = 0;
        scanner.feed(
            e.line.data(), e.line.size(), [&](std::span<const std::uint8_t> frame, bool ok) {
                ++frames;
                QCOMPARE(ok, e.ok);
                QVERIFY(Bytes(frame.begin(), frame.end()) == e.line);
                const int kind = scanner.kind();
                QCOMPARE(kind < 0
                             ? QString()
                             : QString::fromStdString(definition->kinds[std::size_t(kind)].name),
                         e.kind);
            });
        QCOMPARE(frames, 1);
    }
    QCOMPARE(scanner.counts(), (FrameCounts{3, 3, 0}));
}

QTEST_APPLESS_MAIN(TestFraming)
#include "tst_framing.moc"
