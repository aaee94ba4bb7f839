// Checks of the property tests' reference model: its reading of data files, the swap rule, the
// three enumerations of closed itemsets against each other, and what it expects a run to report.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>

#include "brute.h"
#include "splitmix.h"

namespace {

using brute::solution;
using lines_t = std::vector<std::vector<long long>>;

std::string show(const std::vector<solution>& sols) {
  std::ostringstream o;
  for (const solution& s : sols) {
    o << "{";
    for (long long x : s.items) o << " " << x;
    o << " }:" << s.support << "\n";
  }
  return o.str();
}

struct parse_case {
  const char* name;
  std::string bytes;
  lines_t lines;
};

TEST(BruteReference, ReadsLinesAndNumbersLikeTheMiner) {
  const parse_case cases[] = {
      {"empty file", "", {}},
      {"letters split numbers", "12abc34\n", {{12, 34}}},
      {"minus is a separator", "-5\n", {{5}}},
      {"point splits", "3.5\n", {{3, 5}}},
      {"final line without newline is no line", "1 2\n3 4", {{1, 2}}},
      {"blank lines keep their place", "\n\n7\n", {{}, {}, {7}}},
      {"carriage return separates", "1\r\n2 3\r\n", {{1}, {2, 3}}},
      {"leading zeros", "007 0\n", {{7, 0}}},
      // Octal escapes end after three digits: the bytes 4, 0xff, 5, 0x80, 6, newline.
      {"high bytes separate", "4\3775\2006\n", {{4, 5, 6}}},
      {"repeat kept", "9 9\n", {{9, 9}}},
      {"only separators", " ,\t;x\n", {{}}},
  };
  for (const parse_case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(brute::parse_lines(c.bytes), c.lines);
  }
}

TEST(BruteReference, SwapRuleOnlyForDataTypeOne) {
  struct swap_case {
    int ntype, sup, size, want_sup, want_size;
  };
  const swap_case cases[] = {
      {1, 3, 5, 5, 3}, {0, 3, 5, 3, 5}, {2, 3, 5, 3, 5}, {1, 5, 3, 5, 3}, {1, 4, 4, 4, 4},
  };
  for (const swap_case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ntype << " " << c.sup << " " << c.size);
    brute::thresholds t = brute::settle(c.ntype, c.sup, c.size);
    EXPECT_EQ(t.min_sup, c.want_sup);
    EXPECT_EQ(t.min_size, c.want_size);
  }
}

struct expect_case {
  const char* name;
  std::string bytes;
  int ntype, min_sup, min_size;
  std::vector<solution> want;
};

// Small inputs whose reported sets are worked out by hand.
TEST(BruteReference, ExpectedSetsOfWorkedInputs) {
  const expect_case cases[] = {
      {"triangle, graph data", "1 2\n0 2\n0 1\n", 1, 1, 1, {{{0}, 2}, {{1}, 2}, {{2}, 2}}},
      {"triangle, transactions",
       "1 2\n0 2\n0 1\n",
       0,
       1,
       1,
       {{{0}, 2}, {{0, 1}, 1}, {{0, 2}, 1}, {{1}, 2}, {{1, 2}, 1}, {{2}, 2}}},
      {"chain", "1 2 3\n1 2\n1\n", 0, 1, 1, {{{1}, 3}, {{1, 2}, 2}, {{1, 2, 3}, 1}}},
      {"chain, minimum size 2", "1 2 3\n1 2\n1\n", 0, 1, 2, {{{1, 2}, 2}, {{1, 2, 3}, 1}}},
      {"chain, graph data", "1 2 3\n1 2\n1\n", 1, 1, 1, {{{1}, 3}, {{1, 2}, 2}}},
      {"numbers after the last newline count nowhere", "5 1\n5\n7", 0, 2, 1, {{{5}, 2}}},
      {"swap makes 3 the support", "1 2\n1 2\n1 2 3\n1\n", 1, 1, 3, {{{1}, 4}, {{1, 2}, 3}}},
      {"no swap for transactions", "1 2\n1 2\n1 2 3\n1\n", 0, 1, 3, {{{1, 2, 3}, 1}}},
      // {1 2 3} (support 2, size 3) is pruned and is the parent of {1 2 3 4} (support 1): the
      // counts 4, 3, 2 of the items 1, 2, 3 are below the 5 of item 4, and clo({3}) = {1 2 3}.
      {"hidden below a pruned itemset",
       "1 2 3\n1 2 3 4\n4 5\n4 6\n4 7\n1 2\n1\n4 8\n",
       2,
       1,
       3,
       {{{1, 2, 3}, 2}}},
      {"not hidden with transactions",
       "1 2 3\n1 2 3 4\n4 5\n4 6\n4 7\n1 2\n1\n4 8\n",
       0,
       1,
       4,
       {{{1, 2, 3, 4}, 1}}},
  };
  for (const expect_case& c : cases) {
    SCOPED_TRACE(c.name);
    brute::thresholds t = brute::settle(c.ntype, c.min_sup, c.min_size);
    brute::database db = brute::make_database(brute::parse_lines(c.bytes), t.min_sup);
    brute::expectation e = brute::expected(db, t);
    EXPECT_EQ(e.must, e.may);
    std::vector<solution> got(e.must.begin(), e.must.end());
    EXPECT_EQ(show(got), show(c.want));
  }
}

