// The partner set in both list orders: strictly ascending lists are intersected level by level
// without the counters (the last level is the partner set), other lists take the full counter
// scans. Long random runs of solutions sharing prefixes, as a depth-first miner writes them, are
// checked call by call against the partner set computed the obvious way. Ascending lists are
// intersected in three ways (a merge, a search of the shorter in the longer, a column of a bit
// matrix), chosen by the lengths and by which lists have columns; the matrix sizes are shrunk
// here so that small data reach all three.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "assembly/assembly.h"
#include "driver_fixture.h"
#include "assembly/reader.h"

namespace {

// Rows of X[0]'s list, each once, in list order, that hold every item of X.
std::vector<int> obvious_partner(const std::vector<int>& X) {
  std::vector<int> y;
  std::vector<int> first = list_of(X[0]);
  for (size_t t = 0; t < first.size(); t++) {
    int r = first[t];
    if (std::find(first.begin(), first.begin() + static_cast<long>(t), r) !=
        first.begin() + static_cast<long>(t))
      continue;
    bool all = true;
    for (size_t i = 1; all && i < X.size(); i++) {
      std::vector<int> l = list_of(X[i]);
      all = std::find(l.begin(), l.end(), r) != l.end();
    }
    if (all) y.push_back(r);
  }
  return y;
}

// How a data file's lines are made.
// skewed: transactions whose items 0 to 3 are on 90% of the lines and the others on `percent`,
// so that deep levels are far shorter than the lists of the frequent items.
enum class shape { distinct_items, repeated_items, graph_ascending, graph_shuffled, skewed };

struct order_case {
  const char* name;
  shape kind;
  int lines;
  int items;  // transactions: item numbers 0 to items - 1
  int percent;  // chance of each item (transactions) or edge (graphs)
};

// Random transactions, or a random symmetric graph of `lines` vertices.
std::string make_data(const order_case& c, std::mt19937& rng) {
  std::uniform_int_distribution<int> pct(0, 99);
  std::vector<std::vector<int>> rows(static_cast<size_t>(c.lines));
  if (c.kind == shape::distinct_items || c.kind == shape::repeated_items ||
      c.kind == shape::skewed) {
    for (auto& row : rows) {
      for (int x = 0; x < c.items; x++) {
        if (pct(rng) >= (c.kind == shape::skewed && x < 4 ? 90 : c.percent)) continue;
        row.push_back(x);
        if (c.kind == shape::repeated_items && pct(rng) < 10) row.push_back(x);
      }
      std::shuffle(row.begin(), row.end(), rng);
    }
  } else {
    for (int u = 0; u < c.lines; u++) {
      for (int v = u + 1; v < c.lines; v++) {
        if (pct(rng) >= c.percent) continue;
        rows[static_cast<size_t>(u)].push_back(v);
        rows[static_cast<size_t>(v)].push_back(u);
      }
    }
    for (auto& row : rows) {
      if (c.kind == shape::graph_shuffled) std::shuffle(row.begin(), row.end(), rng);
    }
  }
  std::string text;
  for (const auto& row : rows) {
    for (int x : row) text += std::to_string(x) + " ";
    text += "\n";
  }
  return text;
}

// The next solution: keeps a random prefix of the previous one (all of it, part, or none) and
// adds distinct items with lists, so that equal, prefix, extension and fresh cases all occur.
std::vector<int> next_solution(const std::vector<int>& previous, const std::vector<int>& ids,
                               std::mt19937& rng) {
  std::uniform_int_distribution<size_t> keep_dist(0, previous.size());
  std::vector<int> X(previous.begin(), previous.begin() + static_cast<long>(keep_dist(rng)));
  std::uniform_int_distribution<size_t> add_dist(X.empty() ? 1 : 0, 4);
  std::uniform_int_distribution<size_t> pick(0, ids.size() - 1);
  for (size_t want = X.size() + add_dist(rng); X.size() < want && X.size() < ids.size();) {
    int x = ids[pick(rng)];
    if (std::find(X.begin(), X.end(), x) == X.end()) X.push_back(x);
  }
  return X;
}

class ListOrders : public temp_dir_test {
 protected:
  void TearDown() override {
    // A tuning test that stops at a failed assertion leaves its tuning behind otherwise.
    row_bitmap_sizes = row_bitmap_defaults;
    reset_driver_state();
    temp_dir_test::TearDown();
  }
};

// 400 calls of partner_set on the data of c, each checked against the obvious partner set,
// with all counters 0 after it and every cached level holding the rows of its prefix.
void check_calls(const order_case& c, std::mt19937& rng, const std::string& data_path) {
  bool graph = c.kind == shape::graph_ascending || c.kind == shape::graph_shuffled;
  ASSERT_TRUE(graph ? load_graph(data_path, 1, 1) : load_transactions(data_path, 1, 1));
  std::vector<int> ids;
  for (int x = 0; x < nids; x++) {
    if (has_list(x)) ids.push_back(x);
  }
  ASSERT_GE(ids.size(), 4u);
  std::vector<int> Y(static_cast<size_t>(max_list_len) + 1), X;
  for (int call = 0; call < 400; call++) {
    X = next_solution(X, ids, rng);
    std::vector<int> want = obvious_partner(X);
    int m = -2;
    std::string out = capture_stdout([&] {
      m = partner_set(X.data(), static_cast<int>(X.size()), static_cast<int>(want.size()),
                      Y.data());
    });
    ASSERT_EQ(out, "") << "call " << call;
    ASSERT_EQ(std::vector<int>(Y.begin(), Y.begin() + std::max(m, 0)), want) << "call " << call;
    for (int r = 0; r < nlines; r++) ASSERT_EQ(hits[r], 0) << "call " << call << ", row " << r;
    ASSERT_EQ(nlevels, static_cast<int>(X.size()));
    for (size_t j = 0; j < X.size(); j++) {
      std::vector<int> prefix_rows =
          obvious_partner(std::vector<int>(X.begin(), X.begin() + static_cast<long>(j) + 1));
      ASSERT_EQ(std::set<int>(levels[j].buf, levels[j].buf + levels[j].len),
                std::set<int>(prefix_rows.begin(), prefix_rows.end()))
          << "call " << call << ", level " << j;
    }
  }
}

TEST_F(ListOrders, EveryCallGivesTheObviousPartnerSet) {
  const order_case cases[] = {
      {"transactions, distinct items: ascending lists", shape::distinct_items, 80, 12, 45},
      {"transactions, sparse long rows", shape::distinct_items, 300, 40, 8},
      {"transactions, some items twice on a line", shape::repeated_items, 80, 12, 45},
      {"graph, ascending lines", shape::graph_ascending, 60, 0, 40},
      {"graph, shuffled lines", shape::graph_shuffled, 60, 0, 40},
  };
  std::mt19937 rng(20261222);
  for (const order_case& c : cases) {
    SCOPED_TRACE(c.name);
    check_calls(c, rng, file("d.txt", make_data(c, rng)));
  }
}

// The bit matrix as the only thing that differs: every list a column, some lists (the longest,
// as many as allowed and as the bytes hold), or none, on data whose deep levels are far shorter
// than some lists.
TEST_F(ListOrders, EveryIntersectionGivesTheObviousPartnerSet) {
  struct bitmap_case {
    const char* name;
    row_bitmap_tuning sizes;
  };
  const bitmap_case tunings[] = {
      {"every list a column", {1, 512, size_t{1} << 20}},
      {"the two longest lists a column", {1, 2, size_t{1} << 20}},
      {"70 lists a column: two groups", {1, 70, size_t{1} << 20}},
      {"one group by the bytes", {1, 512, 2 * 400 * sizeof(uint64_t) - 1}},
      {"no column", {1, 512, 0}},
      {"the default sizes", row_bitmap_defaults},
  };
  const order_case cases[] = {
      {"skewed transactions", shape::skewed, 400, 14, 3},
      {"skewed transactions, long frequent lists", shape::skewed, 1000, 10, 2},
      {"transactions, distinct items", shape::distinct_items, 400, 12, 30},
      {"graph, ascending lines", shape::graph_ascending, 400, 0, 6},
  };
  std::mt19937 rng(20261225);
  for (const bitmap_case& t : tunings) {
    SCOPED_TRACE(t.name);
    row_bitmap_sizes = t.sizes;
    for (const order_case& c : cases) {
      SCOPED_TRACE(c.name);
      check_calls(c, rng, file("d.txt", make_data(c, rng)));
    }
  }
  row_bitmap_sizes = row_bitmap_defaults;
}

}  // namespace
