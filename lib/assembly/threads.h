// The driver's thread count: the CPUs the process may run on, unless ORX_THREADS names a count.
// The miner started by the driver inherits the environment and reads the same variable.
#pragma once

// Most threads the driver starts; a larger ORX_THREADS value is taken as this many.
constexpr int max_driver_threads = 1024;

// The thread count of this run: 1 until driver_main settles it, so that in-process callers of
// the assembly (tests, fuzzers) take the one-thread path unless they set it.
extern int driver_threads;

// Reads text as a thread count: one or more decimal digits and nothing else, value at least 1;
// values above max_driver_threads give max_driver_threads. False for anything else (empty
// text, a sign, blanks, 0).
bool parse_thread_count(const char* text, int& count);

// The CPUs of the process's affinity mask, at most max_driver_threads (1 when it cannot be read).
int cpus_of_process();

// The count for this process: ORX_THREADS when it is set, else the CPUs of the affinity mask
// (1 when that cannot be read). False when ORX_THREADS is set but is not a thread count.
bool thread_count_of_process(int& count);
