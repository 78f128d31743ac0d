// The Telnet codec of a port server's client: the decoder on what servers send (ser2net's own
// bytes among them), fed whole and in every split; the client's answers to the server's
// option negotiation, and that no peer can keep it answering; the client's encoders.

#include "serial/Telnet.h"

#include <QTest>

#include <functional>
#include <string>

using namespace hexframe::telnet;

namespace {

// Feeds byte streams written as hex to the Telnet decoder, the option negotiation and the
// encoders, and compares the results as hex text, so that a failure can be read. Decoder rows go
// through Decode, which cuts the stream at given places, and one table serves both the whole and
// the split runs. Negotiation rows go through Answer, where a decoder picks out the verbs and the
// caller's TelnetOptions replies to them; noLoop lets two such sides talk until both are silent.
// Encoders append to their output, so their tests put a byte in front and check that it stays.
std::vector<std::uint8_t> Bytes(const QByteArray &a)
{
    return {a.begin(), a.end()};
}
// Gives lower-case pairs with a space between them, the form in which expected values must be
// written.
QByteArray Hex(std::span<const std::uint8_t> bytes)
{
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()))
        .toHex(' ');
}
// QByteArray holds char, which does not convert to a span of uint8_t, hence an overload of its
// own.
QByteArray Hex(const QByteArray &a)
{
    return a.toHex(' ');
}

QString VerbName(std::uint8_t verb)
{
    switch (verb) {
    case WILL: return "WILL";
    case WONT: return "WONT";
    case DO: return "DO";
    case DONT: return "DONT";
    // A value that is no verb is shown as its number, so a wrong one can be read in the failure
    // text.
    default: return QString::number(verb);
    }
}

// A command as "DO 3@0" or "COM 1 [00 00 4b 00]@0": the COM port command less the server's
// offset, and where it came among all the data fed so far (`before` data bytes came before
// the feed that gave it).
QString Text(const Command &c, std::size_t before)
{
    // Adding `before` turns a place within one feed into a place in the whole stream. With 62 61
    // in the first piece and a complete command in the second, c.at is 0 and before is 2, giving
    // "@2", the same as when all is fed at once.
    const QString at = "@" + QString::number(c.at + before);
    if (c.kind == Command::Kind::Negotiation)
        return VerbName(c.verb) + " " + QString::number(c.option) + at;
    return "COM " + QString::number(int(c.command)) + " [" + QString::fromLatin1(Hex(c.value)) +
           "]" + at;
}

struct Decoded
{
    QByteArray data;
    QStringList commands;
};

// What one decoder gives for `in` fed in pieces that end at `ends`.
Decoded Decode(const std::vector<std::uint8_t> &in, const std::vector<std::size_t> &ends)
{
    TelnetDecoder decoder;
    std::vector<std::uint8_t> data;
    Decoded out;
    std::size_t from = 0;
    // The ends must rise and the last must be in.size(), or the tail is not fed. An end equal to
    // the one before it, or a first end of 0, feeds an empty piece.
    for (const std::size_t end : ends) {
        // Read before the feed, which appends to data; read after it, the piece's own bytes would
        // be counted twice in each place.
        const std::size_t before = data.size();
        // New for each piece, so that `before` is right for every command in it.
        std::vector<Command> commands;
        decoder.feed(std::span(in).subspan(from, end - from), data, commands);
        for (const Command &c : commands)
            out.commands << Text(c, before);
        from = end;
    }
    out.data = Hex(data);
    return out;
}

// The client's answers to every negotiation in `server`, as the bytes it would send.
QByteArray Answer(TelnetOptions &options, const QByteArray &server)
{
    // The decoder lives for this call only, so `server` must hold whole commands; what has been
    // agreed so far stays in the caller's `options`.
    TelnetDecoder decoder;
    std::vector<std::uint8_t> data;
    std::vector<Command> commands;
    decoder.feed(Bytes(server), data, commands);
    std::vector<std::uint8_t> out;
    for (const Command &c : commands)
        if (c.kind == Command::Kind::Negotiation)
            options.answer(c.verb, c.option, out);
    return Hex(out);
}

// ser2net's answer to a client's WILL 44, DO 0, WILL 0, WILL 3, DO 3, and to its baud rate
// (19200), data size, parity, stop size and control.
const QByteArray Ser2netNegotiation = QByteArray::fromHex(
    "ff fb 03 ff fd 03 ff fb 01 ff fe 01 ff fd 00 ff fb 00 ff fd 2c ff fa 2c 6b 00 ff f0 ff fd 03");
