#include "containers/pages.h"

#include <sys/mman.h>

void* PAGES_map(size_t len, size_t small_prefix) {
  void* p = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
#ifdef MADV_HUGEPAGE
  if (len > small_prefix) {
    madvise(static_cast<char*>(p) + small_prefix, len - small_prefix, MADV_HUGEPAGE);
  }
#endif
  return p;
}

void PAGES_unmap(void* p, size_t len) { munmap(p, len); }
