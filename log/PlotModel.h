#pragma once
// What the plot shows: the fields of the received frames' definitions, each with its values
// over time (PlotSeries), from a start on (Open COM, or a recording's first line).
//
// Every good frame adds a point to each field of its definition, at the time of the line it
// ends in (the time the log shows it at, and the one a recording keeps), whether or not the
// field is ticked: ticking a field shows what came while it was not. Another definition in
// force goes on in the fields of its names, and adds the fields it has of new names; the
// fields of the one before stay, with what they collected. A definition's kinds each have
// fields of their own, "KIND.FIELD", added when the first frame of the kind comes.

#include "frame/FrameDefinition.h"
#include "log/PlotSeries.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace hexframe {

class PlotModel
{
public:
    struct Field
    {
        std::string name;
        std::string unit;
        bool ticked = true;
        PlotSeries series;
    };

    // Afresh from `start`: no fields until a frame comes (or setDefinition).
    void restart(Micros start);
    Micros start() const { return m_start; }

    // The fields of `definition` from now on (null: the default frame, which has none).
    void setDefinition(const DefinitionPtr &definition);
    // A good frame of the definition in force, of its kind `kind` (-1: none), at `time`. A
    // frame of another definition first puts that one in force.
    void addFrame(Micros time, std::span<const std::uint8_t> frame, const DefinitionPtr &definition,
                  int kind = -1);

    const std::vector<Field> &fields() const { return m_fields; }
    std::optional<std::size_t> find(const std::string &name) const;
    void setTicked(std::size_t field, bool on) { m_fields.at(field).ticked = on; }
    // The frames added since the start.
    std::uint64_t frames() const { return m_frames; }
    // The time of the newest point of any field (the start before there is one).
    Micros newest() const { return m_newest; }
    std::size_t memoryBytes() const;

private:
    Micros m_start = 0;
    Micros m_newest = 0;
    std::uint64_t m_frames = 0;
    std::vector<Field> m_fields;
    // The definition the fields are mapped for (the session's in force, or that of the frame
    // added last) and, for each of its fields, the index of the plot's field.
    DefinitionPtr m_definition;
    std::vector<std::size_t> m_fieldOf;
    // For each of its kinds, the plot's field of each of the kind's fields: empty until a
    // frame of the kind comes.
    std::vector<std::vector<std::size_t>> m_kindFieldOf;

    std::size_t fieldNamed(const std::string &name, const std::string &unit);
    void addPoints(Micros time, std::span<const std::uint8_t> frame,
                   const std::vector<hexframe::Field> &fields,
                   const std::vector<std::size_t> &fieldOf);
};

} // namespace hexframe