// Replies carry the client's command number plus 100: 0x65 is 101, the answer to command 1. The
// first value, 00 00 4b 00, is 0x4b00, or 19200.
const QByteArray Ser2netSettings =
    QByteArray::fromHex("ff fa 2c 65 00 00 4b 00 ff f0 ff fa 2c 66 08 ff f0 ff fa 2c 67 01 ff f0 "
                        "ff fa 2c 68 01 ff f0 ff fa 2c 69 01 ff f0");

} // namespace

// QtTest fills each test's table from the slot of the same name with _data. Every test makes its
// own decoder or options, so none depends on the order they run in.
class TestTelnet : public QObject
{
    Q_OBJECT
private slots:
    void decode_data();
    void decode();
    void anySplit_data();
    void anySplit();
    void atCountsThisFeed();
    void overlong_data();
    void overlong();
    void reset();
    void ser2netSettings();

    void start();
    void answers_data();
    void answers();
    void noLoop_data();
    void noLoop();

    void encodeData_data();
    void encodeData();
    void encodeDataDecodesBack();
    void encodeComPort_data();
    void encodeComPort();
    void baud_data();
    void baud();
    void baudOfOtherLengths();
};

void TestTelnet::decode_data()
{
    QTest::addColumn<QByteArray>("in");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QStringList>("commands");
    // The expected data is parsed and printed again, so its spacing does not matter; the command
    // texts are compared as they stand and must match Text exactly.
    const auto row = [](const char *name, const char *in, const char *data,
                        const QStringList &commands) {
        QTest::newRow(name) << QByteArray::fromHex(in) << Hex(QByteArray::fromHex(data))
                            << commands;
    };
    row("data only", "00 41 fe 0d 0a", "00 41 fe 0d 0a", {});
    row("IAC IAC is 0xFF", "41 ff ff 42", "41 ff 42", {});
    row("ser2net's line data 'back\\xff'", "62 61 63 6b ff ff", "62 61 63 6b ff", {});
    row("two escaped 0xFF in a row", "ff ff ff ff", "ff ff", {});
    // No data byte comes among these commands, so each place is 0.
    row("ser2net's negotiation", Ser2netNegotiation.toHex().constData(), "",
        {"WILL 3@0", "DO 3@0", "WILL 1@0", "DONT 1@0", "DO 0@0", "WILL 0@0", "DO 44@0",
         "COM 7 [00]@0", "DO 3@0"});
    row("ser2net's settings replies", Ser2netSettings.toHex().constData(), "",
        {"COM 1 [00 00 4b 00]@0", "COM 2 [08]@0", "COM 3 [01]@0", "COM 4 [01]@0", "COM 5 [01]@0"});
    // Two data bytes come before the COM port command, hence @2, and two more before DO 3, hence
    // @4. The closing ff ff is a data byte of 0xFF.
    row("commands among the data", "62 61 ff fa 2c 6b 80 ff f0 63 6b ff fd 03 ff ff",
        "62 61 63 6b ff", {"COM 7 [80]@2", "DO 3@4"});
    // Escaping holds inside a subnegotiation too: ff ff counts as one value byte, which leaves the
    // four bytes of a rate.
    row("a baud rate reply with an escaped 0xFF", "ff fa 2c 65 00 00 ff ff 00 ff f0", "",
        {"COM 1 [00 00 ff 00]@0"});
    // The pairs must be read from the left: ff ff is the value 0xFF, then ff f0 ends the
    // subnegotiation. Taking the first ff as plain and pairing the rest would lose the end.
    row("modem state 0xFF", "41 ff fa 2c 6b ff ff ff f0 42", "41 42", {"COM 7 [ff]@1"});
    // 0x70 is 112, and 112 less 100 is 12, the highest command number that is let through.
    row("the last command, purge", "ff fa 2c 70 03 ff f0", "", {"COM 12 [03]@0"});
    row("a signature", "ff fa 2c 64 73 65 72 ff f0", "", {"COM 0 [73 65 72]@0"});
    // A missing value still gives a command, with an empty value; it is a missing command byte
    // that drops the whole, as in a row below.
    row("a command with no value", "ff fa 2c 68 ff f0", "", {"COM 4 []@0"});
    // The byte after a verb is the option whatever it is, so this ff starts no escape and 41 is
    // data again.
    row("option 255 after a verb", "ff fb ff 41", "41", {"WILL 255@0"});
    row("NOP, DM, BRK, AYT, GA dropped", "41 ff f1 42 ff f2 ff f3 43 ff f6 ff f9 44", "41 42 43 44",
        {});
    row("a stray SE and a byte that is no command dropped", "41 ff f0 42 ff 00 43", "41 42 43", {});
    // The decoder has to follow the escapes even in what it drops: ff ff does not end the
    // subnegotiation, and the 41 after it is not data.
    row("another option's subnegotiation dropped", "41 ff fa 18 00 ff ff 41 ff f0 42", "41 42", {});
    row("COM port, no command byte", "41 ff fa 2c ff f0 42", "41 42", {});
    // Command bytes below 100 are a client's numbers; the value is dropped with them and does not
    // leak into the data.
    row("COM port, a client's command (no offset)", "41 ff fa 2c 01 00 00 4b 00 ff f0 42", "41 42",
        {});
    row("COM port, a command past the last", "41 ff fa 2c 71 00 ff f0 42", "41 42", {});
    // The command byte is escaped as well: ff ff is 255, and 255 less 100 is 155, far past 12.
    row("COM port, command 0xFF", "41 ff fa 2c ff ff 00 ff f0 42", "41 42", {});
    row("an empty subnegotiation", "41 ff fa ff f0 42", "41 42", {});
    // The ff fd inside the open subnegotiation drops it and is itself read as DO with option 3.
    // Then 42 is data, so the next, complete subnegotiation comes after two data bytes, at @2.
    row("a subnegotiation whose SE is lost, ended by a command",
        "41 ff fa 2c 6b 10 ff fd 03 42 ff fa 2c 6b 20 ff f0", "41 42", {"DO 3@1", "COM 7 [20]@2"});
}

