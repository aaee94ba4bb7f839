// Helpers shared by the fuzz targets: temporary files, the reading of threshold bytes, a plain
// reading of data-file bytes to check the programs against, and the failure report that turns a
// broken invariant into a crash that libFuzzer saves as a reproducer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Reports a broken invariant on standard error (target, source line, condition, detail) and
// aborts, so that libFuzzer keeps the input and the replay test fails.
[[noreturn]] void fuzz_fail(const char* file, int line, const char* condition,
                            const std::string& detail);

// Checks an invariant; the detail expression is evaluated only when the check fails.
#define FUZZ_CHECK(cond, detail)                                 \
  do {                                                           \
    if (!(cond)) fuzz_fail(__FILE__, __LINE__, #cond, (detail)); \
  } while (0)

// A file of its own for one process and one tag, in $TMPDIR, else /dev/shm, else /tmp. The name
// holds the process id, so the parallel jobs of libFuzzer never share a file. The file is removed
// when the object goes out of scope or a check fails; the first one a process creates also
// removes the files of processes that died without removing theirs.
class fuzz_temp_file {
 public:
  explicit fuzz_temp_file(const char* tag);
  ~fuzz_temp_file();
  fuzz_temp_file(const fuzz_temp_file&) = delete;
  fuzz_temp_file& operator=(const fuzz_temp_file&) = delete;

  const char* path() const { return path_.c_str(); }
  // Replaces the file's contents with the given bytes; aborts when that fails.
  void write(const uint8_t* bytes, size_t size) const;
  // The file's bytes ("" when it does not exist).
  std::string read() const;

 private:
  std::string path_;
};

// A threshold byte as a command-line number: most bytes give small values around the interesting
// range lo .. lo + span - 1, the last eight give the extremes and the values around 50 where the
// miner switches searches.
int fuzz_threshold(uint8_t byte, int lo, int span);

// A digit run's value is held at this value once it passes the int range.
constexpr long long FUZZ_TOO_LARGE = 2147483648LL;

// The data file read the way both programs read it: a number is a maximal run of '0'..'9', any
// other byte separates, '\n' ends a line, bytes after the last '\n' form no line.
struct fuzz_data {
  std::vector<std::vector<long long>>
      lines;                        // numbers of each complete line, held at FUZZ_TOO_LARGE
  std::vector<long long> tail;      // numbers after the last '\n' that a separator ended
  long long largest = -1;           // largest value of any digit run, cut off or not (-1: none)
  long long largest_in_range = -1;  // the same over the runs of at most 2147483647
  // Complete lines that end before the first digit run above the int range, or every line when
  // there is none: what the driver's reader returns before it fails.
  size_t lines_before_too_large = 0;
  bool too_large = false;  // some digit run, anywhere, is above 2147483647
};
fuzz_data fuzz_read_data(const uint8_t* bytes, size_t size);

// Bytes quoted as a C string, for failure reports.
std::string fuzz_quote(const std::string& bytes);
// Numbers joined by blanks, for failure reports.
std::string fuzz_join(const std::vector<long long>& v);
std::string fuzz_join(const int* v, size_t n);
