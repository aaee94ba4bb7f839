// Allocation for the driver: every request asks for at least one element, so an empty input is
// never mistaken for exhausted memory, and every size product is checked before it can wrap.
// A failure prints the out-of-memory message once, at the point of failure.
#pragma once
#include <cstddef>

// Storage for count elements of elem_size bytes, uninitialised; nullptr (message printed) when
// the product does not fit size_t or the memory is exhausted. The caller frees it with free().
void* alloc_array(size_t count, size_t elem_size);
// As alloc_array, but every byte is zero.
void* alloc_zeroed(size_t count, size_t elem_size);

// Typed forms of the two above.
template <class T> T* alloc_of(size_t count) {
  return static_cast<T*>(alloc_array(count, sizeof(T)));
}
template <class T> T* alloc_zeroed_of(size_t count) {
  return static_cast<T*>(alloc_zeroed(count, sizeof(T)));
}
