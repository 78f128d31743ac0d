#pragma once
// Anonymous private mappings over VirtualAlloc, for the Windows build (see
// compat/win32/PosixCompat.h): the only kind hexframe maps.

#include <cstddef>
#include <cstdint>

#define PROT_READ 1
#define PROT_WRITE 2
#define MAP_PRIVATE 2
#define MAP_ANONYMOUS 0x20
#define MAP_FAILED (reinterpret_cast<void *>(-1))

void *mmap(void *address, std::size_t length, int protection, int flags, int fd,
           std::int64_t offset);
int munmap(void *address, std::size_t length);
