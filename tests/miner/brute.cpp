// Reference model of the miner's result: data-file reading, the transaction database, three
// independent enumerations of closed itemsets and the rule for what a run reports.
#include "brute.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <map>

namespace brute {

std::vector<std::vector<long long>> parse_lines(const std::string& bytes) {
  std::vector<std::vector<long long>> lines;
  std::vector<long long> line;
  long long value = 0;
  bool in_number = false;
  for (unsigned char c : bytes) {
    if (c >= '0' && c <= '9') {
      // Saturate well below the long long range; such runs are beyond what the tests write.
      value = value > 100000000000000000LL ? value : value * 10 + (c - '0');
      in_number = true;
      continue;
    }
    if (in_number) line.push_back(value);
    value = 0;
    in_number = false;
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    }
  }
  // Whatever follows the last newline (numbers included) is no line.
  return lines;
}

thresholds settle(int ntype, int min_sup, int min_size) {
  thresholds t{ntype, min_sup, min_size};
  if (ntype == 1 && min_size > min_sup) std::swap(t.min_sup, t.min_size);
  return t;
}

database make_database(const std::vector<std::vector<long long>>& lines, int min_sup) {
  assert(min_sup >= 1);
  // A line is a set of numbers: a repeat on it counts once.
  std::vector<std::vector<long long>> sets = lines;
  for (auto& line : sets) {
    std::sort(line.begin(), line.end());
    line.erase(std::unique(line.begin(), line.end()), line.end());
  }
  std::map<long long, long long> count_of;
  for (const auto& line : sets)
    for (long long x : line) count_of[x]++;
  database db;
  for (const auto& [x, c] : count_of) {
    if (c < min_sup) continue;
    db.items.push_back(x);
    db.count.push_back(c);
  }
  for (const auto& line : sets) {
    itemset t;
    for (long long x : line)
      if (count_of[x] >= min_sup) t.push_back(x);
    if (t.empty()) continue;
    db.transactions.push_back(t);
  }
  return db;
}

static bool holds(const itemset& t, const itemset& x) {
  return std::includes(t.begin(), t.end(), x.begin(), x.end());
}

long long support(const database& db, const itemset& x) {
  long long s = 0;
  for (const itemset& t : db.transactions) s += holds(t, x) ? 1 : 0;
  return s;
}

itemset closure(const database& db, const itemset& x) {
  bool any = false;
  itemset c;
  for (const itemset& t : db.transactions) {
    if (!holds(t, x)) continue;
    if (!any) {
      c = t;
      any = true;
      continue;
    }
    itemset meet;
    std::set_intersection(c.begin(), c.end(), t.begin(), t.end(), std::back_inserter(meet));
    c.swap(meet);
  }
  return any ? c : x;
}

// Splits db into the parts whose items are linked through shared transactions. A closed
// itemset with support >= 1 lies in one part, and its support and closure are the same there.
static std::vector<database> components(const database& db) {
  const size_t n = db.items.size();
  std::vector<size_t> root(n);
  for (size_t i = 0; i < n; i++) root[i] = i;
  auto find = [&](size_t i) {
    while (root[i] != i) i = root[i] = root[root[i]];
    return i;
  };
  auto index_of = [&](long long x) {
    return static_cast<size_t>(std::lower_bound(db.items.begin(), db.items.end(), x) -
                               db.items.begin());
  };
  for (const itemset& t : db.transactions)
    for (long long x : t) root[find(index_of(x))] = find(index_of(t[0]));
  std::map<size_t, database> parts;
  for (size_t i = 0; i < n; i++) {
    database& part = parts[find(i)];
    part.items.push_back(db.items[i]);
    part.count.push_back(db.count[i]);
  }
  for (const itemset& t : db.transactions) parts[find(index_of(t[0]))].transactions.push_back(t);
  std::vector<database> out;
  for (auto& [r, part] : parts) out.push_back(std::move(part));
  return out;
}

std::vector<solution> closed_itemsets(const database& db) {
  if (db.items.size() <= 20) return closed_by_masks(db);
  std::vector<solution> out;
  for (const database& part : components(db)) {
    std::vector<solution> sols =
        part.items.size() <= 20 ? closed_by_masks(part) : closed_by_intersections(part);
    out.insert(out.end(), sols.begin(), sols.end());
  }
  std::sort(out.begin(), out.end());
  return out;
}

static itemset items_of_mask(const database& db, uint32_t mask) {
  itemset x;
  for (size_t b = 0; b < db.items.size(); b++)
    if (mask >> b & 1u) x.push_back(db.items[b]);
  return x;
}

static uint32_t mask_of(const database& db, const itemset& t) {
  uint32_t m = 0;
  for (long long x : t) {
    size_t b = static_cast<size_t>(std::lower_bound(db.items.begin(), db.items.end(), x) -
                                   db.items.begin());
    m |= 1u << b;
  }
  return m;
}

