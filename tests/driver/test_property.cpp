// Property test of the whole pipeline: on hundreds of random inputs, the bicliques that bicdriver
// writes (through the real ORXnew) equal a brute-force enumeration made here.
//  - Symmetric graphs without self-loops, lines ascending, with planted bicliques: every maximal
//    biclique with its larger side at least L and its smaller side at least S, written once, from
//    the smaller side (on equal sides, from the side holding the least vertex).
//  - Transaction files: every closed itemset of at least nmin_size items held by at least nmin_sup
//    rows, with the rows (data lines from 0) that hold it.
// The count line and the exit status (mod 256) equal the number of bicliques written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "driver_fixture.h"

namespace {

using side_t = std::vector<int>;
using biclique_t = std::pair<side_t, side_t>;  // (X sorted, Y as written)

std::vector<int> members(uint32_t mask, const std::vector<int>& value_of) {
  std::vector<int> out;
  for (size_t i = 0; i < value_of.size(); i++)
    if (mask >> i & 1u) out.push_back(value_of[i]);
  return out;
}

int popcount(uint32_t m) { return __builtin_popcount(m); }

// Parses the output file: pairs of lines "n x1 .. xn " and "m y1 .. ym ", each number followed by
// one blank. Fails the test on any other byte layout. X is returned sorted, Y as written.
std::vector<biclique_t> parse_output(const std::string& bytes) {
  std::vector<biclique_t> out;
  std::vector<side_t> lines;
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t end = bytes.find('\n', pos);
    EXPECT_NE(end, std::string::npos) << "unterminated line";
    if (end == std::string::npos) break;
    std::string line = bytes.substr(pos, end - pos);
    pos = end + 1;
    side_t numbers;
    size_t i = 0;
    while (i < line.size()) {
      size_t blank = line.find(' ', i);
      EXPECT_NE(blank, std::string::npos) << "number without its blank: " << line;
      if (blank == std::string::npos || blank == i) return {};
      numbers.push_back(std::stoi(line.substr(i, blank - i)));
      i = blank + 1;
    }
    EXPECT_FALSE(numbers.empty());
    if (numbers.empty() || numbers[0] != static_cast<int>(numbers.size()) - 1) {
      ADD_FAILURE() << "bad size in line: " << line;
      return {};
    }
    lines.emplace_back(numbers.begin() + 1, numbers.end());
  }
  EXPECT_EQ(lines.size() % 2, 0u);
  for (size_t k = 0; k + 1 < lines.size(); k += 2) {
    side_t x = lines[k];
    std::sort(x.begin(), x.end());
    out.emplace_back(x, lines[k + 1]);
  }
  return out;
}

class PipelineProperty : public temp_dir_test {
 protected:
  // Runs the pipeline on data and compares what it writes with expected.
  void check(const std::string& data, const std::string& type, int nmin_sup, int nmin_size,
             const std::set<biclique_t>& expected) {
    write_file(path("data.txt"), data);
    proc_result r = run_proc({BICDRIVER_PATH, "data.txt", type, std::to_string(nmin_sup),
                              std::to_string(nmin_size), "out.txt"},
                             dir, ORXNEW_DIR);
    std::vector<biclique_t> got = parse_output(read_file(path("out.txt")));
    std::set<biclique_t> got_set(got.begin(), got.end());
    EXPECT_EQ(got_set.size(), got.size()) << "a biclique written twice";
    EXPECT_EQ(got_set, expected);
    for (const biclique_t& b : got) EXPECT_TRUE(std::is_sorted(b.second.begin(), b.second.end()));
    std::string count_line = "#Maximal bicliques: " + std::to_string(got.size()) + "\n";
    ASSERT_GE(r.out.size(), count_line.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - count_line.size()), count_line) << r.out;
    EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, static_cast<int>(got.size() & 0xff));
  }
};

