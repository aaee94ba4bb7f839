#include "containers/pages.h"

#include <sys/mman.h>

void* PAGES_map(size_t len) {
  void* p = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void PAGES_unmap(void* p, size_t len) { munmap(p, len); }
