// QUEUE: an int array with a head and a tail index. Users append by writing q[tail] and
// incrementing tail, remove from the end by decrementing tail, and mark segments by moving head.
// Invariant: 0 <= head <= tail <= limit; no access checks capacity, so every creator sizes its
// queue for the most elements it can ever hold.
// The transaction record and the occurrence-list record share this layout with their own roles:
//   transaction:      head = ring link / representative, tail = item count, limit = weight,
//                     q = items ascending, then the sentinel n
//   occurrence list:  head = saved frequency, tail = entries, limit = frequency accumulator,
//                     q = transaction positions
#pragma once

struct QUEUE {
  int head;
  int tail;
  int limit;
  int* q;
};

// Sets head = tail = 0, limit = size + 1 and allocates size + 1 ints (contents undefined).
// size must be at least 0 and below INT_MAX. Ends the process with status 1 when memory runs out.
void QUEUE_init(QUEUE* Q, int size);
// The same, returning false (q none) instead of ending the process when memory runs out.
bool QUEUE_try_init(QUEUE* Q, int size);

// Releases Q's storage and sets q to none.
void QUEUE_end(QUEUE* Q);