// A random symmetric graph on nv vertices (adjacency masks) with one or two planted bicliques.
std::vector<uint32_t> random_graph(std::mt19937& rng, int nv) {
  std::vector<uint32_t> adj(static_cast<size_t>(nv), 0);
  auto join = [&](int u, int v) {
    if (u == v) return;
    adj[u] |= 1u << v;
    adj[v] |= 1u << u;
  };
  int planted = std::uniform_int_distribution<int>(1, 2)(rng);
  for (int p = 0; p < planted; p++) {
    std::vector<int> order(static_cast<size_t>(nv));
    for (int v = 0; v < nv; v++) order[v] = v;
    std::shuffle(order.begin(), order.end(), rng);
    int a = std::uniform_int_distribution<int>(1, std::min(4, nv - 1))(rng);
    int b = std::uniform_int_distribution<int>(1, std::min(5, nv - a))(rng);
    for (int i = 0; i < a; i++)
      for (int j = a; j < a + b; j++) join(order[i], order[j]);
  }
  double density = std::uniform_real_distribution<double>(0.0, 0.5)(rng);
  std::bernoulli_distribution edge(density);
  for (int u = 0; u < nv; u++)
    for (int v = u + 1; v < nv; v++)
      if (edge(rng)) join(u, v);
  return adj;
}

std::string graph_text(const std::vector<uint32_t>& adj, const std::string& sep) {
  std::string text;
  for (size_t v = 0; v < adj.size(); v++) {
    bool first = true;
    for (size_t u = 0; u < adj.size(); u++) {
      if (!(adj[v] >> u & 1u)) continue;
      text += (first ? "" : sep) + std::to_string(u);
      first = false;
    }
    text += "\n";
  }
  return text;
}

// Every maximal biclique (A, B), A = N(B) and B = N(A), taken from the side the driver writes.
std::set<biclique_t> brute_bicliques(const std::vector<uint32_t>& adj, int L, int S) {
  const int nv = static_cast<int>(adj.size());
  std::vector<int> id(static_cast<size_t>(nv));
  for (int v = 0; v < nv; v++) id[v] = v;
  auto common = [&](uint32_t set) {
    uint32_t n = (1u << nv) - 1;
    for (int v = 0; v < nv; v++)
      if (set >> v & 1u) n &= adj[v];
    return n;
  };
  std::set<biclique_t> out;
  for (uint32_t a = 1; a < (1u << nv); a++) {
    uint32_t b = common(a);
    if (b == 0 || common(b) != a) continue;
    int na = popcount(a), nb = popcount(b);
    bool smaller_side = na < nb || (na == nb && __builtin_ctz(a) < __builtin_ctz(b));
    if (smaller_side && na >= S && nb >= L) out.emplace(members(a, id), members(b, id));
  }
  return out;
}

TEST_F(PipelineProperty, RandomGraphsGiveEveryMaximalBicliqueOnce) {
  const char* seps[] = {" ", " ", "\t", ", "};
  size_t total = 0, square = 0;  // how much the inputs exercise, checked at the end
  for (int run = 0; run < 300; run++) {
    const uint32_t seed = 7000 + run;
    std::mt19937 rng(seed);
    int nv = std::uniform_int_distribution<int>(2, 12)(rng);
    std::vector<uint32_t> adj = random_graph(rng, nv);
    int sup = std::uniform_int_distribution<int>(1, 3)(rng);
    int size = std::uniform_int_distribution<int>(1, 3)(rng);
    std::string data = graph_text(adj, seps[rng() % 4]);
    SCOPED_TRACE("seed " + std::to_string(seed) + ", support " + std::to_string(sup) +
                 ", size " + std::to_string(size) + ", graph:\n" + data);
    std::set<biclique_t> expected = brute_bicliques(adj, std::max(sup, size), std::min(sup, size));
    total += expected.size();
    for (const biclique_t& b : expected) square += b.first.size() == b.second.size();
    check(data, "1", sup, size, expected);
    if (HasFailure()) return;
  }
  EXPECT_GT(total, 1000u);
  EXPECT_GT(square, 100u);
}

// A random transaction file: rows of distinct items (numbers from a sparse set) in random order,
// with blank and repeated lines, CRLF line ends, and a final line without newline that is no row.
struct transactions {
  std::vector<uint32_t> rows;  // item masks of the complete lines
  std::vector<int> value_of;   // item index to its number in the file
  std::string text;
};

