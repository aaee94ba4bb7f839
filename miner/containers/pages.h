// Blocks of fresh memory mapped on their own, for large areas that threads fill all over: a page
// fault every 4 KiB, with every thread at it at once, costs more than the filling, and huge
// pages are faulted in and given back 2 MiB at a time.
#pragma once
#include <cstddef>

// Maps len (above 0) bytes of zeroed memory and asks for huge pages under it from byte
// small_prefix on (a multiple of 4 KiB; the bytes before it stay in small pages), where the
// system gives them; nullptr when the memory cannot be had.
void* PAGES_map(size_t len, size_t small_prefix = 0);
// Gives back len bytes mapped by PAGES_map at p.
void PAGES_unmap(void* p, size_t len);
