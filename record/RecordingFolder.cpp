#include "record/RecordingFolder.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hexframe {

std::string DefaultRecordingFolder()
{
    // The XDG rule: a relative XDG_STATE_HOME is invalid and ignored.
    const char *state = std::getenv("XDG_STATE_HOME");
    if (state && state[0] == '/')
        return std::string(state) + "/hexframe";
    std::string home;
    if (const char *h = std::getenv("HOME"); h && h[0])
        home = h;
    else if (const passwd *pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
        home = pw->pw_dir;
    return home + "/.local/state/hexframe";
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
    DIR *dir = ::opendir(folder.c_str());
    if (!dir)
        return result;
    constexpr std::string_view Suffix = ".hxrec";
    while (const dirent *e = ::readdir(dir)) {
        const std::string_view name = e->d_name;
        if (name.size() <= Suffix.size() || !name.ends_with(Suffix))
            continue;
        struct stat st
        {
        };
        if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode))
            continue;
        entries.push_back({std::string(name), std::uint64_t(st.st_size)});
    }
    ::closedir(dir);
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
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            continue;
        // A writer holds its file locked for as long as it writes: a lock we can take is a
        // finished session's (or one that was killed, which the kernel let go of).
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::unlink(path.c_str()) == 0) {
            total -= e.bytes;
            result.removed.push_back(path);
        }
        ::close(fd);
    }
    result.keptBytes = total;
    return result;
}

} // namespace hexframe