void TestTelnet::decode()
{
    QFETCH(QByteArray, in);
    QFETCH(QByteArray, data);
    QFETCH(QStringList, commands);
    const Decoded got = Decode(Bytes(in), {std::size_t(in.size())});
    QCOMPARE(got.data, data);
    QCOMPARE(got.commands, commands);
}

void TestTelnet::anySplit_data()
{
    // Sharing the table means that a row added for decode is also run in every split.
    decode_data();
}

// The same stream in two pieces split at every byte, and byte by byte: the same data and the
// same commands at the same places.
void TestTelnet::anySplit()
{
    QFETCH(QByteArray, in);
    QFETCH(QByteArray, data);
    QFETCH(QStringList, commands);
    const std::vector<std::uint8_t> bytes = Bytes(in);
    std::vector<std::vector<std::size_t>> splits;
    // With k at 0 or at the full size one piece is empty, which tests an empty feed before and
    // after the stream.
    for (std::size_t k = 0; k <= bytes.size(); ++k)
        splits.push_back({k, bytes.size()});
    // Ends 1, 2, 3 and so on up to the size: one byte in each feed.
    std::vector<std::size_t> each;
    for (std::size_t k = 1; k <= bytes.size(); ++k)
        each.push_back(k);
    splits.push_back(each);
    for (const std::vector<std::size_t> &ends : splits) {
        const Decoded got = Decode(bytes, ends);
        const QByteArray where = ends.size() == 2
                                     ? "split after byte " + QByteArray::number(ends[0])
                                     : QByteArray("byte by byte");
        QVERIFY2(got.data == data, (where + ": data " + got.data).constData());
        QVERIFY2(got.commands == commands,
                 (where + ": commands " + got.commands.join(", ").toLatin1()).constData());
    }
}

