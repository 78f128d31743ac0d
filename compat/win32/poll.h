#pragma once
// poll for the Windows build (see compat/win32/PosixCompat.h): a file opened by the runtime
// never reports "try again", so every descriptor is ready at once for what it is polled for.

#define POLLIN 1
#define POLLOUT 4

struct pollfd
{
    int fd;
    short events;
    short revents;
};

int poll(pollfd *fds, unsigned long count, int timeoutMs);