std::vector<solution> closed_by_masks(const database& db) {
  const size_t n = db.items.size();
  assert(n <= 20);
  const uint32_t full = 1u << n;
  // sup[m] starts as the number of transactions equal to m; after the pass over every bit it is
  // the number of transactions that contain m.
  std::vector<long long> sup(full, 0);
  for (const itemset& t : db.transactions) sup[mask_of(db, t)]++;
  for (size_t b = 0; b < n; b++)
    for (uint32_t m = 0; m < full; m++)
      if (!(m >> b & 1u)) sup[m] += sup[m | 1u << b];
  std::vector<solution> out;
  for (uint32_t m = 1; m < full; m++) {
    if (sup[m] == 0) continue;
    bool closed = true;
    for (size_t b = 0; b < n && closed; b++)
      if (!(m >> b & 1u) && sup[m | 1u << b] == sup[m]) closed = false;
    if (closed) out.push_back({items_of_mask(db, m), sup[m]});
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<solution> closed_by_intersections(const database& db) {
  std::set<itemset> distinct(db.transactions.begin(), db.transactions.end());
  // family holds every non-empty intersection of the transactions seen so far.
  std::set<itemset> family;
  for (const itemset& t : distinct) {
    std::vector<itemset> fresh{t};
    for (const itemset& s : family) {
      itemset meet;
      std::set_intersection(s.begin(), s.end(), t.begin(), t.end(), std::back_inserter(meet));
      if (!meet.empty()) fresh.push_back(meet);
    }
    family.insert(fresh.begin(), fresh.end());
  }
  std::vector<solution> out;
  for (const itemset& s : family) out.push_back({s, support(db, s)});
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<solution> closed_by_definition(const database& db) {
  const size_t n = db.items.size();
  assert(n <= 12);
  std::vector<solution> out;
  for (uint32_t m = 1; m < (1u << n); m++) {
    itemset x = items_of_mask(db, m);
    long long s = support(db, x);
    if (s >= 1 && closure(db, x) == x) out.push_back({x, s});
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The search never extends an itemset whose size reaches its support (data type not 0).
static bool pruned(const database& db, const itemset& y) {
  return static_cast<long long>(y.size()) >= support(db, y);
}

// With x's items in search order (ascending item index, that is by count, most frequent
// first), the ancestors of x in the search tree are the closures of its last k items, k < |x|;
// x is reported only when none of them is pruned.
static bool visible_in_order(const database& db, const itemset& x_in_order) {
  for (size_t k = 1; k < x_in_order.size(); k++) {
    itemset tail(x_in_order.end() - static_cast<std::ptrdiff_t>(k), x_in_order.end());
    std::sort(tail.begin(), tail.end());
    itemset y = closure(db, tail);
    if (y.size() < x_in_order.size() && pruned(db, y)) return false;
  }
  return true;
}

static long long count_of_item(const database& db, long long x) {
  size_t b =
      static_cast<size_t>(std::lower_bound(db.items.begin(), db.items.end(), x) - db.items.begin());
  return db.count[b];
}

// Tries every order of x's items that decreasing count allows (equal counts in any order) and
// tells whether x is visible in all of them and in some of them. Gives up (false, true) beyond
// a few thousand orders.
static void visibility(const database& db, const itemset& x, bool* always, bool* sometimes) {
  itemset order = x;
  auto by_count = [&](long long a, long long b) {
    long long ca = count_of_item(db, a), cb = count_of_item(db, b);
    return ca != cb ? ca > cb : a < b;
  };
  std::sort(order.begin(), order.end(), by_count);
  auto same_count = [&](long long a, long long b) {
    return count_of_item(db, a) == count_of_item(db, b);
  };
  *always = true;
  *sometimes = false;
  for (int tried = 0; tried < 5040; tried++) {
    bool v = visible_in_order(db, order);
    *always = *always && v;
    *sometimes = *sometimes || v;
    // Next order: advance the permutation inside the last tie group that has one, resetting the
    // groups after it; every group starts and ends sorted by number.
    size_t end = order.size();
    bool advanced = false;
    while (end > 0 && !advanced) {
      size_t begin = end - 1;
      while (begin > 0 && same_count(order[begin - 1], order[end - 1])) begin--;
      advanced = std::next_permutation(order.begin() + static_cast<std::ptrdiff_t>(begin),
                                       order.begin() + static_cast<std::ptrdiff_t>(end));
      end = begin;
    }
    if (!advanced) return;
  }
  *always = false;
  *sometimes = true;
}

expectation expected(const database& db, const thresholds& t) {
  expectation e;
  for (const solution& s : closed_itemsets(db)) {
    const long long size = static_cast<long long>(s.items.size());
    if (s.support < t.min_sup || size < t.min_size) continue;
    if (t.ntype == 1 && size > s.support) continue;
    if (t.ntype == 0 || t.ntype == 1) {
      // Data type 1: a closed proper subset y of s has support(y) >= support(s) >= |s| > |y|,
      // so no ancestor of a reportable itemset is pruned.
      e.must.insert(s);
      e.may.insert(s);
      continue;
    }
    bool always = false, sometimes = false;
    visibility(db, s.items, &always, &sometimes);
    if (always) e.must.insert(s);
    if (sometimes) e.may.insert(s);
  }
  return e;
}

}  // namespace brute
