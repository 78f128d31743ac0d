#include "log/PlotSeries.h"

#include <algorithm>
#include <cmath>

namespace hexframe {

namespace {

Micros Width(int level)
{
    return PlotSeries::LevelZeroWidth << level;
}

// Floor division: times before the clock's zero stay in order.
std::int64_t IndexOf(Micros time, Micros width)
{
    return time >= 0 ? time / width : -((-time + width - 1) / width);
}

} // namespace

void PlotSeries::add(Micros time, double value)
{
    if (!m_recent.empty())
        time = std::max(time, m_recent.back().time);
    if (m_recent.size() == RecentPoints)
        m_recent.pop_front();
    m_recent.push_back({time, value});
    ++m_count;
    // Level L's bucket is the millisecond's index shifted by L (a power of two wide).
    const std::int64_t ms = IndexOf(time, LevelZeroWidth);
    for (int l = 0; l < Levels; ++l) {
        Level &level = m_levels[std::size_t(l)];
        const std::int64_t index = ms >> l;
        Bucket &open = level.open;
        if (level.hasOpen) {
            if (open.index == index) {
                // Within what the bucket already spans: so is every coarser level's bucket,
                // which holds this one.
                if (value >= open.min && value <= open.max)
                    break;
                open.min = std::min(open.min, value);
                open.max = std::max(open.max, value);
                continue;
            }
            // A later bucket: the open one closes, into the ring.
            if (level.ring.size() < Level::Closed) {
                level.ring.push_back(open);
            } else {
                level.ring[level.first] = open;
                level.first = (level.first + 1) % Level::Closed;
            }
        }
        open = {index, value, value};
        level.hasOpen = true;
    }
}

void PlotSeries::clear()
{
    m_recent.clear();
    m_levels = {};
    m_count = 0;
}

std::optional<PlotSeries::Point> PlotSeries::last() const
{
    if (m_recent.empty())
        return std::nullopt;
    return m_recent.back();
}

std::vector<PlotSeries::Point> PlotSeries::points(Micros from, Micros to) const
{
    const auto begin = std::lower_bound(m_recent.begin(), m_recent.end(), from,
                                        [](const Point &p, Micros t) { return p.time < t; });
    const auto end = std::lower_bound(begin, m_recent.end(), to,
                                      [](const Point &p, Micros t) { return p.time < t; });
    return {begin, end};
}

std::vector<PlotSeries::Column> PlotSeries::columns(Micros from, Micros to, int n) const
{
    std::vector<Column> out(std::size_t(std::max(n, 0)));
    if (n <= 0 || to <= from || m_count == 0)
        return out;
    const double width = double(to - from) / double(n);
    const auto put = [&](Micros time, double min, double max) {
        if (time < from || time >= to)
            return;
        const auto c =
            std::min<std::size_t>(std::size_t(double(time - from) / width), std::size_t(n) - 1);
        Column &column = out[c];
        if (column.empty) {
            column = {min, max, false};
        } else {
            column.min = std::min(column.min, min);
            column.max = std::max(column.max, max);
        }
    };

    // The points as they came, for a close view that they reach back over.
    if (width < double(LevelZeroWidth) &&
        (m_recent.size() == m_count || m_recent.front().time <= from)) {
        for (const Point &p : points(from, to))
            put(p.time, p.value, p.value);
        return out;
    }
    // A level reaches back to `from` when its oldest bucket starts no later; a level that has
    // never dropped a bucket holds everything.
    const auto reaches = [&](int l) {
        const Level &level = m_levels[std::size_t(l)];
        return level.size() < BucketsPerLevel || level.at(0).index * Width(l) <= from;
    };
    // The coarsest level no wider than a column, if it reaches back; else the finest that does.
    int chosen = -1;
    for (int l = 0; l < Levels && chosen < 0; ++l)
        if (double(Width(l)) <= width && reaches(l) &&
            (l + 1 == Levels || double(Width(l + 1)) > width))
            chosen = l;
    for (int l = 0; l < Levels && chosen < 0; ++l)
        if (reaches(l))
            chosen = l;
    if (chosen < 0)
        chosen = Levels - 1;
    const Level &level = m_levels[std::size_t(chosen)];
    const Micros w = Width(chosen);
    // The buckets are in the order of their starts: from the first that starts in the span.
    std::size_t lo = 0;
    std::size_t hi = level.size();
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (level.at(mid).index * w < from)
            lo = mid + 1;
        else
            hi = mid;
    }
    for (std::size_t i = lo; i < level.size(); ++i) {
        const Bucket &b = level.at(i);
        if (b.index * w >= to)
            break;
        put(b.index * w, b.min, b.max);
    }
    return out;
}

std::size_t PlotSeries::memoryBytes() const
{
    std::size_t bytes = sizeof *this + m_recent.size() * sizeof(Point);
    for (const Level &level : m_levels)
        bytes += level.ring.capacity() * sizeof(Bucket);
    return bytes;
}

} // namespace hexframe
