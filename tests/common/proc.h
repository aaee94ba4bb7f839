// Test helpers: run a real program in a chosen directory and capture what it prints,
// and small file utilities for temporary directories. Used by the end-to-end suites.
#pragma once
#include <string>
#include <vector>

struct proc_result {
  int status = -1;       // exit status (0..255) when the program exited
  bool signaled = false; // true when the program ended by a signal
  int signal = 0;        // that signal
  std::string out;       // everything written to standard output
  std::string err;       // everything written to standard error
  long peak_rss_kb = 0;  // the child's peak resident memory in KiB (from wait4), which covers
                         // the children it waited for as well
};

// Runs argv[0] (looked up on PATH when it holds no '/') with the arguments argv[1..] in the
// directory cwd. path_env replaces PATH for the child unless it is empty. Standard input is
// /dev/null. With address_limit above 0 the child runs under that address-space limit in bytes
// (RLIMIT_AS, set before the exec). Waits for the child and returns its status, output and peak
// memory.
proc_result run_proc(const std::vector<std::string>& argv, const std::string& cwd,
                     const std::string& path_env = "", long long address_limit = 0);

// Creates a fresh empty directory under the system's temporary directory and returns its path.
std::string make_temp_dir();
// Removes a directory tree made by make_temp_dir (best effort).
void remove_tree(const std::string& dir);
void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);  // the bytes, or "" when it cannot be read
bool file_exists(const std::string& path);
// text with the six characters after each "bicdriver-" replaced by "XXXXXX": the driver's
// temporary file names, which differ from run to run, made comparable.
std::string mask_temp_names(std::string text);

// Sets the environment variable name to value (unsets it for nullptr) for the programs started
// while it lives, and gives the variable back its old value, or its absence, when it ends.
class scoped_env {
 public:
  scoped_env(const char* name, const char* value);
  ~scoped_env();
  scoped_env(const scoped_env&) = delete;
  scoped_env& operator=(const scoped_env&) = delete;

 private:
  std::string name_;
  bool had_ = false;
  std::string saved_;
};
