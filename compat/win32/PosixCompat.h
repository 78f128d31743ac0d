#pragma once
// The few POSIX calls hexframe's plain C++ (clock/, frame/, record/, log/) uses that the
// Windows C runtime lacks, over Win32. The Windows build includes this header before every
// source file, so that the shared code keeps its one set of calls. Only declarations here:
// <windows.h> stays out of every file that does not ask for it.
//
// - O_CLOEXEC becomes O_NOINHERIT | O_BINARY: every file hexframe opens is opened with it,
//   and a recording must never pass through the runtime's text mode (CR LF, Ctrl-Z).
// - O_NOFOLLOW, O_NONBLOCK and O_NOCTTY have nothing to do on Windows files.
// - pread reads at an offset without moving the file pointer (ReadFile with an OVERLAPPED).
// - fsync and fdatasync are FlushFileBuffers.
// - mkdir(path, mode) makes the folder; its ACL is inherited, which for the user's local
//   application data folder is already private to the user.
// - localtime_r and gmtime_r are the runtime's own, once asked for.
// - setenv and unsetenv are _putenv_s (an empty value removes the variable).

// localtime_r and gmtime_r, which the runtime has under this name.
#ifndef _POSIX_THREAD_SAFE_FUNCTIONS
#define _POSIX_THREAD_SAFE_FUNCTIONS 200112L
#endif

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#ifndef O_CLOEXEC
#define O_CLOEXEC (O_NOINHERIT | O_BINARY)
#endif
#ifndef O_NOFOLLOW
#define O_NOFOLLOW 0
#endif
#ifndef O_NONBLOCK
#define O_NONBLOCK 0
#endif
#ifndef O_NOCTTY
#define O_NOCTTY 0
#endif

ssize_t pread(int fd, void *buffer, std::size_t count, std::int64_t offset);
int fsync(int fd);
int fdatasync(int fd);
int mkdir(const char *path, int mode);
int setenv(const char *name, const char *value, int overwrite);
int unsetenv(const char *name);
