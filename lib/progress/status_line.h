// The status line of both programs: one line on standard error, "NAME H:MM:SS  FIELDS", drawn at
// once and then redrawn four times a second by a thread of its own, each time over the last one
// (blanks cover what a longer line left), and cleared at the end. Each program supplies its
// name and its fields; the miner's counters are in progress.h, the driver's in driver_progress.h.
//
// The line is on when ORX_PROGRESS is "1", or when standard error is a terminal and ORX_PROGRESS
// is not "0"; any other value counts as unset. Drawing and clearing happen under one mutex, so a
// clear is never followed by a stray redraw. POSIX threads, and nothing throws: the driver is
// built without exceptions. The mutex and condition are never destroyed, so that a failure may
// end the process with exit() while the line thread still waits.
#pragma once
#include <cstddef>

// Writes the fields of the line after "NAME H:MM:SS  " into out (room bytes, snprintf's way),
// seconds after the start; called under the line's mutex. Returns what snprintf returns.
typedef int (*LINE_FIELDS)(char* out, size_t room, double seconds);

// Whether the line is wanted: ORX_PROGRESS and whether standard error is a terminal.
bool LINE_wanted();

// Starts the clock, draws the line once and starts the thread that redraws it; name must outlive
// the line. False, with the line cleared again, when the thread cannot be started; nothing when
// the line already runs.
bool LINE_start(const char* name, LINE_FIELDS fields);

// Whether the line runs (between a LINE_start that returned true and LINE_stop).
bool LINE_running();

// The line's mutex, for a program that changes what its fields read.
void LINE_lock();
void LINE_unlock();

// Clears the line now; the next refresh draws it again (for a message that must start a line).
void LINE_clear();

// Clears the line, keeps it from being drawn again and waits for the line thread to end; nothing
// when the line does not run.
void LINE_stop();
