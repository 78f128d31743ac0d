/*
 * Times each reply from the latest send and counts it in a histogram of fixed size. received()
 * passes its measured time to add(), which picks the bucket through bucketOf(). percentile() walks
 * the counts upwards and turns the bucket it stops in back into a time with bucketMiddle().
 */
#include "log/ReplyTimes.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace hexframe {

void ReplyTimes::sent(Micros time)
{
    // A second send before a reply restarts the wait; the first one is never counted.
    m_waitingSince = time;
}

void ReplyTimes::received(Micros time)
{
    if (!m_waitingSince || time < *m_waitingSince)
        return;
    const Micros reply = time - *m_waitingSince;
    m_waitingSince.reset();
    add(reply);
}

void ReplyTimes::add(Micros reply)
{
    reply = std::max<Micros>(reply, 0);
    ++m_count;
    m_last = reply;
    m_max = std::max(m_max, reply);
    ++m_buckets[bucketOf(std::uint64_t(reply))];
}

void ReplyTimes::reset()
{
    m_waitingSince.reset();
    m_count = 0;
    m_last = 0;
    m_max = 0;
    std::fill(m_buckets.begin(), m_buckets.end(), 0);
}

// Values below 2^SubBits have a bucket each; above, each power of two is cut into 2^SubBits
// buckets of equal width.
std::size_t ReplyTimes::bucketOf(std::uint64_t micros)
{
    if (micros < (std::uint64_t(1) << SubBits))
        return std::size_t(micros);
    // For 3000 the bit width is 12, so octave is 2, sub is 1500 & 1023 = 476 and the bucket 2524;
    // bucketMiddle() gives 3001 for it.
    const int octave = int(std::bit_width(micros)) - SubBits; // 1 for [2^SubBits, 2^(SubBits+1))
    const std::uint64_t sub = (micros >> (octave - 1)) & ((std::uint64_t(1) << SubBits) - 1);
    return (std::size_t(octave) << SubBits) + std::size_t(sub);
}

std::uint64_t ReplyTimes::bucketMiddle(std::size_t bucket)
{
    const std::size_t octave = bucket >> SubBits;
    const std::uint64_t sub = bucket & ((std::size_t(1) << SubBits) - 1);
    if (octave == 0)
        return sub;
    const std::uint64_t low = ((std::uint64_t(1) << SubBits) + sub) << (octave - 1);
    return low + ((std::uint64_t(1) << (octave - 1)) >> 1);
}

Micros ReplyTimes::percentile(double share) const
{
    if (m_count == 0)
        return 0;
    // The value with ceil(share * count) - 1 replies below it (the lower median at 0.5).
    if (share >= 1.0)
        return m_max; // kept exactly
    share = std::max(share, 0.0);
    const auto rank = std::uint64_t(std::ceil(share * double(m_count)));
    // With 4 replies at 0.5, rank is 2 and wanted 1: the walk stops at the second smallest.
    const std::uint64_t wanted = rank == 0 ? 0 : rank - 1;
    std::uint64_t seen = 0;
    for (std::size_t b = 0; b < m_buckets.size(); ++b) {
        seen += m_buckets[b];
        if (seen > wanted)
            return std::min<Micros>(Micros(bucketMiddle(b)), m_max);
    }
    return m_max;
}

} // namespace hexframe
