#pragma once
// What the readers of hexframe's text files (rules, frame definitions, sequences, send lists)
// share: where a fault is, as the operator reads it, and the characters of their lines.

#include "frame/HexByteText.h"

#include <string>

namespace hexframe {

// "line 7, column 9" (1-based), or "line 7" when the column is 0: the line as a whole.
inline std::string PlaceText(int line, int column)
{
    std::string place = "line " + std::to_string(line);
    if (column > 0)
        place += ", column " + std::to_string(column);
    return place;
}

// A space or a tab: what separates the words of a line.
constexpr bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// The value of a hex digit of either case; -1 for any other character.
constexpr int HexCharValue(char c)
{
    return HexDigitValue(AsciiUpper(char16_t(static_cast<unsigned char>(c))));
}

} // namespace hexframe