transactions random_transactions(std::mt19937& rng) {
  transactions t;
  int nitems = std::uniform_int_distribution<int>(1, 9)(rng);
  std::set<int> values;
  while (static_cast<int>(values.size()) < nitems)
    values.insert(std::uniform_int_distribution<int>(0, rng() % 3 == 0 ? 100000 : 40)(rng));
  t.value_of.assign(values.begin(), values.end());
  int nrows = std::uniform_int_distribution<int>(1, 14)(rng);
  double p = std::uniform_real_distribution<double>(0.2, 0.9)(rng);
  std::bernoulli_distribution holds(p);
  const std::string end = rng() % 4 == 0 ? "\r\n" : "\n";
  for (int r = 0; r < nrows; r++) {
    uint32_t mask = 0;
    if (r > 0 && rng() % 5 == 0) {
      mask = t.rows[rng() % t.rows.size()];
    } else if (rng() % 8 != 0) {
      for (int i = 0; i < nitems; i++)
        if (holds(rng)) mask |= 1u << i;
    }
    t.rows.push_back(mask);
    std::vector<int> items = members(mask, t.value_of);
    std::shuffle(items.begin(), items.end(), rng);
    for (size_t i = 0; i < items.size(); i++) t.text += (i ? " " : "") + std::to_string(items[i]);
    t.text += end;
  }
  if (rng() % 4 == 0) t.text += std::to_string(t.value_of[0]);  // unfinished: no row
  return t;
}

std::set<biclique_t> brute_closed_itemsets(const transactions& t, int nmin_sup, int nmin_size) {
  const int nitems = static_cast<int>(t.value_of.size());
  std::set<biclique_t> out;
  for (uint32_t set = 1; set < (1u << nitems); set++) {
    if (popcount(set) < nmin_size) continue;
    side_t rows;
    uint32_t closure = (1u << nitems) - 1;
    for (size_t r = 0; r < t.rows.size(); r++) {
      if ((t.rows[r] & set) != set) continue;
      rows.push_back(static_cast<int>(r));
      closure &= t.rows[r];
    }
    if (static_cast<int>(rows.size()) < nmin_sup || closure != set) continue;
    out.emplace(members(set, t.value_of), rows);
  }
  return out;
}

TEST_F(PipelineProperty, RandomTransactionsGiveEveryClosedItemset) {
  size_t total = 0;
  for (int run = 0; run < 250; run++) {
    const uint32_t seed = 91000 + run;
    std::mt19937 rng(seed);
    transactions t = random_transactions(rng);
    int sup = std::uniform_int_distribution<int>(1, 4)(rng);
    int size = std::uniform_int_distribution<int>(1, 3)(rng);
    SCOPED_TRACE("seed " + std::to_string(seed) + ", support " + std::to_string(sup) +
                 ", size " + std::to_string(size) + ", data:\n" + t.text);
    std::set<biclique_t> expected = brute_closed_itemsets(t, sup, size);
    total += expected.size();
    check(t.text, "0", sup, size, expected);
    if (HasFailure()) return;
  }
  EXPECT_GT(total, 800u);
}

// The brute forces themselves, on inputs small enough to check by hand.
TEST(BruteForce, KnownAnswers) {
  // Triangle: three bicliques {v} x {the other two}.
  std::vector<uint32_t> tri = {0b110, 0b101, 0b011};
  std::set<biclique_t> tri_expected = {{{0}, {1, 2}}, {{1}, {0, 2}}, {{2}, {0, 1}}};
  EXPECT_EQ(brute_bicliques(tri, 1, 1), tri_expected);
  EXPECT_TRUE(brute_bicliques(tri, 3, 1).empty());
  // Four-cycle 0-1-2-3: {0,2} x {1,3} once, from the side holding vertex 0.
  std::vector<uint32_t> c4 = {0b1010, 0b0101, 0b1010, 0b0101};
  EXPECT_EQ(brute_bicliques(c4, 2, 2), (std::set<biclique_t>{{{0, 2}, {1, 3}}}));
  transactions t;
  t.value_of = {1, 2, 3};
  t.rows = {0b011, 0b111, 0b110};  // "1 2", "1 2 3", "2 3"
  std::set<biclique_t> t_expected = {
      {{2}, {0, 1, 2}}, {{1, 2}, {0, 1}}, {{2, 3}, {1, 2}}, {{1, 2, 3}, {1}}};
  EXPECT_EQ(brute_closed_itemsets(t, 1, 1), t_expected);
  EXPECT_EQ(brute_closed_itemsets(t, 2, 2), (std::set<biclique_t>{{{1, 2}, {0, 1}}, {{2, 3}, {1, 2}}}));
}

}  // namespace
