#pragma once
// How long the device takes to answer: the time from a "Send:" line to the first byte
// received after it, gathered over a session.
//
// A week at a 1 ms repeat gives hundreds of millions of replies, so they are not kept one by
// one: each is counted in a bucket of a log-linear histogram, exact below 1024 µs and within
// 1/1024 of the value above it, in a fixed 440 KiB. The median comes from the buckets; the
// last reply and the longest are kept exactly.

#include "clock/Clock.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace hexframe {

class ReplyTimes
{
public:
    // A line of the log as the reply times see it: sends start a wait, the first received
    // line whose first byte came after the send ends it. Lines received before the send (a
    // chunk that was still settling) are no reply to it.
    void sent(Micros time);
    void received(Micros time);
    void reset();

    std::uint64_t count() const { return m_count; }
    Micros last() const { return m_last; }
    Micros max() const { return m_max; }
    // The median reply time, within a bucket's width; 0 with no replies.
    Micros median() const { return percentile(0.5); }
    // The reply time with that share (0..1) of the replies at or below it, within a bucket's
    // width: the lower one of the two when the share falls between replies; 0 with none.
    Micros percentile(double share) const;
    // Another reply time measured elsewhere (a responder's own), counted as received() does.
    void add(Micros reply);

private:
    static constexpr int SubBits = 10; // 1024 buckets for each power of two
    static constexpr int Octaves = 64 - SubBits;
    static constexpr std::size_t BucketCount = std::size_t(Octaves + 1) << SubBits;
    static std::size_t bucketOf(std::uint64_t micros);
    static std::uint64_t bucketMiddle(std::size_t bucket);

    std::optional<Micros> m_waitingSince;
    std::uint64_t m_count = 0;
    Micros m_last = 0;
    Micros m_max = 0;
    std::vector<std::uint64_t> m_buckets = std::vector<std::uint64_t>(BucketCount);
};

} // namespace hexframe
