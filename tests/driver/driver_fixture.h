// Helpers shared by the driver's suites: a temporary directory per test, in-process runs of the
// driver's passes with their console output captured, and the real bicdriver run as a process.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/proc.h"

// A fresh temporary directory, removed with everything in it when the test ends.
class temp_dir_test : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = make_temp_dir();
    ASSERT_FALSE(dir.empty());
  }
  void TearDown() override { remove_tree(dir); }
  std::string path(const std::string& name) const { return dir + "/" + name; }
  // Writes bytes to name in the directory and returns its path.
  std::string file(const std::string& name, const std::string& bytes) const {
    write_file(path(name), bytes);
    return path(name);
  }
  std::string dir;
};

// Runs fn with standard output captured and returns what it printed.
template <class F> std::string capture_stdout(F fn) {
  ::testing::internal::CaptureStdout();
  fn();
  return ::testing::internal::GetCapturedStdout();
}

// Releases everything the driver's passes and assembly keep in program-wide state.
void reset_driver_state();

// Runs both passes of one mode over path and creates the hit counters, as the pipeline does;
// graph mode takes L and S, transaction mode nmin_sup and nmin_size. False on a failed pass.
bool load_graph(const std::string& path, int L, int S);
bool load_transactions(const std::string& path, int nmin_sup, int nmin_size);

// A list of the driver's lists as a vector (empty when the list does not exist).
std::vector<int> list_of(int id);
bool has_list(int id);

// Writes an executable shell script named name into dir.
void write_script(const std::string& dir, const std::string& name, const std::string& body);

struct rng;

// Random data files for the end-to-end suites, the same bytes for the same seed everywhere.
// Transactions of distinct items: rows lines, each of up to width items below span.
std::string transactions(rng& g, int rows, int width, int span);
// A symmetric graph, lines ascending: left vertices 0 to left - 1, each joined at random to up
// to width (at least one) right vertices left + w, w below right.
std::string bipartite_graph(rng& g, int left, int width, int right);
