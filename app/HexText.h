#pragma once
// The window's texts as the frame unit reads and writes them: a QString as UTF-16 characters,
// and a byte as its two hex digits.

#include "frame/HexByteText.h"

#include <QString>

#include <cstdint>
#include <span>
#include <string_view>

namespace hexframe {

inline std::u16string_view View(const QString &text)
{
    return {reinterpret_cast<const char16_t *>(text.utf16()), std::size_t(text.size())};
}

inline QString HexText(std::uint8_t b)
{
    QString text(qsizetype(HexBytesLength(1, HexSpacing::None)), Qt::Uninitialized);
    WriteHexBytes(std::span(&b, 1), HexSpacing::None, text.data());
    return text;
}

// Bytes as hex digits, spaced as asked, with no space after the last.
inline QString HexText(std::span<const std::uint8_t> bytes, HexSpacing spacing = HexSpacing::After)
{
    QString text(qsizetype(HexBytesLength(bytes.size(), spacing)), Qt::Uninitialized);
    WriteHexBytes(bytes, spacing, text.data());
    return text.trimmed();
}

} // namespace hexframe
