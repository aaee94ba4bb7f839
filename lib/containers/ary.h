// ARY: a growable array of fixed-size elements, a plain record its users read and write directly.
// Invariant: 0 <= used <= cap; h holds cap * elem_size bytes (none while cap is 0).
#pragma once

struct ARY {
  void* h;        // element storage, owned by the record
  int elem_size;  // bytes per element
  int used;       // elements in use
  int cap;        // elements allocated
  int aux;        // free for the owner; -1 at creation (the transaction database keeps n here)
};

// Makes A empty: h none, used and cap 0, the given element size, aux -1.
void ARY_init(ARY* A, int elem_size);

// Makes index i valid: when i >= cap, cap becomes max(2 * cap, i + 1) (clamped to the int range)
// and h is reallocated keeping its contents (new elements are not cleared); then used is raised
// to i + 1. An i below 0 changes nothing. Ends the process with status 1 when memory runs out.
void ARY_exp(ARY* A, int i);
// The same, returning false (A unchanged) instead of ending the process when memory runs out.
bool ARY_try_exp(ARY* A, int i);

// Releases A's storage; A is empty afterwards (elem_size and aux are kept).
void ARY_end(ARY* A);
