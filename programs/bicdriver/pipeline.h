// The driver's command line and pipeline: checks the five words, guards the solution file, runs
// the miner as a child process, then has the data file read and the bicliques written.
#pragma once

#include "readers/input_convert.h"
#include "assembly/transpose.h"

// Name of the solution file in the current directory, written by the miner, read by the driver.
constexpr const char* solution_filename = "temp.txt";

// The whole program: returns the exit status, the biclique count's low byte, 0 after the usage or
// threshold message, and 255 (status -1) after a fatal error.
int driver_main(int argc, char** argv);

// Reads the option words in front of the five words, only when more than five words follow the
// program name: words from argv[1] on that start with '-' (a lone "-" is a file name), up to and
// including a "--" that ends them. Sets mode (default no) and first, the index of the first of
// the remaining words. False (message printed) at an unknown word or a bad value.
bool parse_options(int argc, char** argv, int& first, transpose_mode& mode);
// The same, also reading --input=rows|edges|names and --sep=blank|tab|comma|C into in (default
// rows, separator detected); --sep with another input than names is refused.
bool parse_options(int argc, char** argv, int& first, transpose_mode& mode, input_options& in);

// A converted run (--input=edges or names, data type 0): guards the user's files, converts the
// data into a temporary file, opens the output as the exchanged path does, runs
// run_pipeline_sides on the converted file into a second temporary file and copies that into
// the output with ids and names mapped back. The temporary files are gone on return.
bool run_pipeline_input(const char* miner_name, const char* data_filename, int nmin_sup,
                        int nmin_size, const char* output_filename, transpose_mode mode,
                        const input_options& in);

// Opens the output file created or emptied, never the solution file: the descriptor, or -1 when
// it cannot be opened (message printed, not fatal), or -2 when it is the solution file or cannot
// be emptied (message printed, fatal). A file it creates is watched until the caller settles it
// (settle_created_output), so that a run that does not finish leaves none.
int open_exchanged_output(const char* output_filename, const char* solution_file);

// The number in text as atoi reads it (white space, one sign, digits; 0 without digits), clamped
// to the int range instead of overflowing.
int parse_int(const char* text);

// True when path names the same file as solution_filename in the current directory: the same
// device and inode when both exist, else the same directory and the base name "temp.txt".
bool is_solution_file(const char* path);

// Refuses a data or output file that is the solution file, removes a stale solution file, echoes
// and runs the miner, then calls post_process. False (message printed) on a fatal error.
bool run_pipeline(const char* miner_name, const char* data_filename, int data_type, int nmin_sup,
                  int nmin_size, const char* output_filename);

// run_pipeline with a choice of side in transaction mode: with mode yes, or automatic when the
// data favour it (prefer_transposed), the miner runs on the transposed data in a temporary file
// with the two thresholds exchanged, and the same bicliques are written, items first. Mode no,
// and graph data whatever the mode, is run_pipeline. The temporary files are gone on return.
bool run_pipeline_sides(const char* miner_name, const char* data_filename, int data_type,
                        int nmin_sup, int nmin_size, const char* output_filename,
                        transpose_mode mode);

// Starts miner_name (looked up on PATH, no shell) with the five arguments and waits for it,
// reading its reports on an inherited pipe. A miner that cannot start, or fails before it opens
// the solution file, is not reported; one ended by a signal, or that opened the solution file and
// did not report its successful end, prints its message and gives false.
bool run_miner(const char* miner_name, const char* data_filename, int data_type, int nmin_sup,
               int nmin_size);

// The two passes over the data file in the mode of data_type, the hit counters, the assembly and
// the release of the lists. False (message printed) on a fatal error.
bool post_process(const char* data_filename, int data_type, int nmin_sup, int nmin_size,
                  const char* solution_file, const char* output_filename);