TEST(BruteReference, OnlyItemsetOfMinimumSizeIsHidden) {
  // {1 2 3 4} is the only closed set of 4 items, and it lies below the pruned {1 2 3}.
  brute::thresholds t = brute::settle(2, 1, 4);
  brute::database db = brute::make_database(
      brute::parse_lines("1 2 3\n1 2 3 4\n4 5\n4 6\n4 7\n1 2\n1\n4 8\n"), t.min_sup);
  brute::expectation e = brute::expected(db, t);
  EXPECT_TRUE(e.must.empty());
  EXPECT_TRUE(e.may.empty());
}

TEST(BruteReference, TiesLeaveTheOrderOpen) {
  // Items 1, 2 and 3 all occur twice, so any order among them is possible. {1 2 3} (support 1)
  // is reached through clo({3}) = {3} when 3 comes last, and hidden below the pruned {1 2}
  // (size 2, support 2) when 1 or 2 comes last.
  brute::thresholds t = brute::settle(2, 1, 1);
  brute::database db = brute::make_database(brute::parse_lines("1 2 3\n1 2\n3\n"), t.min_sup);
  brute::expectation e = brute::expected(db, t);
  std::vector<solution> must(e.must.begin(), e.must.end());
  std::vector<solution> may(e.may.begin(), e.may.end());
  EXPECT_EQ(show(must), show({{{1, 2}, 2}, {{3}, 2}}));
  EXPECT_EQ(show(may), show({{{1, 2}, 2}, {{1, 2, 3}, 1}, {{3}, 2}}));
}

TEST(BruteReference, ThreeEnumerationsAgree) {
  rng r{12345};
  for (int round = 0; round < 300; round++) {
    const int nitems = 1 + r.below(10);
    const int nlines = r.below(25);
    const int density = 10 + r.below(80);
    lines_t lines;
    for (int l = 0; l < nlines; l++) {
      std::vector<long long> line;
      for (int i = 0; i < nitems; i++)
        if (r.below(100) < density) line.push_back(3 * i + 1);
      lines.push_back(line);
    }
    const int min_sup = 1 + r.below(3);
    brute::database db = brute::make_database(lines, min_sup);
    SCOPED_TRACE(testing::Message() << "round " << round);
    std::vector<solution> def = brute::closed_by_definition(db);
    EXPECT_EQ(show(brute::closed_by_masks(db)), show(def));
    EXPECT_EQ(show(brute::closed_by_intersections(db)), show(def));
  }
}

TEST(BruteReference, SplittingIntoLinkedGroupsChangesNothing) {
  // Wide inputs: a few linked groups of up to 20 numbers each plus lone numbers, more than 20
  // items in all, so closed_itemsets splits them.
  rng r{4242};
  for (int round = 0; round < 40; round++) {
    lines_t lines;
    const int groups = 1 + r.below(4);
    for (int g = 0; g < groups; g++) {
      const int width = 3 + r.below(18);
      const int nlines = r.below(30);
      for (int l = 0; l < nlines; l++) {
        std::vector<long long> line;
        for (int i = 0; i < width; i++)
          if (r.below(100) < 35) line.push_back(100 * g + i);
        lines.push_back(line);
      }
    }
    const int lone = 25 + r.below(40);
    // Each lone pair twice, so that it stays frequent with minimum support 2.
    for (int i = 0; i < lone; i++) {
      std::vector<long long> pair = {1000 + r.below(30), 2000 + i};
      lines.push_back(pair);
      lines.push_back(pair);
    }
    brute::database db = brute::make_database(lines, 1 + r.below(2));
    SCOPED_TRACE(testing::Message() << "round " << round);
    EXPECT_GT(db.items.size(), 20u);
    EXPECT_EQ(show(brute::closed_itemsets(db)), show(brute::closed_by_intersections(db)));
  }
}

TEST(BruteReference, DataTypeOneExpectationIsSizeAtMostSupport) {
  // For data type 1 the rule keeps exactly the closed sets with size <= support; data type 2
  // keeps at least those and never anything outside the type-0 set.
  rng r{777};
  for (int round = 0; round < 200; round++) {
    lines_t lines;
    const int nlines = r.below(20);
    for (int l = 0; l < nlines; l++) {
      std::vector<long long> line;
      for (int i = 0; i < 8; i++)
        if (r.below(100) < 50) line.push_back(i);
      lines.push_back(line);
    }
    brute::database db = brute::make_database(lines, 1);
    brute::expectation e0 = brute::expected(db, {0, 1, 1});
    brute::expectation e1 = brute::expected(db, {1, 1, 1});
    brute::expectation e2 = brute::expected(db, {2, 1, 1});
    SCOPED_TRACE(testing::Message() << "round " << round);
    for (const solution& s : e0.must) {
      bool small = static_cast<long long>(s.items.size()) <= s.support;
      EXPECT_EQ(e1.must.count(s), small ? 1u : 0u);
      if (small) {
        EXPECT_EQ(e2.must.count(s), 1u);
      }
    }
    for (const solution& s : e2.may) EXPECT_EQ(e0.must.count(s), 1u);
    for (const solution& s : e2.must) EXPECT_EQ(e2.may.count(s), 1u);
  }
}

}  // namespace