// A command's place counts the data bytes of its own feed only, whatever `data` held before;
// a command split between feeds comes with the feed that completes it.
void TestTelnet::atCountsThisFeed()
{
    TelnetDecoder decoder;
    std::vector<std::uint8_t> data{0x99};
    std::vector<Command> commands;
    // Ends after the verb: DO is known but its option is not, so no command is given yet and
    // neither byte reaches the data.
    decoder.feed(Bytes(QByteArray::fromHex("41 42 ff fd")), data, commands);
    QCOMPARE(Hex(data), QByteArray("99 41 42"));
    QVERIFY(commands.empty());

    // The 03 completes DO before any data of this feed, so its place is 0 although data already
    // holds three bytes. After 43 comes WILL 1 at place 1, then ff ff as data, and the feed ends
    // inside a subnegotiation.
    decoder.feed(Bytes(QByteArray::fromHex("03 43 ff fb 01 ff ff ff fa 2c 6b")), data, commands);
    QCOMPARE(Hex(data), QByteArray("99 41 42 43 ff"));
    QCOMPARE(commands.size(), std::size_t(2));
    QCOMPARE(Text(commands[0], 0), QString("DO 3@0"));
    QCOMPARE(Text(commands[1], 0), QString("WILL 1@1"));

    // Emptied so that the indexes and the size below speak of the next feed alone.
    commands.clear();
    // The value's only byte and its end arrive here, so the command belongs to this feed, at 0.
    // Two data bytes then put DONT 3 at 2.
    decoder.feed(Bytes(QByteArray::fromHex("10 ff f0 44 45 ff fe 03")), data, commands);
    QCOMPARE(Hex(data), QByteArray("99 41 42 43 ff 44 45"));
    QCOMPARE(commands.size(), std::size_t(2));
    QCOMPARE(Text(commands[0], 0), QString("COM 7 [10]@0"));
    QCOMPARE(Text(commands[1], 0), QString("DONT 3@2"));
}

void TestTelnet::overlong_data()
{
    QTest::addColumn<int>("option");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("kept"); // -1: dropped
    // The limit is on the value alone: the option and command bytes do not count, so a value of
    // exactly max bytes is kept whole.
    const int max = int(TelnetDecoder::MaxSubnegotiation);
    QTest::newRow("signature, one short of the most") << int(OptionComPort) << max - 1 << max - 1;
    QTest::newRow("signature, the most") << int(OptionComPort) << max << max;
    QTest::newRow("signature, one more") << int(OptionComPort) << max + 1 << max;
    QTest::newRow("signature, 1000 bytes") << int(OptionComPort) << 1000 << max;
    // A subnegotiation of another option gives no command at any length; this row shows that a
    // long one does not disturb what follows.
    QTest::newRow("another option, 1000 bytes") << 24 << 1000 << -1;
}

// A long subnegotiation (every byte value, 0xFF escaped) is cut to MaxSubnegotiation bytes of
// its value, and the data and commands after it come through.
void TestTelnet::overlong()
{
    QFETCH(int, option);
    QFETCH(int, length);
    QFETCH(int, kept);
    std::vector<std::uint8_t> value;
    value.reserve(std::size_t(length));
    // Counts down from 255 and starts again after 0, so the very first byte is an escaped one. As
    // the expected value is cut from the unescaped bytes, an escaped pair must count as one
    // towards the limit.
    for (int i = 0; i < length; ++i)
        value.push_back(std::uint8_t(255 - i % 256));
    // The 0x41 in front is data, which puts the commands at place 1. Command byte 100 is the
    // signature, number 0, whose value can have any length.
    std::vector<std::uint8_t> in{0x41, IAC, SB, std::uint8_t(option), 100};
    EncodeData(value, in);
    // The end of the subnegotiation, then a command and a data byte, which come out right only if
    // the decoder has left the subnegotiation after the cut.
    for (const std::uint8_t b : {IAC, SE, IAC, DO, std::uint8_t(3), std::uint8_t(0x42)})
        in.push_back(b);

    QStringList commands;
    if (kept >= 0) {
        const std::vector<std::uint8_t> cut(value.begin(), value.begin() + kept);
        commands << "COM 0 [" + QString::fromLatin1(Hex(cut)) + "]@1";
    }
    commands << "DO 3@1";
    std::vector<std::size_t> each;
    for (std::size_t k = 1; k <= in.size(); ++k)
        each.push_back(k);
    // Once whole and once byte by byte, as the cut must not depend on how the bytes arrive.
    for (const std::vector<std::size_t> &ends : {std::vector<std::size_t>{in.size()}, each}) {
        const Decoded got = Decode(in, ends);
        QCOMPARE(got.data, QByteArray("41 42"));
        QCOMPARE(got.commands, commands);
    }
}

// After a reset, what was left half-way (here a subnegotiation) is forgotten.
void TestTelnet::reset()
{
    TelnetDecoder decoder;
    std::vector<std::uint8_t> data;
    std::vector<Command> commands;
    decoder.feed(Bytes(QByteArray::fromHex("ff fa 2c 6b")), data, commands);
    decoder.reset();
    // Without the first reset 41 would be the value of an open command 7 and ff f0 would complete
    // it. After the reset 41 is data and ff f0 a stray end, which is dropped. The last ff leaves
    // an escape open for the second reset.
    decoder.feed(Bytes(QByteArray::fromHex("41 ff f0 42 ff")), data, commands);
    decoder.reset();
    // With the escape forgotten, fd 03 are two data bytes and not DO 3.
    decoder.feed(Bytes(QByteArray::fromHex("fd 03")), data, commands);
    QCOMPARE(Hex(data), QByteArray("41 42 fd 03"));
    QVERIFY(commands.empty());
}

