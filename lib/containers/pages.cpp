// Mapped blocks, and what the address-space limit leaves of the address space.
#include "containers/pages.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>

void* PAGES_map(size_t len) {
  void* p = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

namespace {

size_t page_size() {
  const long len = sysconf(_SC_PAGESIZE);
  return len > 0 ? static_cast<size_t>(len) : 4096;
}

// A smaller block is unmapped in one call: its pages go quickly.
constexpr size_t kDiscardFirst = size_t{1} << 20;

}  // namespace

void PAGES_unmap(void* p, size_t len) {
  if (len >= kDiscardFirst) madvise(p, len, MADV_DONTNEED);
  munmap(p, len);
}

void PAGES_discard_inside(void* p, size_t len) {
  if (!p || len < kDiscardFirst) return;
  const uintptr_t page = page_size();
  const uintptr_t from = (reinterpret_cast<uintptr_t>(p) + page - 1) / page * page;
  const uintptr_t to = (reinterpret_cast<uintptr_t>(p) + len) / page * page;
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

void PAGES_discard_share(void* p, size_t len, int share, int shares) {
  if (!p || shares < 1 || share < 0 || share >= shares) return;
  const size_t page = page_size();
  const size_t pages = len / page;
  const size_t from = pages * static_cast<size_t>(share) / static_cast<size_t>(shares);
  const size_t to = pages * (static_cast<size_t>(share) + 1) / static_cast<size_t>(shares);
  if (to > from) madvise(static_cast<char*>(p) + from * page, (to - from) * page, MADV_DONTNEED);
}

size_t PAGES_address_limit() {
  struct rlimit rl;
  if (getrlimit(RLIMIT_AS, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  return static_cast<size_t>(rl.rlim_cur);
}

size_t PAGES_address_room() {
  const size_t limit = PAGES_address_limit();
  if (limit == SIZE_MAX) return SIZE_MAX;
  // The first field of statm is the size of every mapping, in pages: what the limit counts. Read
  // without stdio, which would allocate.
  char text[64];
  ssize_t got = -1;
  const int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    got = read(fd, text, sizeof text - 1);
    close(fd);
  }
  unsigned long long pages = 0;
  bool digits = false;
  for (ssize_t i = 0; i < got && text[i] >= '0' && text[i] <= '9'; i++) {
    pages = pages * 10 + static_cast<unsigned>(text[i] - '0');
    digits = true;
  }
  // Without the count, half the limit stands for what is mapped already.
  const size_t mapped = digits ? static_cast<size_t>(pages) * page_size() : limit / 2;
  return mapped < limit ? limit - mapped : 0;
}

size_t PAGES_thread_stack() {
  size_t stack = size_t{8} << 20;
  pthread_attr_t attr;
  if (pthread_getattr_default_np(&attr) == 0) {
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
  }
  return stack;
}
