// The miner's shared search in process. First-level ranges run one after another on several
// threads (PAR_run_units, what the MPI program runs on each rank): for ranges that cover the
// first level in order, the solution file and the counts are the one-thread search's, byte for
// byte, and the file position at each range's end cuts the file into exactly the bytes each range
// gives alone. The walk of the large search's heavy items, with weights that make small files
// heavy, gives the one-thread bytes too.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/proc.h"
#include "miner/orx.h"
#include "output/output.h"
#include "threads/parallel.h"
#include "splitmix.h"
#include "miner/state.h"

namespace {

struct Source {
  std::vector<int> cuts;  // ranges cuts[i] <= f < cuts[i + 1]
  size_t next = 0;
  std::vector<long long> ends;
};

bool source_next(void* ctx, int* lo, int* hi) {
  Source* s = static_cast<Source*>(ctx);
  if (s->next + 1 >= s->cuts.size()) return false;
  *lo = s->cuts[s->next];
  *hi = s->cuts[s->next + 1];
  s->next++;
  return true;
}

void source_done(void* ctx) {
  static_cast<Source*>(ctx)->ends.push_back(static_cast<long long>(ftello(fprint_fp)));
}

struct Result {
  std::string bytes;
  long long total = 0;
  std::vector<long long> ends;
  int nitems = 0;
};

// One in-process run on data file path with the words; the ranges from cuts (every candidate
// from 0 to the item count when cuts holds just {-1}), or the plain search when cuts is empty.
Result run(const std::string& dir, const std::vector<std::string>& words, int threads,
           std::vector<int> cuts) {
  std::vector<std::string> args{"ORXnew", dir + "/data.txt"};
  args.insert(args.end(), words.begin(), words.end());
  args.push_back(dir + "/sol.txt");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  ORX_init(static_cast<int>(argv.size()), argv.data());
  PAR_set_thread_count(threads);
  Result r;
  r.nitems = ORX_nitems;
  Source src;
  if (cuts.empty()) {
    PAR_run_search();
  } else {
    if (cuts.size() == 1) cuts = {0, ORX_nitems};
    src.cuts = cuts;
    PAR_UNITS units{source_next, source_done, &src};
    PAR_run_units(&units);
  }
  for (int s = 1; s <= ORX_maxsize; s++) r.total += ORX_sc[s];
  ORX_end();
  ORX_release();
  r.bytes = read_file(dir + "/sol.txt");
  r.ends = src.ends;
  return r;
}

std::string random_rows(rng& r, int lines, int width) {
  std::vector<int> percent(static_cast<size_t>(width));
  for (int& p : percent) p = r.between(5, 95);
  std::string out;
  for (int l = 0; l < lines; l++) {
    for (int i = 0; i < width; i++) {
      if (r.chance(percent[static_cast<size_t>(i)])) out += std::to_string(i) + " ";
    }
    out += "\n";
  }
  return out;
}

TEST(MinerUnits, RangesInOrderGiveTheOneThreadBytesAndTheirOwnBoundaries) {
  const std::string dir = make_temp_dir();
  rng r{0x0417ull};
  for (int c = 0; c < 16; c++) {
    const bool large = c % 2 == 1;
    write_file(dir + "/data.txt", random_rows(r, large ? r.between(120, 260) : r.between(20, 90),
                                              r.between(6, large ? 36 : 22)));
    const std::vector<std::string> words{c % 4 == 3 ? "2" : "0", large ? "50" : "2",
                                         std::to_string(r.between(1, 3))};
    const std::string what = "case " + std::to_string(c);
    const Result one = run(dir, words, 1, {});
    // Random cuts over the first level, empty ranges included.
    std::vector<int> cuts{0};
    while (cuts.back() < one.nitems) cuts.push_back(std::min(one.nitems, cuts.back() + r.between(0, 4)));
    for (int threads : {1, 3, 8}) {
      const Result many = run(dir, words, threads, cuts);
      EXPECT_TRUE(many.bytes == one.bytes) << what << " threads " << threads;
      EXPECT_EQ(many.total, one.total) << what << " threads " << threads;
      ASSERT_EQ(many.ends.size(), cuts.size() - 1) << what;
      EXPECT_EQ(many.ends.back(), static_cast<long long>(one.bytes.size())) << what;
      // Each range's bytes are what the range gives on its own.
      long long begin = 0;
      for (size_t u = 0; u + 1 < cuts.size(); u++) {
        const Result alone = run(dir, words, threads, {cuts[u], cuts[u + 1]});
        EXPECT_TRUE(alone.bytes == one.bytes.substr(static_cast<size_t>(begin),
                                                    static_cast<size_t>(many.ends[u] - begin)))
            << what << " threads " << threads << " range " << u;
        begin = many.ends[u];
      }
      if (HasFailure()) break;
    }
    if (HasFailure()) break;
  }
  remove_tree(dir);
}

// Rows over width items whose item occurrences number at least occurrences, so that the search
// is shared by the threads.
std::string rows_with_occurrences(rng& r, int width, int occurrences) {
  for (;;) {
    const std::string rows = random_rows(r, r.between(600, 900), width);
    int count = 0;
    for (size_t at = 0; at < rows.size(); at++) count += rows[at] == ' ';
    if (count >= occurrences) return rows;
  }
}

// Weights that walk every subtree with children (runs of its leaves), that hand over light
// subtrees one at a time or several at a time, and a bound on the held databases that the walk
// meets, so that it searches some candidates itself: every byte and count is the one-thread
// search's.
TEST(MinerWalk, WalkedItemsGiveTheOneThreadBytes) {
  const std::string dir = make_temp_dir();
  rng r{0x3A1Cull};
  struct Setting {
    double light_max;
    double run_weight;
    size_t hold_max;
  };
  const Setting settings[] = {{0, 0, size_t{1} << 30},
                              {1e5, 0, size_t{1} << 30},
                              {1e6, 1e6, size_t{1} << 30},
                              {1e6, 1e5, 4096}};
  long long runs = 0;
  for (int c = 0; c < 8; c++) {
    write_file(dir + "/data.txt", rows_with_occurrences(r, r.between(10, 18), 5000));
    const std::vector<std::string> words{c % 4 == 3 ? "2" : "0", std::to_string(r.between(50, 70)),
                                         std::to_string(r.between(1, 6))};
    const std::string what = "case " + std::to_string(c);
    const Result one = run(dir, words, 1, {});
    for (const Setting& w : settings) {
      PAR_set_walk(w.light_max, w.run_weight, w.hold_max);
      for (int threads : {2, 3, 8}) {
        const Result many = run(dir, words, threads, {});
        runs += PAR_walk_runs();
        EXPECT_TRUE(many.bytes == one.bytes) << what << " threads " << threads << " light "
                                             << w.light_max << " hold " << w.hold_max;
        EXPECT_EQ(many.total, one.total) << what << " threads " << threads;
      }
    }
    if (HasFailure()) break;
  }
  PAR_set_walk(PAR_WALK_LIGHT_MAX, PAR_WALK_RUN_WEIGHT, PAR_WALK_HOLD_MAX);
  EXPECT_GT(runs, 0) << "no run was handed over";
  remove_tree(dir);
}

}  // namespace
