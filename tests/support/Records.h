#pragma once
// Every record a reader still has, in order.

#include "record/Recording.h"

#include <vector>

inline std::vector<hexframe::Record> ReadAll(hexframe::RecordingReader &reader)
{
    std::vector<hexframe::Record> all;
    hexframe::Record r;
    while (reader.next(r))
        all.push_back(r);
    return all;
}
