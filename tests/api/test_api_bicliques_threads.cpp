// maximal_bicliques on several threads: every biclique, note and count the same as the
// one-thread run, in the same order, for both data types, every side and tiny chunks, which make
// the workers, the bound on chunks in flight and the ordered delivery meet at every itemset.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "api/assembly_pool.h"
#include "api_helpers.h"
#include "bicliques/bicliques.hpp"
#include "common/proc.h"

namespace {

using namespace api_test;
using bicliques::Dataset;
using bicliques::Options;
using bicliques::Side;
namespace detail = bicliques::detail;

class ApiThreads : public ::testing::Test {
 protected:
  void SetUp() override { dir = make_temp_dir(); }
  void TearDown() override {
    detail::pool_sizes = detail::pool_defaults;
    remove_tree(dir);
  }
  // Every run of data at threads 3 and 8, for each chunk shape, against the one-thread run,
  // which it returns.
  mined expect_as_one_thread(const Dataset& data, Options o, const std::string& trace) {
    o.threads = 1;
    const mined one = maximal(data, o);
    const detail::pool_tuning shapes[] = {{1, 1 << 16, 1}, {2, 3, 2}, {3, 1 << 16, 4},
                                          detail::pool_defaults};
    for (const detail::pool_tuning& shape : shapes) {
      detail::pool_sizes = shape;
      for (int threads : {3, 8}) {
        SCOPED_TRACE(trace + " threads " + std::to_string(threads) + " chunk " +
                     std::to_string(shape.chunk_itemsets));
        o.threads = threads;
        const mined many = maximal(data, o);
        EXPECT_EQ(many.bicliques, one.bicliques);
        EXPECT_EQ(many.notes, one.notes);
        EXPECT_EQ(many.count, one.count);
      }
    }
    return one;
  }
  std::string dir;
};

TEST_F(ApiThreads, RandomTransactionsAndGraphs) {
  std::mt19937 rng(5);
  for (int round = 0; round < 30; round++) {
    const bool graph = round % 2;
    const auto rows = graph ? random_graph(rng) : random_transactions(rng, round % 3 == 0, false);
    write_file(dir + "/data.txt", rows_text(rows));
    const Dataset d = bicliques::read(dir + "/data.txt");
    for (Side side : {Side::Items, Side::Rows, Side::Auto}) {
      Options o;
      o.min_support = 1 + static_cast<int>(rng() % 2);
      o.min_size = 1 + static_cast<int>(rng() % 2);
      o.graph = graph;
      o.side = side;
      expect_as_one_thread(d, o, "round " + std::to_string(round) + ":\n" + rows_text(rows));
    }
  }
}

// Warnings come from the workers' captured messages and must keep their places.
TEST_F(ApiThreads, NotesInOrder) {
  write_file(dir + "/graph.txt", "1 2 3\n0\n0 1 3\n2 0 1\n1 2\n");
  Options o;
  o.graph = true;
  const mined one = expect_as_one_thread(bicliques::read(dir + "/graph.txt"), o, "asymmetric graph");
  EXPECT_GE(one.notes.size(), 2u);
}

TEST_F(ApiThreads, BenchmarkFile) {
  const std::string path = std::string(SHARED_DATA_DIR) + "/ucforum.rows";
  if (!file_exists(path)) {
    std::printf("skipped: %s is absent\n", path.c_str());
    return;
  }
  Options o;
  expect_as_one_thread(bicliques::read(path), o, "ucforum 1 1");
}

// The pool's early ends, with chunks of one itemset so that several are in flight: a visitor
// that says stop is visited exactly k times; one that throws, twice; the next call is whole.
TEST_F(ApiThreads, EarlyEnds) {
  write_file(dir + "/data.txt", "1 2 4\n0 2 4 5\n1 2 3 4\n0 1 2 4 5\n2 3\n");
  const Dataset d = bicliques::read(dir + "/data.txt");
  Options o;
  o.threads = 1;
  const mined all = maximal(d, o);
  ASSERT_GE(all.bicliques.size(), 5u);
  detail::pool_sizes = detail::pool_tuning{1, 1 << 16, 1};
  for (int threads : {3, 8}) {
    o.threads = threads;
    for (size_t k : {size_t{1}, size_t{3}}) {
      SCOPED_TRACE("threads " + std::to_string(threads) + " stop at " + std::to_string(k));
      size_t visits = 0;
      const int64_t count = bicliques::maximal_bicliques(
          d, o,
          [&](const int32_t*, size_t, const int32_t*, size_t) { return ++visits < k; });
      EXPECT_EQ(count, static_cast<int64_t>(k));
      EXPECT_EQ(visits, k);
    }
    int visits = 0;
    try {
      bicliques::maximal_bicliques(d, o, [&](const int32_t*, size_t, const int32_t*, size_t) {
        if (++visits == 2) throw std::logic_error("boom");
        return true;
      });
      ADD_FAILURE() << "no error";
    } catch (const bicliques::Error& e) {
      EXPECT_EQ(e.what(), std::string("visitor failed: boom"));
    }
    EXPECT_EQ(visits, 2);
    expect_stop_from_another_thread(all_subsets(), o);
    EXPECT_EQ(maximal(d, o).bicliques, all.bicliques);
  }
}

}  // namespace