// ser2net's replies to the settings, read with the option's names for their values.
void TestTelnet::ser2netSettings()
{
    TelnetDecoder decoder;
    std::vector<std::uint8_t> data;
    std::vector<Command> c;
    decoder.feed(Bytes(Ser2netSettings), data, c);
    // A failed QCOMPARE returns from the test, so the elements below are read only when there are
    // five.
    QCOMPARE(c.size(), std::size_t(5));
    QCOMPARE(c[0].command, ComCommand::SetBaudRate);
    QCOMPARE(BaudOf(c[0].value), std::uint32_t(19200));
    QCOMPARE(c[1].command, ComCommand::SetDataSize);
    QCOMPARE(c[1].value, std::vector<std::uint8_t>{8});
    QCOMPARE(c[2].command, ComCommand::SetParity);
    QCOMPARE(c[2].value, std::vector<std::uint8_t>{parity::None});
    QCOMPARE(c[3].command, ComCommand::SetStopSize);
    QCOMPARE(c[3].value, std::vector<std::uint8_t>{stopsize::One});
    QCOMPARE(c[4].command, ComCommand::SetControl);
    QCOMPARE(c[4].value, std::vector<std::uint8_t>{control::FlowNone});
}

void TestTelnet::start()
{
    TelnetOptions options;
    // In order: WILL 44, WILL 0, DO 0, WILL 3, DO 3. COM-PORT is offered for the client's side
    // only, the other two options for both sides.
    QCOMPARE(Hex(options.start()), QByteArray("ff fb 2c ff fb 00 ff fd 00 ff fb 03 ff fd 03"));
    // Until the server answers, COM-PORT is neither accepted nor refused; the tables below call
    // this state "unknown".
    QVERIFY(!options.comPortAccepted());
    QVERIFY(!options.comPortRefused());
}

void TestTelnet::answers_data()
{
    QTest::addColumn<bool>("started");
    QTest::addColumn<QByteArray>("server");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("comPort");
    const auto row = [](const char *name, bool started, const char *server, const char *reply,
                        const char *comPort) {
        QTest::newRow(name) << started << QByteArray::fromHex(server)
                            << Hex(QByteArray::fromHex(reply)) << QString(comPort);
    };
    // WILL ECHO is the one request that needs a reply. The verbs for 0, 3 and 44 confirm what the
    // start asked for, DONT ECHO asks for what is already so, and the second DO 3 changes nothing.
    row("ser2net's answer to the start", true, Ser2netNegotiation.toHex().constData(), "ff fe 01",
        "accepted");
    // COM-PORT: the client's own side only.
    row("DO COM-PORT asked for", true, "ff fd 2c", "", "accepted");
    // An answer to the client's own WILL, so it is not answered again; it only settles the state.
    row("DONT COM-PORT asked for", true, "ff fe 2c", "", "refused");
    // The client did not offer the option here, so DO is a request and WILL is its confirmation.
    // In the next row the second DO finds the option on and gets no reply.
    row("DO COM-PORT unasked", false, "ff fd 2c", "ff fb 2c", "accepted");
    row("DO COM-PORT twice", false, "ff fd 2c ff fd 2c", "ff fb 2c", "accepted");
    // Turning off an option that is on must be confirmed, once, with WONT, and the state goes from
    // accepted to refused.
    row("DONT COM-PORT after DO", true, "ff fd 2c ff fe 2c", "ff fc 2c", "refused");
    row("DONT COM-PORT never on", false, "ff fe 2c", "", "refused");
    // WILL speaks of the server's side, which is refused, while the client's own offer stays open:
    // the state is still unknown.
    row("WILL COM-PORT refused", true, "ff fb 2c", "ff fe 2c", "unknown");
    // BINARY and SGA: both sides.
    row("WILL and DO BINARY asked for", true, "ff fb 00 ff fd 00", "", "unknown");
    // The two directions are kept apart: WILL is answered with DO, and DO with WILL.
    row("WILL and DO BINARY unasked", false, "ff fb 00 ff fd 00", "ff fd 00 ff fb 00", "unknown");
    row("WONT and DONT BINARY asked for", true, "ff fc 00 ff fe 00", "", "unknown");
    row("WONT BINARY after WILL", true, "ff fb 00 ff fc 00", "ff fe 00", "unknown");
    row("DONT SGA after DO", true, "ff fd 03 ff fe 03", "ff fc 03", "unknown");
    row("WONT and DONT SGA, never on", false, "ff fc 03 ff fe 03", "", "unknown");
    // The first DO only confirms the start's WILL. DONT then turns the option off and is answered
    // with WONT, and the second DO is a new request, answered with WILL.
    row("SGA off and on again", true, "ff fd 03 ff fe 03 ff fd 03", "ff fc 03 ff fb 03", "unknown");
    row("WILL and DO SGA, twice each", false, "ff fb 03 ff fb 03 ff fd 03 ff fd 03",
        "ff fd 03 ff fb 03", "unknown");
    row("WONT BINARY twice after WILL", true, "ff fb 00 ff fc 00 ff fc 00", "ff fe 00", "unknown");
    // ECHO and an option the client does not know: refused, each request (a server only asks
    // again after a refusal if it wants it again); turning them off is already so.
    row("WILL ECHO", true, "ff fb 01", "ff fe 01", "unknown");
    row("DO ECHO", true, "ff fd 01", "ff fc 01", "unknown");
    row("WONT and DONT ECHO", true, "ff fc 01 ff fe 01", "", "unknown");
    row("WILL and DO an unknown option", true, "ff fb 18 ff fd 18", "ff fe 18 ff fc 18", "unknown");
    row("WONT and DONT an unknown option", true, "ff fc 18 ff fe 18", "", "unknown");
    row("WILL ECHO asked again", true, "ff fb 01 ff fb 01", "ff fe 01 ff fe 01", "unknown");
}

