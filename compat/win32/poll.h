#pragma once
// poll for the Windows build (see compat/win32/PosixCompat.h): a file opened by the runtime
// never reports "try again", so a poll only waits out its timeout.

#define POLLIN 1

struct pollfd
{
    int fd;
    short events;
    short revents;
};

int poll(pollfd *fds, unsigned long count, int timeoutMs);
