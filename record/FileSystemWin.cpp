/*
 * Moves a file over another through the wide-character Windows API, converting both UTF-8 paths
 * first and turning a failure's Windows error into errno.
 */
#include "record/FileSystem.h"

#include <windows.h>

#include <cerrno>

namespace hexframe {

namespace {

std::wstring Wide(const std::string &utf8)
{
    // The length is passed explicitly, so n counts no terminating null; an empty path gives 0 and
    // an empty string.
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring wide(std::size_t(n > 0 ? n : 0), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), wide.data(), n);
    return wide;
}

} // namespace

bool MoveOver(const std::string &from, const std::string &to)
{
    // The runtime's rename refuses a name that is taken.
    if (MoveFileExW(Wide(from).c_str(), Wide(to).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: errno = ENOENT; break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: errno = EACCES; break;
    // Any other error is reported as EIO.
    default: errno = EIO; break;
    }
    return false;
}

} // namespace hexframe
