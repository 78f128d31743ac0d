#include "compat/win32/PosixCompat.h"
#include "compat/win32/poll.h"
#include "compat/win32/sys/file.h"
#include "compat/win32/sys/mman.h"

#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <direct.h>

namespace {

HANDLE Handle(int fd)
{
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the runtime hands out handles as integers
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

int Errno(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: return EACCES;
    case ERROR_LOCK_VIOLATION: return EWOULDBLOCK;
    case ERROR_INVALID_HANDLE: return EBADF;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    default: return EIO;
    }
}

// The byte a lock of the whole file takes: far past any data, so that a held lock never stops
// a reader (Windows byte-range locks are mandatory).
constexpr DWORD LockOffsetHigh = 0x7fffffff;

} // namespace

ssize_t pread(int fd, void *buffer, std::size_t count, std::int64_t offset)
{
    const HANDLE h = Handle(fd);
    if (h == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return -1;
    }
    OVERLAPPED at{};
    at.Offset = DWORD(std::uint64_t(offset) & 0xffffffffu);
    at.OffsetHigh = DWORD(std::uint64_t(offset) >> 32);
    DWORD got = 0;
    const DWORD want = count > 0x40000000u ? 0x40000000u : DWORD(count);
    if (!ReadFile(h, buffer, want, &got, &at)) {
        const DWORD error = GetLastError();
        if (error == ERROR_HANDLE_EOF)
            return 0;
        errno = Errno(error);
        return -1;
    }
    return ssize_t(got);
}

int fsync(int fd)
{
    const HANDLE h = Handle(fd);
    if (h == INVALID_HANDLE_VALUE || !FlushFileBuffers(h)) {
        errno = h == INVALID_HANDLE_VALUE ? EBADF : Errno(GetLastError());
        return -1;
    }
    return 0;
}

int fdatasync(int fd)
{
    return fsync(fd);
}

int mkdir(const char *path, int)
{
    if (_mkdir(path) == 0)
        return 0;
    // A drive ("C:") or a folder that is there already: what mkdir -p steps over.
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        errno = EEXIST;
    return -1;
}

int setenv(const char *name, const char *value, int overwrite)
{
    if (!overwrite && std::getenv(name))
        return 0;
    if (!*value) {
        // Windows keeps no empty variable: _putenv_s would remove it.
        errno = EINVAL;
        return -1;
    }
    return _putenv_s(name, value) == 0 ? 0 : -1;
}

int unsetenv(const char *name)
{
    return _putenv_s(name, "") == 0 ? 0 : -1;
}

int flock(int fd, int operation)
{
    const HANDLE h = Handle(fd);
    if (h == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return -1;
    }
    OVERLAPPED at{};
    at.OffsetHigh = LockOffsetHigh;
    if (operation & LOCK_UN) {
        if (UnlockFileEx(h, 0, 1, 0, &at))
            return 0;
        errno = Errno(GetLastError());
        return -1;
    }
    DWORD flags = (operation & LOCK_EX) ? LOCKFILE_EXCLUSIVE_LOCK : 0;
    if (operation & LOCK_NB)
        flags |= LOCKFILE_FAIL_IMMEDIATELY;
    if (LockFileEx(h, flags, 0, 1, 0, &at))
        return 0;
    const DWORD error = GetLastError();
    errno = error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? EWOULDBLOCK : Errno(error);
    return -1;
}

void *mmap(void *, std::size_t length, int, int, int, std::int64_t)
{
    // Reserved and committed at once; Windows gives a committed page its memory on first touch.
    void *p = VirtualAlloc(nullptr, length, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (!p) {
        errno = ENOMEM;
        return MAP_FAILED; // NOLINT(performance-no-int-to-ptr): mmap's own value for failure
    }
    return p;
}

int munmap(void *address, std::size_t)
{
    return VirtualFree(address, 0, MEM_RELEASE) ? 0 : -1;
}

int poll(pollfd *fds, unsigned long count, int)
{
    // A Windows file is never "not ready": a read that had to wait would have waited in
    // ReadFile (a pipe's included), so what a caller waits for is there at once.
    for (unsigned long i = 0; i < count; ++i)
        fds[i].revents = fds[i].events;
    return int(count);
}
