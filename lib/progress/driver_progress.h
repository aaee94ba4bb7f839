// The driver's status line: after the miner (whose own line shows while it runs), a background
// thread redraws one line on standard error a few times a second while the driver reads the data
// file and assembles the bicliques (elapsed time, bicliques written so far, their rate, the share
// of the solution file read) and clears it before the count line.
//
// The line is on when ORX_PROGRESS is "1", or when standard error is a terminal and ORX_PROGRESS
// is not "0"; any other value counts as unset. When it is off, no thread is started and nothing is
// printed; the writer's count is still stored, one relaxed store per biclique.
#pragma once
#include <atomic>
#include <cstdint>

// Bicliques written so far by the run's writer (the only thread that stores it).
extern std::atomic<int64_t> progress_bicliques;
inline void progress_set_bicliques(int64_t count) {
  progress_bicliques.store(count, std::memory_order_relaxed);
}

// Whether the line is wanted: ORX_PROGRESS and whether standard error is a terminal.
bool progress_wanted();
// Starts the line when it is wanted (a thread that cannot be started leaves it off).
void progress_start();
// The solution file now being read, by descriptor (its offset is the share read), or -1 for
// none; the descriptor must stay open until it is unwatched.
void progress_watch(int fd);
// Stops the line thread and clears the line; nothing when the line is off. Idempotent.
void progress_stop();
