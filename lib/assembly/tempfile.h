// Temporary files of one driver run: each is created fresh with mkstemp in $TMPDIR (or /tmp when
// it is unset or empty) under a name no other run and no user file can hold, and removed on every
// way the run can end: by remove_temp_file, at exit (an atexit handler), and when the driver is
// ended by SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXCPU, SIGUSR1, SIGUSR2 or SIGALRM (a
// handler that unlinks, passes the signal on to the running miner and then ends the driver by the
// same signal with its default action). A file whose name was dropped (drop_temp_file_name) has
// nothing left to remove, so not even SIGKILL leaves it behind. The same handler removes an output
// file that the run created and has not finished (watch_created_output).
// Nothing is installed until the first file is made or watched, so a run without one behaves as
// before.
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
// Unlinks the name of the file made under path and keeps the file through a descriptor held
// here; path is rewritten in place as /dev/fd/N, which opens the same file (from offset 0) until
// remove_temp_file. False, and nothing changed, for another path or where /dev/fd cannot reach
// the descriptor.
bool drop_temp_file_name(const char* path);
// The name to show in a message for path: the name it was made under when it is a temporary
// file whose name was dropped, else path itself. Reads nothing for a path that is not one.
const char* temp_file_shown_name(const char* path);

// Marks path (which must outlive the run) as an output file this run created: the terminating
// signals above remove it until settle_created_output. One at a time.
void watch_created_output(const char* path);
// Ends the watch of path, the very pointer watched (any other is ignored): the file stays when
// the run finished it and is removed otherwise.
void settle_created_output(const char* path, bool finished);

// The process that a terminating signal is passed on to before the driver ends by it (the miner
// while the driver waits for it); 0 for none.
void set_signal_child(pid_t pid);

// Ignores SIGXFSZ, so that a write beyond the file size limit fails (EFBIG) and is reported as a
// failed write instead of ending the driver silently. True when it had its default action, which
// the miner then gets back; false when the driver's parent had ignored it too.
bool ignore_file_size_signal();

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
