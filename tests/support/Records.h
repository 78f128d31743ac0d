#pragma once
// Every record a reader still has, in order.

#include "record/Recording.h"

#include <exception>
#include <string>
#include <vector>

inline std::vector<hexframe::Record> ReadAll(hexframe::RecordingReader &reader)
{
    std::vector<hexframe::Record> all;
    hexframe::Record r;
    while (reader.next(r))
        all.push_back(r);
    return all;
}

// The texts of the marks in the recording at `path` so far (of kind `only`, or of every kind),
// in order; none while it cannot be read.
inline std::vector<std::string> MarksIn(const std::string &path,
                                        hexframe::SessionMark only = hexframe::SessionMark::None)
{
    std::vector<std::string> marks;
    try {
        hexframe::RecordingReader reader(path);
        for (const hexframe::Record &r : ReadAll(reader)) {
            if (r.mark != hexframe::SessionMark::None &&
                (only == hexframe::SessionMark::None || r.mark == only))
                marks.emplace_back(r.bytes.begin(), r.bytes.end());
        }
    } catch (const std::exception &) {
        marks.clear();
    }
    return marks;
}