void TestTelnet::answers()
{
    QFETCH(bool, started);
    QFETCH(QByteArray, server);
    QFETCH(QByteArray, reply);
    QFETCH(QString, comPort);
    TelnetOptions options;
    if (started)
        options.start();
    QCOMPARE(Answer(options, server), reply);
    QCOMPARE(options.comPortAccepted(), comPort == "accepted");
    QCOMPARE(options.comPortRefused(), comPort == "refused");
}

namespace {
enum class Peer
{
    Client,   // another TelnetOptions, started too
    Mirror,   // sends back every negotiation it gets
    Agreeing, // answers every negotiation with its agreement, confirmations included, and asks
              // for ECHO and terminal type
};
} // namespace
// Lets QtTest hold a Peer in a data column and fetch it again.
Q_DECLARE_METATYPE(Peer)

void TestTelnet::noLoop_data()
{
    QTest::addColumn<Peer>("peer");
    QTest::addColumn<QByteArray>("replies");
    QTest::addColumn<QString>("comPort");
    // Both sides offer COM-PORT. Each takes the other's WILL 44 as a request and refuses it with
    // DONT 44, so both offers end refused. Their verbs for 0 and 3 cross and serve as each other's
    // confirmations.
    QTest::newRow("another client") << Peer::Client << QByteArray("ff fe 2c") << "refused";
    // The client's own WILL 44 comes back and is refused with DONT 44. That comes back as well, is
    // taken as the server's refusal, and needs no reply.
    QTest::newRow("a mirror") << Peer::Mirror << QByteArray("ff fe 2c") << "refused";
    // The two replies refuse what the peer asks for itself, WILL 1 and DO 24. It confirms both
    // refusals, which the client must leave unanswered, and its DO 44 accepts the client's offer.
    QTest::newRow("a peer agreeing to everything")
        << Peer::Agreeing << QByteArray("ff fe 01 ff fc 18") << "accepted";
}

