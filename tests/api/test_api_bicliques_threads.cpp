// maximal_bicliques on several threads: every biclique, note and count the same as the
// one-thread run, in the same order, for both data types, every side and tiny chunks, which make
// the workers, the bound on chunks in flight and the ordered delivery meet at every itemset.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/assemble.h"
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
  // Five rows with at least five bicliques, and the one-thread run on them.
  Dataset five_rows(mined& one) {
    write_file(dir + "/data.txt", "1 2 4\n0 2 4 5\n1 2 3 4\n0 1 2 4 5\n2 3\n");
    const Dataset d = bicliques::read(dir + "/data.txt");
    Options o;
    o.threads = 1;
    one = maximal(d, o);
    EXPECT_GE(one.bicliques.size(), 5u);
    return d;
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
  mined all;
  const Dataset d = five_rows(all);
  Options o;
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

// The records reach the pool as a stream cut anywhere, in ints and records alike: pieces of
// 1, 2, 3, ... bytes give the bicliques of the one-thread run, for every chunk shape.
TEST_F(ApiThreads, RecordStreamCutAnywhere) {
  mined one;
  const Dataset d = five_rows(one);
  Options o;
  const detail::stream_source cut = [](const Dataset& data, const Options& options,
                                       const std::function<bool(const char*, size_t)>& take) {
    std::string bytes;
    Options alone = options;
    alone.threads = 1;
    bicliques::closed_itemsets(data, alone, [&bytes](const int32_t* items, size_t n, int64_t s) {
      const int32_t head = static_cast<int32_t>(n), support = static_cast<int32_t>(s);
      bytes.append(reinterpret_cast<const char*>(&head), sizeof head);
      bytes.append(reinterpret_cast<const char*>(items), n * sizeof(int32_t));
      bytes.append(reinterpret_cast<const char*>(&support), sizeof support);
      return true;
    });
    size_t at = 0, piece = 1;
    while (at < bytes.size()) {
      const size_t len = std::min(piece++, bytes.size() - at);
      if (!take(bytes.data() + at, len)) break;
      at += len;
    }
    return int64_t{0};
  };
  const detail::pool_tuning shapes[] = {{1, 1 << 16, 1}, {2, 3, 2}, detail::pool_defaults};
  for (const detail::pool_tuning& shape : shapes) {
    detail::pool_sizes = shape;
    for (int threads : {3, 8}) {
      SCOPED_TRACE("threads " + std::to_string(threads) + " chunk " +
                   std::to_string(shape.chunk_itemsets));
      o.threads = threads;
      mined many;
      many.count = detail::maximal_bicliques_from(
          d, o, bicliques::closed_itemsets,
          [&many](const int32_t* x, size_t nx, const int32_t* y, size_t ny) {
            many.bicliques.push_back(biclique{{x, x + nx}, {y, y + ny}});
            return true;
          },
          [&many](const std::string& text) { many.notes.push_back(text); }, cut);
      EXPECT_EQ(many.bicliques, one.bicliques);
      EXPECT_EQ(many.count, one.count);
    }
  }
}

// A call of the library from a visitor that runs on one of the call's own threads is refused,
// not left waiting for the running call.
TEST_F(ApiThreads, CallFromVisitorRefused) {
  Options o;
  for (int threads : {3, 8}) {
    o.threads = threads;
    expect_call_from_visitor_refused(all_subsets(), o);
  }
}

}  // namespace
