// Helpers shared by the fuzz targets (see fuzz_util.h).
#include "fuzz_util.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

// Temporary files of this process that exist now; removed before a failure aborts the process.
static std::set<std::string> live_files;

void fuzz_fail(const char* file, int line, const char* condition, const std::string& detail) {
  fprintf(stderr, "FUZZ INVARIANT FAILED at %s:%d: %s\n%s\n", file, line, condition,
          detail.c_str());
  fflush(stderr);
  for (const std::string& path : live_files) unlink(path.c_str());
  abort();
}

// The folder for temporary files: $TMPDIR when set, else the memory file system when present.
static std::string temp_folder() {
  const char* env = getenv("TMPDIR");
  if (env && *env) return env;
  struct stat st;
  if (stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && access("/dev/shm", W_OK) == 0) {
    return "/dev/shm";
  }
  return "/tmp";
}

static const char temp_prefix[] = "bicliques-fuzz-";

// Removes the files that processes no longer running left behind: a sanitizer report ends the
// process without running destructors.
static void sweep_dead_files(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  const size_t prefix_len = sizeof temp_prefix - 1;
  while (const dirent* e = readdir(dir)) {
    if (strncmp(e->d_name, temp_prefix, prefix_len) != 0) continue;
    long pid = strtol(e->d_name + prefix_len, nullptr, 10);
    if (pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
      unlink((folder + "/" + e->d_name).c_str());
    }
  }
  closedir(dir);
}

fuzz_temp_file::fuzz_temp_file(const char* tag) {
  static bool swept = false;
  const std::string folder = temp_folder();
  if (!swept) {
    sweep_dead_files(folder);
    swept = true;
  }
  path_ = folder + "/" + temp_prefix + std::to_string(static_cast<long long>(getpid())) + "-" + tag;
  live_files.insert(path_);
}

fuzz_temp_file::~fuzz_temp_file() {
  unlink(path_.c_str());
  live_files.erase(path_);
}

void fuzz_temp_file::write(const uint8_t* bytes, size_t size) const {
  FILE* fp = fopen(path_.c_str(), "wb");
  FUZZ_CHECK(fp != nullptr, "cannot create " + path_);
  bool ok = size == 0 || fwrite(bytes, 1, size, fp) == size;
  ok = fclose(fp) == 0 && ok;
  FUZZ_CHECK(ok, "cannot write " + path_);
}

std::string fuzz_temp_file::read() const {
  std::string out;
  FILE* fp = fopen(path_.c_str(), "rb");
  if (!fp) return out;
  char buf[1 << 14];
  size_t got;
  while ((got = fread(buf, 1, sizeof buf, fp)) > 0) out.append(buf, got);
  fclose(fp);
  return out;
}

int fuzz_threshold(uint8_t byte, int lo, int span) {
  static const int extremes[8] = {INT_MAX, INT_MIN, 49, 50, 51, 100, 1000, INT_MAX - 1};
  if (byte >= 248) return extremes[byte - 248];
  return lo + byte % span;
}

// Records the value of a digit run that has ended (by a separator or by the end of the bytes).
static void note_run(fuzz_data& d, long long value) {
  if (value > d.largest) d.largest = value;
  if (value <= INT_MAX && value > d.largest_in_range) d.largest_in_range = value;
}

fuzz_data fuzz_read_data(const uint8_t* bytes, size_t size) {
  fuzz_data d;
  std::vector<long long> line;
  long long value = 0;
  bool in_number = false;
  bool seen_too_large = false;
  for (size_t i = 0; i < size; i++) {
    unsigned digit = static_cast<unsigned>(bytes[i]) - '0';
    if (digit < 10) {
      value = in_number ? value * 10 + digit : digit;
      if (value > INT_MAX) value = FUZZ_TOO_LARGE;
      in_number = true;
      if (value > INT_MAX && !seen_too_large) {
        seen_too_large = true;
        d.too_large = true;
        d.lines_before_too_large = d.lines.size();
      }
      continue;
    }
    if (in_number) {
      line.push_back(value);
      note_run(d, value);
    }
    in_number = false;
    if (bytes[i] == '\n') {
      d.lines.push_back(line);
      line.clear();
    }
  }
  if (in_number) note_run(d, value);
  d.tail = line;
  if (!seen_too_large) d.lines_before_too_large = d.lines.size();
  return d;
}

std::string fuzz_quote(const std::string& bytes) {
  static const char hex[] = "0123456789abcdef";
  std::string q = "\"";
  for (unsigned char c : bytes) {
    if (c == '\n') {
      q += "\\n";
    } else if (c == '"' || c == '\\') {
      q += '\\';
      q += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      q += "\\x";
      q += hex[c >> 4];
      q += hex[c & 15];
      q += "\"\"";  // so that a following hex digit is not read as part of the escape
    } else {
      q += static_cast<char>(c);
    }
  }
  return q + "\"";
}

std::string fuzz_join(const std::vector<long long>& v) {
  std::string s;
  for (size_t i = 0; i < v.size(); i++) s += (i ? " " : "") + std::to_string(v[i]);
  return s;
}

std::string fuzz_join(const int* v, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; i++) s += (i ? " " : "") + std::to_string(v[i]);
  return s;
}