// The client and a peer answer each other until neither has anything to send: that ends, with
// the client's replies (after its start) as given.
void TestTelnet::noLoop()
{
    QFETCH(Peer, peer);
    QFETCH(QByteArray, replies);
    QFETCH(QString, comPort);
    TelnetOptions client;
    TelnetOptions other;
    std::function<void(std::uint8_t, std::uint8_t, std::vector<std::uint8_t> &)> answer;
    std::vector<std::uint8_t> toClient;
    switch (peer) {
    case Peer::Client:
        answer = [&other](std::uint8_t verb, std::uint8_t option, std::vector<std::uint8_t> &out) {
            other.answer(verb, option, out);
        };
        toClient = other.start();
        break;
    case Peer::Mirror:
        answer = [](std::uint8_t verb, std::uint8_t option, std::vector<std::uint8_t> &out) {
            out.insert(out.end(), {IAC, verb, option});
        };
        // A mirror says nothing first, so toClient stays empty until the client's start has
        // reached it.
        break;
    case Peer::Agreeing:
        answer = [](std::uint8_t verb, std::uint8_t option, std::vector<std::uint8_t> &out) {
            const std::uint8_t agreed = verb == WILL   ? DO
                                        : verb == DO   ? WILL
                                        : verb == WONT ? DONT
                                                       : WONT;
            out.insert(out.end(), {IAC, agreed, option});
        };
        toClient = Bytes(QByteArray::fromHex("ff fb 01 ff fd 18"));
        break;
    }

    std::vector<std::uint8_t> toPeer = client.start();
    // Starts empty and leaves out the client's opening requests, so it holds replies alone.
    std::vector<std::uint8_t> sent;
    // One decoder for each direction, kept over all the rounds as on a real connection.
    TelnetDecoder clientDecoder;
    TelnetDecoder peerDecoder;
    const auto deliver = [](TelnetDecoder &decoder, const std::vector<std::uint8_t> &in,
                            const auto &respond) {
        std::vector<std::uint8_t> data;
        std::vector<Command> commands;
        decoder.feed(in, data, commands);
        std::vector<std::uint8_t> out;
        for (const Command &c : commands)
            if (c.kind == Command::Kind::Negotiation)
                respond(c.verb, c.option, out);
        return out;
    };
    // The limit turns an endless exchange into a failure instead of a hang.
    for (int round = 0; round < 20 && (!toPeer.empty() || !toClient.empty()); ++round) {
        // Both sides answer what the other sent in the round before. The peer's answer is
        // therefore held in fromPeer until the client has read the old toClient, and toPeer is
        // replaced only once the peer has read it.
        std::vector<std::uint8_t> fromPeer = deliver(peerDecoder, toPeer, answer);
        toPeer = deliver(
            clientDecoder, toClient,
            [&client](std::uint8_t verb, std::uint8_t option, std::vector<std::uint8_t> &out) {
                client.answer(verb, option, out);
            });
        sent.insert(sent.end(), toPeer.begin(), toPeer.end());
        toClient = std::move(fromPeer);
    }
    // Tells an exchange that ended by itself from one that was stopped by the limit.
    QVERIFY2(toPeer.empty() && toClient.empty(), "still answering after 20 rounds");
    QCOMPARE(Hex(sent), replies);
    QCOMPARE(client.comPortAccepted(), comPort == "accepted");
    QCOMPARE(client.comPortRefused(), comPort == "refused");
}

void TestTelnet::encodeData_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("encoded");
    QTest::newRow("nothing") << QByteArray() << QByteArray();
    // Only 0xFF is escaped: f0 has a meaning in Telnet only after an IAC, so alone it passes
    // unchanged.
    QTest::newRow("no 0xFF") << QByteArray::fromHex("00 41 fe f0") << QByteArray("00 41 fe f0");
    QTest::newRow("0xFF") << QByteArray::fromHex("ff") << QByteArray("ff ff");
    QTest::newRow("0xFF twice, among others")
        << QByteArray::fromHex("62 ff ff 00") << QByteArray("62 ff ff ff ff 00");
}

// Appended: what `out` held stays in front.
void TestTelnet::encodeData()
{
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, encoded);
    std::vector<std::uint8_t> out{0x99};
    EncodeData(Bytes(data), out);
    // Skips the byte put in front, which is checked by itself on the next line.
    QCOMPARE(Hex(std::span(out).subspan(1)), encoded);
    QCOMPARE(out.front(), std::uint8_t(0x99));
}

// Every byte value, and the ones Telnet gives a meaning to in a row, encoded and decoded are
// the same bytes.
void TestTelnet::encodeDataDecodesBack()
{
    std::vector<std::uint8_t> data;
    data.reserve(256 + 8);
    for (int b = 0; b < 256; ++b)
        data.push_back(std::uint8_t(b));
    // In data these look like commands, such as IAC SE; encoded, that pair becomes ff ff f0 and
    // decodes to two data bytes. The last IAC has nothing after it, so it also shows that an 0xFF
    // at the end is doubled.
    for (const std::uint8_t b : {IAC, IAC, SB, IAC, SE, IAC, WILL, IAC})
        data.push_back(b);
    std::vector<std::uint8_t> encoded;
    EncodeData(data, encoded);
    TelnetDecoder decoder;
    std::vector<std::uint8_t> decoded;
    std::vector<Command> commands;
    decoder.feed(encoded, decoded, commands);
    QCOMPARE(Hex(decoded), Hex(data));
    QVERIFY(commands.empty());
}

