// Blocks of fresh memory mapped on their own, for large areas that threads fill all over: each
// is given back in one call when its owner is done with it, where the same memory from the
// allocator would be given back page by page when the process ends, on one core.
//
// No huge pages are asked for. Where the hypervisor takes back the memory a guest has left free
// for a second or two (free page reporting), a fresh huge page costs a fault of the host for
// each of its small pages: measured here, a 2 MiB page then takes four times as long to touch
// as the same bytes in small pages, and the threaded runs were 3 to 5% slower with them.
#pragma once
#include <cstddef>

// Maps len (above 0) bytes of zeroed memory; nullptr when the memory cannot be had.
void* PAGES_map(size_t len);
// Gives back len bytes mapped by PAGES_map at p. A block of many pages loses its pages first,
// under the lock that page faults share, and its mapping after: unmapping takes the lock that
// stops every thread's page faults and mappings, and holds it only briefly once the pages are gone.
void PAGES_unmap(void* p, size_t len);
// Gives back the whole pages inside the len bytes at p (memory of the allocator that is about to
// be freed, whose bookkeeping lies outside them), so that the free that follows, where it unmaps,
// holds the lock of the address space only briefly.
void PAGES_discard_inside(void* p, size_t len);
// Gives back the memory of share (0 .. shares - 1) of the whole pages of the len bytes mapped at p
// (none for a null p), keeping them mapped: they read as zeros after. The shares of one block
// split its pages without overlap, so that several threads can give back a block between them,
// each page table's lock taken by few of them, where one munmap does it all on one core.
void PAGES_discard_share(void* p, size_t len, int share, int shares);
// Bytes of address space the process may still map under its address-space limit (RLIMIT_AS,
// which counts every mapping, touched or not: thread stacks, reserved heaps, mapped blocks);
// SIZE_MAX without a limit. PAGES_address_limit gives the limit itself (SIZE_MAX: none).
size_t PAGES_address_room();
size_t PAGES_address_limit();
// The address space a new thread's stack takes (the threads' default stack size).
size_t PAGES_thread_stack();
