/*
 * Keeps out-of-range property values from being stored, since each setter throws before it
 * assigns, and dates a byte of taken input by the read that brought it.
 */
#include "serial/ControlValues.h"

#include "serial/IMSComm.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>

namespace hexframe {

void ControlValues::setInputLen(std::int16_t length)
{
    if (length < 0)
        throw std::invalid_argument("InputLen cannot be negative");
    m_inputLen = length;
}

void ControlValues::setRThreshold(std::int16_t threshold)
{
    if (threshold < 0)
        throw std::invalid_argument("RThreshold cannot be negative");
    m_rThreshold = threshold;
}

void ControlValues::setSThreshold(std::int16_t threshold)
{
    if (threshold < 0)
        throw std::invalid_argument("SThreshold cannot be negative");
    m_sThreshold = threshold;
}

void ControlValues::setInputMode(std::int32_t mode)
{
    if (mode != 0 && mode != comInputModeBinary)
        throw std::invalid_argument("InputMode must be 0 (text) or 1 (binary)");
    m_inputMode = mode;
}

Micros ReadTimes::at(std::size_t offset) const
{
    // The search relies on offsets in ascending order. It finds the first read that begins beyond
    // the byte, so the one before it brought the byte: with reads at 0 and 8, offset 7 gets the
    // first time and 8 the second.
    const auto read = std::upper_bound(m_taken.begin(), m_taken.end(), offset,
                                       [](std::size_t at, const Read &r) { return at < r.offset; });
    return read == m_taken.begin() ? Now() : std::prev(read)->time;
}

} // namespace hexframe
