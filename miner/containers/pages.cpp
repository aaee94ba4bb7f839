#include "containers/pages.h"

#include <sys/mman.h>
#include <unistd.h>

void* PAGES_map(size_t len) {
  void* p = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void PAGES_unmap(void* p, size_t len) { munmap(p, len); }

void PAGES_discard_share(void* p, size_t len, int share, int shares) {
  if (!p || shares < 1 || share < 0 || share >= shares) return;
  const long page_len = sysconf(_SC_PAGESIZE);
  const size_t page = page_len > 0 ? static_cast<size_t>(page_len) : 4096;
  const size_t pages = len / page;
  const size_t from = pages * static_cast<size_t>(share) / static_cast<size_t>(shares);
  const size_t to = pages * (static_cast<size_t>(share) + 1) / static_cast<size_t>(shares);
  if (to > from) madvise(static_cast<char*>(p) + from * page, (to - from) * page, MADV_DONTNEED);
}
