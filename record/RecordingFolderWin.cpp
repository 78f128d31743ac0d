// The recordings folder on Windows: under the user's local application data folder, pruned with
// the share modes and locks of Win32 (see RecordingFolder.cpp for the Linux side).
#include "record/RecordingFolder.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace hexframe {

namespace {

std::wstring Wide(const std::string &utf8)
{
    if (utf8.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring wide(std::size_t(std::max(n, 0)), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), wide.data(), n);
    return wide;
}

std::string Utf8(const std::wstring &wide)
{
    if (wide.empty())
        return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string utf8(std::size_t(std::max(n, 0)), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), utf8.data(), n, nullptr,
                        nullptr);
    return utf8;
}

std::string Environment(const wchar_t *name)
{
    const DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
    if (n == 0)
        return {};
    std::wstring value(n, L'\0');
    const DWORD got = GetEnvironmentVariableW(name, value.data(), n);
    value.resize(got);
    return Utf8(value);
}

} // namespace

std::string DefaultRecordingFolder()
{
    // Where the window keeps its data (QStandardPaths' AppLocalDataLocation for the
    // organisation and program "hexframe"), so that hexframe-cli, which links no GUI, agrees.
    std::string base = Environment(L"LOCALAPPDATA");
    if (base.empty())
        base = Environment(L"USERPROFILE") + "/AppData/Local";
    std::replace(base.begin(), base.end(), '\\', '/');
    return base + "/hexframe/hexframe/recordings";
}

PruneResult PruneRecordings(const std::string &folder, std::uint64_t capBytes)
{
    struct Entry
    {
        std::string name;
        std::uint64_t bytes;
    };
    std::vector<Entry> entries;
    PruneResult result;
    constexpr std::string_view Suffix = ".hxrec";
    std::error_code error;
    std::filesystem::directory_iterator it(std::filesystem::u8path(folder), error);
    if (error)
        return result;
    for (const std::filesystem::directory_entry &e : it) {
        const std::string name = Utf8(e.path().filename().wstring());
        if (name.size() <= Suffix.size() || !name.ends_with(Suffix))
            continue;
        // Regular files only: a link (a reparse point) is not ours to remove.
        std::error_code statError;
        const std::filesystem::file_status status = e.symlink_status(statError);
        if (statError || !std::filesystem::is_regular_file(status))
            continue;
        const std::uintmax_t size = e.file_size(statError);
        if (statError)
            continue;
        entries.push_back({name, std::uint64_t(size)});
    }
    // The names begin with the session's start, so name order is time order.
    std::sort(entries.begin(), entries.end(),
              [](const Entry &a, const Entry &b) { return a.name < b.name; });
    std::uint64_t total = 0;
    for (const Entry &e : entries)
        total += e.bytes;
    for (const Entry &e : entries) {
        if (total <= capBytes)
            break;
        const std::string path = folder + "/" + e.name;
        // Opened for deletion, sharing everything but allowing no new writer to slip in: a
        // reader that does not share deletion (Open Recording) keeps the file, as does a
        // writer's lock (compat/win32/sys/file.h), which sits on the same far byte.
        const HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_READ | DELETE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            continue;
        OVERLAPPED at{};
        at.OffsetHigh = 0x7fffffff;
        if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
            FILE_DISPOSITION_INFO dispose{};
            dispose.DeleteFile = TRUE;
            if (SetFileInformationByHandle(h, FileDispositionInfo, &dispose, sizeof dispose)) {
                total -= e.bytes;
                result.removed.push_back(path);
            }
            UnlockFileEx(h, 0, 1, 0, &at);
        }
        CloseHandle(h); // the file goes with the last handle
    }
    result.keptBytes = total;
    return result;
}

} // namespace hexframe