void TestTelnet::encodeComPort_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("encoded");
    // A client sends the command number as it is, 01 here, while the server's reply to it carries
    // 65, which is 100 more.
    QTest::newRow("baud rate 19200")
        << int(ComCommand::SetBaudRate) << QByteArray::fromHex("00 00 4b 00")
        << QByteArray("ff fa 2c 01 00 00 4b 00 ff f0");
    QTest::newRow("baud rate with a 0xFF byte")
        << int(ComCommand::SetBaudRate) << QByteArray::fromHex("00 00 ff 00")
        << QByteArray("ff fa 2c 01 00 00 ff ff 00 ff f0");
    QTest::newRow("DTR on") << int(ComCommand::SetControl) << QByteArray(1, char(control::DtrOn))
                            << QByteArray("ff fa 2c 05 08 ff f0");
    // The value 0xFF is doubled and the closing ff f0 follows, which makes three ff in a row.
    // Command 0b is 11.
    QTest::newRow("modem state mask, every bit")
        << int(ComCommand::SetModemStateMask) << QByteArray::fromHex("ff")
        << QByteArray("ff fa 2c 0b ff ff ff f0");
    QTest::newRow("purge both") << int(ComCommand::PurgeData) << QByteArray(1, char(purge::Both))
                                << QByteArray("ff fa 2c 0c 03 ff f0");
    // With no value, only the command byte stands between the header and the end.
    QTest::newRow("signature asked for")
        << int(ComCommand::Signature) << QByteArray() << QByteArray("ff fa 2c 00 ff f0");
}

void TestTelnet::encodeComPort()
{
    QFETCH(int, command);
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, encoded);
    std::vector<std::uint8_t> out{0x41};
    EncodeComPort(ComCommand(command), Bytes(value), out);
    QCOMPARE(Hex(std::span(out).subspan(1)), encoded);
    QCOMPARE(out.front(), std::uint8_t(0x41));
}

void TestTelnet::baud_data()
{
    QTest::addColumn<quint32>("baud");
    QTest::addColumn<QByteArray>("value");
    QTest::newRow("19200, as ser2net replied") << quint32(19200) << QByteArray("00 00 4b 00");
    QTest::newRow("115200") << quint32(115200) << QByteArray("00 01 c2 00");
    // 65280 is 0xFF00. The 0xFF stands once here, because BaudValue gives the plain value and the
    // doubling is left to EncodeComPort.
    QTest::newRow("65280, a 0xFF byte") << quint32(65280) << QByteArray("00 00 ff 00");
    QTest::newRow("4000000") << quint32(4000000) << QByteArray("00 3d 09 00");
    QTest::newRow("0, asking the current rate") << quint32(0) << QByteArray("00 00 00 00");
    QTest::newRow("the most") << quint32(0xFFFFFFFF) << QByteArray("ff ff ff ff");
    // Four different bytes show any mistake in their order, which goes from the highest to the
    // lowest.
    QTest::newRow("every byte its own") << quint32(0x01020304) << QByteArray("01 02 03 04");
}

void TestTelnet::baud()
{
    QFETCH(quint32, baud);
    QFETCH(QByteArray, value);
    const std::array<std::uint8_t, 4> bytes = BaudValue(baud);
    QCOMPARE(Hex(bytes), value);
    QCOMPARE(BaudOf(bytes), baud);
}

void TestTelnet::baudOfOtherLengths()
{
    // Only a value of exactly four bytes is read as a rate. All five bytes, the first three, or
    // none give 0, while the first four, 00 00 4b 00, give 19200.
    const std::vector<std::uint8_t> five{0, 0, 0x4b, 0, 0};
    QCOMPARE(BaudOf(std::span(five)), std::uint32_t(0));
    QCOMPARE(BaudOf(std::span(five).first(3)), std::uint32_t(0));
    QCOMPARE(BaudOf({}), std::uint32_t(0));
    QCOMPARE(BaudOf(std::span(five).first(4)), std::uint32_t(19200));
}

// Runs without an application object, as nothing here needs an event loop or a window.
QTEST_APPLESS_MAIN(TestTelnet)
#include "tst_telnet.moc"
