#pragma once
// What every control keeps (through CommControl): the properties that only hold a value,
// validated as the control validates them, and when the reads that brought the input returned.

#include "clock/Clock.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace hexframe {

class ControlValues
{
public:
    std::int16_t inputLen() const { return m_inputLen; }
    void setInputLen(std::int16_t length); // a negative value throws std::invalid_argument
    std::int16_t rThreshold() const { return m_rThreshold; }
    void setRThreshold(std::int16_t threshold);
    std::int16_t sThreshold() const { return m_sThreshold; }
    void setSThreshold(std::int16_t threshold);
    std::int32_t inputMode() const { return m_inputMode; }
    void setInputMode(std::int32_t mode); // 0 (text) or 1 (binary)

private:
    std::int16_t m_inputLen = 0;
    std::int16_t m_rThreshold = 0;
    std::int16_t m_sThreshold = 0;
    std::int32_t m_inputMode = 0;
};

// Where each read that brought bytes began in the input buffer and when it returned; and the
// same for what Input() last returned.
class ReadTimes
{
public:
    void arrived(std::size_t offset, Micros time) { m_in.push_back({offset, time}); }
    // The input buffer was emptied.
    void clear() { m_in.clear(); }
    // Input() took the input buffer.
    void taken()
    {
        m_taken.swap(m_in);
        m_in.clear();
    }
    void reset()
    {
        m_in.clear();
        m_taken.clear();
    }
    // When the read returned that brought byte `offset` of what Input() last returned; now
    // for a byte no read is known to have brought.
    Micros at(std::size_t offset) const;

private:
    struct Read
    {
        std::size_t offset;
        Micros time;
    };
    std::vector<Read> m_in;
    std::vector<Read> m_taken;
};

} // namespace hexframe
