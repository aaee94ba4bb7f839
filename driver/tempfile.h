// Temporary files of one driver run: each is created fresh with mkstemp in $TMPDIR (or /tmp when
// it is unset or empty) under a name no other run and no user file can hold, and removed on every
// way the run can end: by remove_temp_file, at exit (an atexit handler), and when the driver is
// ended by SIGINT, SIGTERM, SIGHUP, SIGQUIT or SIGPIPE (a handler that unlinks, passes the signal
// on to the running miner and then ends the driver by the same signal with its default action).
// Nothing is installed until the first file is made, so a run without one behaves as before.
#pragma once
#include <signal.h>
#include <sys/types.h>

// At most this many temporary files exist at one time.
constexpr int max_temp_files = 4;

// Creates an empty file readable and writable by the user only and returns its path, owned by
// this module and valid until the file is removed; fd receives a descriptor open for writing
// (the caller closes it). nullptr (message printed) when no file can be made.
const char* create_temp_file(int& fd);
// Removes the file made under path by create_temp_file and forgets it; other paths are ignored.
void remove_temp_file(const char* path);
// Removes every temporary file that still exists.
void remove_temp_files();
// The process that a terminating signal is passed on to before the driver ends by it (the miner
// while the driver waits for it); 0 for none.
void set_signal_child(pid_t pid);

// Blocks the signals above in the calling thread for its lifetime; old holds the mask before.
// A thread started meanwhile keeps them blocked, and so leaves them to the thread that waits
// for the miner.
struct caught_signal_block {
  sigset_t old;
  caught_signal_block();
  ~caught_signal_block();
  caught_signal_block(const caught_signal_block&) = delete;
  caught_signal_block& operator=(const caught_signal_block&) = delete;
};
