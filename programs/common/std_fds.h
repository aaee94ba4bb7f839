// Standard descriptors of every program. A program started with descriptor 0, 1 or 2 closed
// would give that number to the first file it opens, and what it prints to standard output or
// standard error (the status line, a message) would land in that file. Each program therefore
// puts /dev/null on every closed standard descriptor before it opens anything.
// Header only, so that it adds nothing to what the driver links, and nothing of the miner.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

// Opens /dev/null (read and write) on each of descriptors 0, 1 and 2 that is closed, leaving
// the open ones as they are. False when /dev/null cannot be opened; the caller then ends before
// it opens a file of its own. Call it first in main, before any library opens a descriptor.
inline bool common_open_std_fds() {
  for (int fd = 0; fd <= 2; fd++) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The descriptors below fd are open by now, so open gives fd itself, the lowest free one.
    const int got = open("/dev/null", O_RDWR);
    if (got < 0) return false;
    if (got != fd) {
      const bool moved = dup2(got, fd) == fd;
      close(got);
      if (!moved) return false;
    }
  }
  return true;
}
