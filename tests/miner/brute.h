// Reference model of what ORXnew reports, for the property tests: reads a data file the way both
// programs read it and enumerates closed itemsets straight from their definition. Slow on
// purpose; shares nothing with the miner's code.
// Itemsets are sets of data-file numbers, ascending, each number once.
#pragma once
#include <set>
#include <string>
#include <vector>

namespace brute {

using itemset = std::vector<long long>;

// A solution as the property tests compare it: the item set, sorted, and its support.
struct solution {
  itemset items;
  long long support = 0;
  bool operator<(const solution& o) const {
    return items != o.items ? items < o.items : support < o.support;
  }
  bool operator==(const solution& o) const { return items == o.items && support == o.support; }
};

// The numbers of every complete line, in file order: a number is a maximal run of '0'..'9',
// every other byte separates, a line ends with '\n', bytes after the last '\n' form no line.
// Digit runs longer than 18 digits saturate (the tests never write such numbers).
std::vector<std::vector<long long>> parse_lines(const std::string& bytes);

struct thresholds {
  int ntype = 0;
  int min_sup = 1;
  int min_size = 1;
};
// The swap rule: with data type 1 a minimum size above the minimum support exchanges the two.
thresholds settle(int ntype, int min_sup, int min_size);

// The database the miner mines for a minimum support: the frequent numbers (on at least min_sup
// complete lines; a line is a set, so a repeat on it counts once) and, in file order, every
// complete line holding one of them, cut down to them.
struct database {
  std::vector<long long> items;       // frequent numbers, ascending
  std::vector<long long> count;       // count[i]: lines holding items[i]
  std::vector<itemset> transactions;  // each a set
};
// min_sup must be at least 1 (below that, numbers that never occur would be items).
database make_database(const std::vector<std::vector<long long>>& lines, int min_sup);

// Number of transactions that hold every item of x.
long long support(const database& db, const itemset& x);
// Intersection of the transactions that hold x (x itself when none does).
itemset closure(const database& db, const itemset& x);

// Every non-empty closed itemset (support >= 1) of db, sorted: by masks when db has few items,
// otherwise separately for each group of items linked through shared transactions, by masks
// where the group is small enough and by intersections elsewhere.
std::vector<solution> closed_itemsets(const database& db);
// Closed sets as bit masks: supports of all subsets by a superset-sum pass, X closed when no
// one-item extension keeps its support. At most 20 items.
std::vector<solution> closed_by_masks(const database& db);
// Closed sets as the intersections of non-empty groups of transactions. Any number of items,
// cost grows with the number of closed sets.
std::vector<solution> closed_by_intersections(const database& db);
// Every subset tested against the definition (support >= 1, closure(X) == X). At most 12 items.
std::vector<solution> closed_by_definition(const database& db);

// What the miner must and may report for settled thresholds t on db:
// every reported line lies in `may`, every element of `must` is reported. They are equal
// except with a data type other than 0 and 1 where the item order of the search (decreasing
// count, ties in an unspecified order) decides whether an itemset is hidden below a pruned one.
struct expectation {
  std::set<solution> must;
  std::set<solution> may;
};
expectation expected(const database& db, const thresholds& t);

}  // namespace brute
