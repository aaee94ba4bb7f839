// The miner's start-up, total and end. main calls ORX_init, one search, ORX_report_total and
// ORX_end in this order.
#pragma once

// The whole start-up: command line, thresholds, loading, preparation, working state, occurrence
// lists, solution file. Ends the process itself on any failure or on an empty database.
void ORX_init(int argc, char** argv);
// The start-up of a library call for rows in memory (see TRSACT_load_rows), without files:
// thresholds after the swap rule of data type 1, loading, preparation, working state; solutions
// go to ORX_output_itemset, whose mode the caller sets. name stands for the data file in
// messages and must outlive the run. False when no transaction was loaded. Failures throw (the
// caller has set MSG_set_throwing); ORX_release gives back what it made in any case.
bool ORX_init_rows(const long long* offsets, long long rows, const int* items, int ntype,
                   int min_sup, int min_size, const char* name);
// Start-up after loading (ORX_db, ORX_nitems, ORX_perm, ORX_ibuf set, at least one record):
// prepares the database, creates the working state and fills the occurrence lists.
void ORX_prepare();
// ORX_total = sum of ORX_sc[1 .. ORX_maxsize]; prints it with "%d\n"-style decimal and newline.
void ORX_report_total();
// Writes out and closes the solution file (bit 0 of ORX_flags) and releases the working state.
void ORX_end();
// Releases whatever the state still holds and resets every global to its value before start-up,
// so that tests and fuzzers can run the miner many times in one process.
void ORX_release();
// Ends the process with the same-file message when the solution file is the data file under any
// name; part of ORX_init, for a caller that opens the solution file itself.
void ORX_check_same_file(const char* data_path, const char* solution_path);
// Set just before ORX_init ends the process with status 0 on a file without transactions.
extern bool ORX_ended_empty;
