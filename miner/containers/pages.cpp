/*
 * Takes memory straight from the kernel as private anonymous mappings and gives it back with
 * madvise and munmap. The two discard functions drop page contents but leave the addresses mapped,
 * so a munmap or free must still follow. Their madvise results are ignored, since they only give
 * memory back sooner.
 */
#include "containers/pages.h"

#include <sys/mman.h>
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
  // Rounds inward so that neighbouring bytes survive: with 4096-byte pages, p at 5000 and len
  // 1048576 give 8192 to 1052672.
  const uintptr_t from = (reinterpret_cast<uintptr_t>(p) + page - 1) / page * page;
  const uintptr_t to = (reinterpret_cast<uintptr_t>(p) + len) / page * page;
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

void PAGES_discard_share(void* p, size_t len, int share, int shares) {
  if (!p || shares < 1 || share < 0 || share >= shares) return;
  const size_t page = page_size();
  const size_t pages = len / page;
  // Ten pages in three shares split as 0-3, 3-6 and 6-10, ends excluded.
  const size_t from = pages * static_cast<size_t>(share) / static_cast<size_t>(shares);
  const size_t to = pages * (static_cast<size_t>(share) + 1) / static_cast<size_t>(shares);
  if (to > from) madvise(static_cast<char*>(p) + from * page, (to - from) * page, MADV_DONTNEED);
}
