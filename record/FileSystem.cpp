/*
 * Renames through the C library, whose errno reaches the caller untouched.
 */
#include "record/FileSystem.h"

#include <cstdio>

namespace hexframe {

bool MoveOver(const std::string &from, const std::string &to)
{
    return ::rename(from.c_str(), to.c_str()) == 0;
}

} // namespace hexframe
