// QUEUE construction and release.
#include "containers/queue.h"

#include <cassert>
#include <cstdlib>

#include "containers/msg.h"

bool QUEUE_try_init(QUEUE* Q, int size) {
  assert(size >= 0 && size < 2147483647);
  Q->head = 0;
  Q->tail = 0;
  Q->limit = size + 1;
  // The extra int also keeps size 0 from requesting zero bytes, where malloc may return null and
  // look like a failure.
  Q->q = static_cast<int*>(malloc(sizeof(int) * (static_cast<size_t>(size) + 1)));
  return Q->q != nullptr;
}

void QUEUE_init(QUEUE* Q, int size) {
  if (!QUEUE_try_init(Q, size)) MSG_memory_error("QUEUE_init", "Q->q");
}

void QUEUE_end(QUEUE* Q) {
  free(Q->q);
  // head, tail and limit keep their old values.
  Q->q = nullptr;
}
