#pragma once
// The file calls whose meaning differs between Linux and Windows, one file of each
// (FileSystem.cpp, FileSystemWin.cpp). Paths are UTF-8.

#include <string>

namespace hexframe {

// Gives `from` the name `to`, replacing a file of that name in one step, as rename(2) does.
// False with errno set on failure.
bool MoveOver(const std::string &from, const std::string &to);

} // namespace hexframe
