#pragma once
// The values of one plotted field over time, bounded in memory however fast they come and
// however long the run.
//
// Two stores, both filled by add():
// - the newest points as they came (at most RecentPoints), for a close view and for the
//   value under the pointer;
// - a min/max summary of every point at Levels levels: level L's buckets are 2^L ms wide,
//   aligned to multiples of their width, and each level keeps its newest BucketsPerLevel
//   buckets. Level 0 so reaches back 4 s, level 20 about 50 days.
//
// A view asks for the min and max of each of its pixel columns over a span of time. It is
// answered from the points as they came when they reach back to the span's start and each
// column is under a millisecond wide; otherwise from the coarsest level whose buckets are no
// wider than a column, when it still reaches back to the span's start; otherwise from the
// finest level that reaches back that far (coarser than a column, for a view far back in a
// long run); otherwise from the coarsest. A bucket counts in the column its start falls in.

#include "clock/Clock.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace hexframe {

class PlotSeries
{
public:
    static constexpr std::size_t RecentPoints = std::size_t(1) << 16;
    static constexpr int Levels = 24;
    static constexpr std::size_t BucketsPerLevel = 4096;
    static constexpr Micros LevelZeroWidth = 1000; // µs

    struct Point
    {
        Micros time;
        double value;
    };
    struct Column
    {
        double min = 0;
        double max = 0;
        bool empty = true;
    };

    // A point; a time before the last one's counts as the last one's (a clock never goes
    // back, but a recording's lines may be a microsecond out of order).
    void add(Micros time, double value);
    void clear();

    std::uint64_t count() const { return m_count; }
    std::optional<Point> last() const;
    // The min and max of each of `n` columns of equal width over [from, to).
    std::vector<Column> columns(Micros from, Micros to, int n) const;
    // The points as they came within [from, to), while they are still held.
    std::vector<Point> points(Micros from, Micros to) const;
    // What the series holds, in bytes (its stores at their bounds whatever the run's length).
    std::size_t memoryBytes() const;

private:
    struct Bucket
    {
        std::int64_t index; // the bucket's start over its level's width
        double min;
        double max;
    };
    // The newest buckets of one level, oldest first: a ring of those that are closed, then
    // the one still open (kept beside the other levels' open ones, which every point updates).
    struct Level
    {
        static constexpr std::size_t Closed = BucketsPerLevel - 1;
        std::vector<Bucket> ring;
        std::size_t first = 0; // where the oldest is, once the ring is full
        Bucket open{};
        bool hasOpen = false;
        std::size_t size() const { return ring.size() + (hasOpen ? 1 : 0); }
        const Bucket &at(std::size_t i) const
        {
            return i < ring.size() ? ring[(first + i) % ring.size()] : open;
        }
    };

    std::deque<Point> m_recent;
    std::array<Level, Levels> m_levels;
    std::uint64_t m_count = 0;
};

} // namespace hexframe
