/*
 * Sorts the values of incoming frames into one time series per field name. A frame first brings
 * its definition into force, which maps that definition's fields to plot fields; its values are
 * then decoded and added through that map. Changing the definition rebuilds only the maps, so the
 * collected series stay until a restart.
 */
#include "log/PlotModel.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace hexframe {

void PlotModel::restart(Micros start)
{
    m_start = start;
    m_newest = start;
    m_frames = 0;
    m_fields.clear();
    m_definition.reset();
    m_fieldOf.clear();
    m_kindFieldOf.clear();
}

std::optional<std::size_t> PlotModel::find(const std::string &name) const
{
    const auto it = std::find_if(m_fields.begin(), m_fields.end(),
                                 [&](const Field &f) { return f.name == name; });
    if (it == m_fields.end())
        return std::nullopt;
    return std::size_t(it - m_fields.begin());
}

// Callers keep the index, not a pointer, because push_back may move the fields. A name already
// present keeps its series and tick and takes the newer unit.
std::size_t PlotModel::fieldNamed(const std::string &name, const std::string &unit)
{
    std::optional<std::size_t> i = find(name);
    if (!i) {
        i = m_fields.size();
        m_fields.push_back({name, unit, true, {}});
    } else {
        m_fields[*i].unit = unit;
    }
    return *i;
}

void PlotModel::setDefinition(const DefinitionPtr &definition)
{
    m_definition = definition;
    m_fieldOf.clear();
    m_kindFieldOf.clear();
    if (!definition)
        return;
    for (const hexframe::Field &field : definition->fields)
        m_fieldOf.push_back(fieldNamed(field.name, field.unit));
    // One empty map per kind; addFrame fills each when it is first needed.
    m_kindFieldOf.resize(definition->kinds.size());
}

void PlotModel::addPoints(Micros time, std::span<const std::uint8_t> frame,
                          const std::vector<hexframe::Field> &fields,
                          const std::vector<std::size_t> &fieldOf)
{
    for (std::size_t i = 0; i < fields.size(); ++i) {
        // A field beyond a short frame's end, or a float that is no number, is no point.
        const hexframe::Field &field = fields[i];
        // A negative offset counts from the frame's end: -2 in an 8-byte frame is 6, where a
        // 2-byte field just fits.
        const std::ptrdiff_t at =
            field.offset < 0 ? std::ptrdiff_t(frame.size()) + field.offset : field.offset;
        if (at < 0 || std::size_t(at) + field.size() > frame.size())
            continue;
        const double value = m_definition->decode(field, frame).value;
        if (std::isfinite(value))
            m_fields[fieldOf[i]].series.add(time, value);
    }
}

void PlotModel::addFrame(Micros time, std::span<const std::uint8_t> frame,
                         const DefinitionPtr &definition, int kind)
{
    // Must come before addPoints, which relies on the map matching the definition's fields index
    // by index.
    if (definition != m_definition)
        setDefinition(definition);
    if (!m_definition)
        return;
    ++m_frames;
    addPoints(time, frame, m_definition->fields, m_fieldOf);
    if (kind >= 0 && std::size_t(kind) < m_definition->kinds.size()) {
        const FrameKind &k = m_definition->kinds[std::size_t(kind)];
        std::vector<std::size_t> &fieldOf = m_kindFieldOf[std::size_t(kind)];
        // The sizes differ only while the map is unfilled, so the names are looked up once per
        // kind until the definition changes.
        if (fieldOf.size() != k.fields.size()) {
            fieldOf.clear();
            for (const hexframe::Field &field : k.fields)
                fieldOf.push_back(fieldNamed(k.name + "." + field.name, field.unit));
        }
        addPoints(time, frame, k.fields, fieldOf);
    }
    // Taking the larger keeps a frame with an earlier time from moving the newest time back.
    m_newest = std::max(m_newest, time);
}

std::size_t PlotModel::memoryBytes() const
{
    std::size_t bytes = sizeof *this + m_fieldOf.capacity() * sizeof(std::size_t);
    for (const Field &f : m_fields)
        bytes += sizeof f + f.name.capacity() + f.unit.capacity() + f.series.memoryBytes();
    return bytes;
}

} // namespace hexframe
