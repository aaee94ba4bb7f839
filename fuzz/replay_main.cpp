// Replays fuzz inputs without libFuzzer, so that the seed corpora and every saved reproducer run
// in each build's tests. Each argument is a file or a folder whose files (not hidden, in name
// order) are passed one by one to LLVMFuzzerTestOneInput; a broken invariant aborts, as it does
// under libFuzzer. A folder without any input fails: the test would check nothing.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fs = std::filesystem;

// The inputs named by one argument, in a fixed order.
static std::vector<fs::path> inputs_of(const fs::path& arg) {
  std::vector<fs::path> files;
  if (!fs::is_directory(arg)) {
    files.push_back(arg);
    return files;
  }
  for (const fs::directory_entry& e : fs::directory_iterator(arg)) {
    if (e.is_regular_file() && e.path().filename().string()[0] != '.') files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Passes the file's bytes to the target; false when the file cannot be read.
static bool replay(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A copy of exactly the input's size, so that a read past its end is caught as under libFuzzer.
  std::vector<uint8_t> exact(bytes.begin(), bytes.end());
  LLVMFuzzerTestOneInput(exact.empty() ? nullptr : exact.data(), exact.size());
  return true;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s file-or-folder...\n", argv[0]);
    return 2;
  }
  for (int a = 1; a < argc; a++) {
    std::vector<fs::path> files = inputs_of(argv[a]);
    if (files.empty()) {
      fprintf(stderr, "no inputs in %s\n", argv[a]);
      return 1;
    }
    for (const fs::path& f : files) {
      if (!replay(f)) {
        fprintf(stderr, "cannot read %s\n", f.c_str());
        return 1;
      }
    }
    fprintf(stderr, "replayed %zu inputs from %s\n", files.size(), argv[a]);
  }
  return 0;
}
