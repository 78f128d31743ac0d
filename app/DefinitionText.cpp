/*
 * Turns a FrameDefinition into lines of text. DefinitionSummary goes through the header, length,
 * framing, checksum and fields in that order, and leaves the wording of the parts to small helpers
 * that keep no state. PlaceText is shared by the length, checksum and field lines, so a position
 * in the frame reads the same in each of them. Details that would tell the operator nothing, such
 * as the byte order of a single byte or a scale of 1, are left out.
 */
#include "app/DefinitionText.h"

#include "app/HexText.h"

#include <cstdint>

namespace hexframe {

namespace {

// Expects a positive number. The last two digits are looked at first because 11, 12 and 13 take
// "th" whatever their last digit: 22 gives "22nd", but 112 leaves 12 and gives "112th".
QString Ordinal(int n)
{
    const int tens = n % 100;
    const char *suffix = "th";
    if (tens < 11 || tens > 13) {
        switch (n % 10) {
        case 1: suffix = "st"; break;
        case 2: suffix = "nd"; break;
        case 3: suffix = "rd"; break;
        default: break;
        }
    }
    return QString::number(n) + QLatin1String(suffix);
}

QString OrderText(ByteOrder order)
{
    return order == ByteOrder::Big ? QStringLiteral("big-endian") : QStringLiteral("little-endian");
}

// Ten significant digits without trailing zeros, so a scale of 0.1 reads "0.1"; very large or
// small values go over to exponent form.
QString Number(double value)
{
    return QString::number(value, 'g', 10);
}

// The width is in bits and is rounded up to whole hex digits: 7 at width 8 gives "0x07", and a
// width of 5 still gets two digits. The prefix is added after toUpper() so that its x stays lower
// case.
QString Hex32(std::uint32_t value, int width)
{
    return QStringLiteral("0x") +
           QString::number(value, 16).toUpper().rightJustified((width + 3) / 4, QLatin1Char('0'));
}

QString ChecksumName(const ChecksumAlgorithm &checksum)
{
    switch (checksum.kind()) {
    case ChecksumKind::None: return QStringLiteral("none");
    case ChecksumKind::Sum8: return QStringLiteral("8-bit sum");
    case ChecksumKind::Sum16: return QStringLiteral("16-bit sum");
    case ChecksumKind::Sum8Negated: return QStringLiteral("8-bit sum, negated");
    case ChecksumKind::Xor8: return QStringLiteral("8-bit XOR");
    case ChecksumKind::Xor8Hex: return QStringLiteral("8-bit XOR, as two hex digits");
    case ChecksumKind::LrcHex: return QStringLiteral("LRC of hex text, as two hex digits");
    // The one kind that needs more than a fixed text: it leaves the switch for the lookup below.
    case ChecksumKind::Crc: break;
    }
    const CrcParameters &crc = checksum.crc();
    // The name comes from comparing parameters, so a definition that spells out a catalogued CRC
    // number by number is still shown by its name. Where two entries are equal, the first one
    // wins.
    for (const NamedCrc &named : CrcCatalogue())
        if (named.parameters == crc)
            return QString::fromUtf8(named.name.data(), qsizetype(named.name.size()));
    return QStringLiteral("CRC-%1 (poly %2, init %3, refin %4, refout %5, xorout %6)")
        .arg(crc.width)
        .arg(Hex32(crc.poly, crc.width), Hex32(crc.init, crc.width),
             crc.refin ? QStringLiteral("true") : QStringLiteral("false"),
             crc.refout ? QStringLiteral("true") : QStringLiteral("false"),
             Hex32(crc.xorout, crc.width));
}

QString TypeText(const Field &field)
{
    switch (field.type) {
    case Field::Type::U8: return QStringLiteral("u8");
    case Field::Type::I8: return QStringLiteral("i8");
    case Field::Type::U16: return QStringLiteral("u16");
    case Field::Type::I16: return QStringLiteral("i16");
    case Field::Type::U32: return QStringLiteral("u32");
    case Field::Type::I32: return QStringLiteral("i32");
    case Field::Type::F32: return QStringLiteral("f32");
    case Field::Type::Bits:
        // The last bit is included, hence the - 1: bitFrom 4 with bitCount 3 reads "bits 4 to 6".
        return field.bitCount == 1 ? QStringLiteral("bit %1").arg(field.bitFrom)
                                   : QStringLiteral("bits %1 to %2")
                                         .arg(field.bitFrom)
                                         .arg(field.bitFrom + field.bitCount - 1);
    }
    return {};
}

// Builds one indented line by appending what applies, for example "  temp: i16 at byte 4
// big-endian, × 0.1, − 40" for a scale of 0.1 and an add of -40. The scale stands before the add.
QString FieldText(const Field &field)
{
    // The three texts go in with a single arg() call, so a "%2" inside a field's name is not taken
    // for a placeholder.
    QString text =
        QStringLiteral("  %1: %2 at %3")
            .arg(QString::fromStdString(field.name), TypeText(field), PlaceText(field.offset));
    if (field.size() > 1)
        text += QLatin1Char(' ') + OrderText(field.order);
    if (field.scale != 1)
        text += QStringLiteral(", × %1").arg(Number(field.scale));
    // The sign is written as part of the text, so a negative add is negated before it is
    // formatted; otherwise the minus would appear twice.
    if (field.add != 0)
        text += field.add > 0 ? QStringLiteral(", + %1").arg(Number(field.add))
                              : QStringLiteral(", − %1").arg(Number(-field.add));
    if (!field.unit.empty())
        text += QStringLiteral(", in ") + QString::fromStdString(field.unit);
    if (!field.names.empty()) {
        QStringList names;
        // The name is filled in last, so a percent sign in it cannot disturb the raw value's
        // place.
        for (const auto &[raw, name] : field.names)
            names << QStringLiteral("%1 = %2").arg(raw).arg(QString::fromStdString(name));
        text += QStringLiteral(" (") + names.join(QStringLiteral(", ")) + QLatin1Char(')');
    }
    return text;
}

} // namespace

QString DefinitionTitle(const FrameDefinition &definition)
{
    return definition.name.empty() ? QStringLiteral("unnamed frame definition")
                                   : QString::fromStdString(definition.name);
}

QString PlaceText(int place)
{
    // Places from 0 count from the start of the frame, negative ones from its end. -1 is handled
    // on its own, since Ordinal would make it "the 1st last byte"; -3 gives "the 3rd last byte".
    if (place >= 0)
        return QStringLiteral("byte %1").arg(place);
    if (place == -1)
        return QStringLiteral("the last byte");
    return QStringLiteral("the %1 last byte").arg(Ordinal(-place));
}

QStringList DefinitionSummary(const FrameDefinition &d)
{
    QStringList lines;
    lines << (d.header.empty()
                  ? QStringLiteral("Header: none (frames are found by their checksum alone)")
                  : QStringLiteral("Header: ") + HexText(d.header));

    // The first case that applies gives the length line: a length field goes before kinds, and
    // kinds before a fixed length. A fixedLength of 0 counts as not set and falls through to the
    // last case.
    if (d.lengthField) {
        const LengthField &f = *d.lengthField;
        QString length = QStringLiteral("Length: read from %1").arg(PlaceText(f.offset));
        if (f.size > 1)
            length += QStringLiteral(" (%1 bytes, %2)").arg(f.size).arg(OrderText(f.order));
        length += f.countsWhole ? QStringLiteral(", the whole frame's length")
                                : QStringLiteral(", the bytes that follow it");
        // With a one-byte field at offset 2, an adjust of 2 and a maxLength of 64, the line reads
        // "Length: read from byte 2, the bytes that follow it + 2; at most 64 bytes".
        if (f.adjust != 0)
            length += f.adjust > 0 ? QStringLiteral(" + %1").arg(f.adjust)
                                   : QStringLiteral(" − %1").arg(-f.adjust);
        length += QStringLiteral("; at most %1 bytes").arg(d.maxLength);
        lines << length;
    } else if (!d.kinds.empty()) {
        // Each kind has its own.
        QStringList names;
        for (const FrameKind &kind : d.kinds)
            names << QString::fromStdString(kind.name);
        lines << QStringLiteral("Length: by kind, %1 to %2 bytes")
                     .arg(d.minimumLength())
                     .arg(d.maxLength);
        lines << QStringLiteral("Kinds (%1): %2").arg(d.kinds.size()).arg(names.join(", "));
    } else if (d.fixedLength) {
        lines << QStringLiteral("Length: %1 bytes").arg(d.fixedLength);
    } else {
        lines
            << QStringLiteral("Length: as the framing ends it; at most %1 bytes").arg(d.maxLength);
    }
    if (d.framing) {
        const std::string_view kind = FramingName(d.framing->kind);
        // The name is a string_view, which need not end in a null character, so its size is passed
        // along.
        lines << QStringLiteral("Framing: %1 (the places count the decoded bytes)")
                     .arg(QString::fromLatin1(kind.data(), qsizetype(kind.size())));
    }

    const std::size_t size = d.checksum.size();
    if (size == 0) {
        lines << QStringLiteral("Checksum: none (every frame of the right length is good)");
    } else {
        QString sum = QStringLiteral("Checksum: ") + ChecksumName(d.checksum);
        // A two-byte sum from 2 to -3, standing at -2, reads "of byte 2 to the 3rd last byte, in 2
        // bytes from the 2nd last byte", followed by its byte order.
        sum += QStringLiteral(" of %1 to %2, ")
                   .arg(PlaceText(d.checksumFrom), PlaceText(d.checksumTo));
        if (size == 1)
            sum += QStringLiteral("in ") + PlaceText(d.checksumAt);
        else
            sum += QStringLiteral("in %1 bytes from %2, %3")
                       .arg(size)
                       .arg(PlaceText(d.checksumAt), OrderText(d.checksumOrder));
        lines << sum;
    }

    if (d.fields.empty()) {
        lines << QStringLiteral("Fields: none");
    } else {
        lines << QStringLiteral("Fields:");
        for (const Field &field : d.fields)
            lines << FieldText(field);
    }
    return lines;
}

} // namespace hexframe
