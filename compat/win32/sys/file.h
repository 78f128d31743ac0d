#pragma once
// flock over LockFileEx, for the Windows build (see compat/win32/PosixCompat.h). The lock is
// on one byte far past any data, so that it keeps other writers and the pruning of the
// recordings folder off a file without ever stopping a reader. It goes with the handle: a
// writer killed mid-session lets go of its file, as with flock.

#include <fcntl.h>

#define LOCK_SH 1
#define LOCK_EX 2
#define LOCK_NB 4
#define LOCK_UN 8

int flock(int fd, int operation);
