// Biclique assembly on several threads, with every byte of the one-thread run: the same output
// bytes written in the same pieces, the same messages in the same order, the same count.
#pragma once
#include <cstdint>
#include <cstdio>

#include "assembly/assembly.h"
#include "assembly/textio.h"

// Sizes of the parallel assembly. Solution files below min_bytes are assembled on one thread:
// starting and feeding threads would cost about as much as they save (ucforum's 270 kB take
// some 5 ms on one). Tests shrink the others to make many tiny chunks.
struct parallel_tuning {
  long min_bytes;    // smallest solution file worth threads
  size_t chunk_min;  // bytes per chunk: about eight chunks per thread, within these bounds
  size_t chunk_max;
  size_t out_limit;  // most text a chunk holds before it must be written
  int fail_one_in;   // tests only: when above 0, a worker's every n-th run of solutions fails
                     // as if memory ran out, to check that its work is redone
};
extern parallel_tuning parallel_sizes;
constexpr parallel_tuning parallel_defaults = {1L << 19, 1 << 14, 1 << 18, 1 << 20, 0};

// A solution file that its miner is still writing: when a read finds no more bytes, wait is
// called, which returns true while more may come (it may wait a little first) and false once the
// writer has ended, for good or not; the bytes then in the file are all there will be.
struct solution_follow {
  bool (*wait)(void* ctx);
  void* ctx;
};

// Whether write_bicliques should use threads for this solution file: more than one thread and a
// file of at least min_bytes (or one whose size is unknown).
bool worth_threads(FILE* solution, int threads);

// Reads the solutions of `solution` from its current position and writes their bicliques
// through out, on up to `threads` worker threads; the calling thread reads, writes and helps
// only with a chunk no worker has taken (it sleeps otherwise). It works with the one-thread
// run's storage: the global cache and counters, and X, Y and in as write_bicliques made them. Returns the number written, or -1 when memory ran out (message
// printed, as from the one-thread loop). Needs the lists built and settle_list_order run.
// With follow set, the file is read as it grows, up to the end that follow settles.
int64_t assemble_parallel(FILE* solution, out_writer& out, const assembly_rules& rules,
                          int threads, int* X, int* S, int* Y, token_scanner* in,
                          const solution_follow* follow = nullptr);
