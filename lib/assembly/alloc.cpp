// Allocation helpers of the driver: checked sizes, never zero bytes, one message on failure.
#include "assembly/alloc.h"

#include <cstdint>
#include <cstdlib>

#include "assembly/messages.h"

void* alloc_array(size_t count, size_t elem_size) {
  if (count == 0) count = 1;
  if (elem_size != 0 && count > SIZE_MAX / elem_size) {
    msg_out_of_memory();
    return nullptr;
  }
  void* p = malloc(count * elem_size);
  if (!p) msg_out_of_memory();
  return p;
}

void* alloc_zeroed(size_t count, size_t elem_size) {
  if (count == 0) count = 1;
  // calloc checks the product itself; fresh zero pages are not touched until they are used,
  // which keeps a sparse `counts` table cheap.
  void* p = calloc(count, elem_size == 0 ? 1 : elem_size);
  if (!p) msg_out_of_memory();
  return p;
}
