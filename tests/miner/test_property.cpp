// Property tests of the miner against the brute-force reference (brute.h), on random data files
// drawn from a fixed seed:
//   - end to end: ORXnew's solution file holds exactly the expected (itemset, support) pairs,
//     each once and in the line form "size items... support\n"; the total line and the exit
//     status (mod 256) equal the number of lines;
//   - through the libraries: on the same loaded database and thresholds, ORX_run_small and
//     ORX_run_large report the same sequence of solutions and leave the state clean;
//   - the small search's levels on bit masks write the same bytes as its list levels, wherever
//     the switch between them lies, and leave the state clean.
// Every failure prints the seed, the case number, the arguments and the data file's bytes.
// The seed can be changed for a longer hunt with the environment variable PROPERTY_SEED, and
// PROPERTY_DUMP names a directory for the failing data files; the number of cases is fixed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "brute.h"
#include "splitmix.h"
#include "common/proc.h"
#include "miner/orx.h"
#include "search/search.h"
#include "miner/state.h"

namespace {

using brute::solution;
using lines_t = std::vector<std::vector<long long>>;

uint64_t base_seed() {
  const char* s = std::getenv("PROPERTY_SEED");
  return s && *s ? std::strtoull(s, nullptr, 0) : 0x0B1C11C5ull;
}

// Each case draws from its own stream, so a failing case can be studied alone.
rng case_rng(uint64_t salt, int index) {
  rng r{base_seed() ^ (salt * 0x100000001B3ull) ^ static_cast<uint64_t>(index) * 0x9E3779B1ull};
  r.next();
  return r;
}

// ---------------------------------------------------------------------------------------------
// Rendering rows of numbers as data-file bytes in varied forms. What the file means is decided by
// the reference's reading of the bytes, never by the rows, so the forms may be as odd as wanted.

struct file_style {
  int crlf_percent = 0;         // share of lines ended by "\r\n"
  bool odd_separators = false;  // letters, punctuation, high bytes between numbers
  bool leading_zeros = false;
  int blank_percent = 0;   // share of extra lines without numbers
  bool open_tail = false;  // a final line of numbers without newline
};

file_style draw_style(rng& r) {
  file_style s;
  int crlf = r.below(4);
  s.crlf_percent = crlf == 0 ? 0 : crlf == 1 ? 100 : crlf == 2 ? 50 : 0;
  s.odd_separators = r.chance(35);
  s.leading_zeros = r.chance(15);
  s.blank_percent = r.chance(30) ? r.between(5, 30) : 0;
  s.open_tail = r.chance(35);
  return s;
}

std::string separator(rng& r, const file_style& s) {
  static const char* const plain[] = {" ", " ", " ", "\t", "  ", " \t "};
  static const char* const odd[] = {",", ";", "a", "xyz", "-", ".", "+", "\xff", "\x80", ", ", "|"};
  if (s.odd_separators && r.chance(50)) return odd[r.below(11)];
  return plain[r.below(6)];
}

std::string number_text(long long x, rng& r, const file_style& s) {
  std::string t = std::to_string(x);
  if (s.leading_zeros && r.chance(30))
    t = std::string(static_cast<size_t>(r.between(1, 3)), '0') + t;
  return t;
}

std::string render_line(const std::vector<long long>& row, rng& r, const file_style& s) {
  std::string out;
  if (r.chance(15)) out += separator(r, s);
  for (size_t i = 0; i < row.size(); i++) {
    if (i > 0) out += separator(r, s);
    out += number_text(row[i], r, s);
  }
  if (r.chance(15)) out += separator(r, s);
  return out;
}

std::string render(const lines_t& rows, const std::vector<long long>& pool, rng& r,
                   const file_style& s) {
  std::string out;
  auto line_end = [&] { return r.below(100) < s.crlf_percent ? "\r\n" : "\n"; };
  for (const auto& row : rows) {
    while (r.below(100) < s.blank_percent)
      out += (r.chance(50) ? separator(r, s) : "") + line_end();
    out += render_line(row, r, s) + line_end();
  }
  if (s.open_tail && !pool.empty()) {
    // Numbers after the last newline: they must count nowhere, so make them plentiful.
    std::vector<long long> tail;
    int k = r.between(1, 6);
    for (int i = 0; i < k; i++) tail.push_back(r.pick(pool));
    out += render_line(tail, r, s);
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Rows.

std::vector<long long> draw_pool(rng& r, int k) {
  std::vector<long long> pool;
  int mode = r.below(3);
  long long range = mode == 0 ? k : mode == 1 ? 3LL * k + 10 : 100000;
  std::map<long long, bool> used;
  while (static_cast<int>(pool.size()) < k) {
    long long x = mode == 0 ? static_cast<long long>(pool.size())
                            : static_cast<long long>(r.next() % static_cast<uint64_t>(range));
    if (used[x]) continue;
    used[x] = true;
    pool.push_back(x);
  }
  return pool;
}

// Small files: few numbers, up to 30 lines, with the features that matter: duplicate lines, a
// number on every line, repeated numbers on a line (rarely), any order within a line.
lines_t draw_small_rows(rng& r, const std::vector<long long>& pool) {
  lines_t rows;
  const int nlines = r.below(31);
  std::vector<int> density(pool.size());
  const int base = r.between(15, 85);
  for (int& d : density) d = r.chance(50) ? base : r.between(5, 95);
  const int every_line = r.chance(25) ? r.below(static_cast<int>(pool.size())) : -1;
  const bool repeats = r.chance(6);
  for (int l = 0; l < nlines; l++) {
    if (!rows.empty() && r.chance(20)) {
      std::vector<long long> copy = r.pick(rows);
      r.shuffle(copy);
      rows.push_back(copy);
      continue;
    }
    std::vector<long long> row;
    for (size_t i = 0; i < pool.size(); i++)
      if (static_cast<int>(i) == every_line || r.below(100) < density[i]) row.push_back(pool[i]);
    if (repeats && !row.empty() && r.chance(30)) row.push_back(r.pick(row));
    r.shuffle(row);
    rows.push_back(row);
  }
  return rows;
}

// Wide files: several hundred numbers, short lines. A few dozen hot numbers fill about half the
// lines, in groups that travel together, so that the same short transactions are probed again
// and again under different itemsets; the other numbers are spread thinly over the other lines.
// Every number of the pool occurs on at least min_sup lines, so all of them are items.
lines_t draw_wide_rows(rng& r, const std::vector<long long>& pool, int nlines, int min_sup) {
  std::vector<long long> hot = pool;
  r.shuffle(hot);
  hot.resize(static_cast<size_t>(r.between(15, 60)));
  std::vector<std::vector<long long>> groups(static_cast<size_t>(r.between(5, 30)));
  for (auto& g : groups) {
    int k = r.between(2, 3);
    for (int i = 0; i < k; i++) g.push_back(r.pick(hot));
    std::sort(g.begin(), g.end());
    g.erase(std::unique(g.begin(), g.end()), g.end());
  }
  const int hot_percent = r.between(30, 70);
  const int max_len = r.chance(70) ? 3 : 6;
  lines_t rows(static_cast<size_t>(nlines));
  for (auto& row : rows) {
    const bool is_hot = r.chance(hot_percent);
    if (is_hot && r.chance(50)) row = r.pick(groups);
    size_t len = static_cast<size_t>(is_hot ? r.between(2, 3) : r.between(1, max_len));
    while (row.size() < len) {
      long long x = is_hot ? r.pick(hot) : r.pick(pool);
      if (std::find(row.begin(), row.end(), x) == row.end()) row.push_back(x);
    }
  }
  // Top up: a number short of min_sup lines joins random lines that lack it.
  for (long long x : pool) {
    int have = 0;
    for (const auto& row : rows) have += std::count(row.begin(), row.end(), x) > 0;
    for (int tries = 0; have < min_sup && tries < 1000; tries++) {
      auto& row = rows[r.index(rows.size())];
      if (std::find(row.begin(), row.end(), x) != row.end()) continue;
      row.push_back(x);
      have++;
    }
  }
  for (auto& row : rows) r.shuffle(row);
  return rows;
}

// Thousands of lone numbers, each on min_sup short lines of its own (now and then two share a
// line), and a linked group of 12 to 18 numbers on lines of 3 to 9 of them. The lone numbers
// lift the bitmap threshold n / 300 above the length of the group's lines, so the probe answers
// for them through tail positions, which move and must be put back after every probe.
lines_t draw_lone_and_linked_rows(rng& r, int min_sup, std::vector<long long>* linked) {
  linked->clear();
  const int nlinked = r.between(12, 18);
  for (int i = 0; i < nlinked; i++) linked->push_back(3 * i + r.below(3));
  std::vector<long long> lone;
  const int nlone = r.between(2000, 3600);
  for (int i = 0; i < nlone; i++) lone.push_back(100 + 25 * i + r.below(25));
  lines_t rows;
  for (int copy = 0; copy < min_sup; copy++) {
    r.shuffle(lone);
    for (size_t i = 0; i < lone.size(); i++) {
      if (i + 1 < lone.size() && r.chance(20)) {
        rows.push_back({lone[i], lone[i + 1]});
        i++;
      } else {
        rows.push_back({lone[i]});
      }
    }
  }
  const int nlines = r.between(200, 700);
  for (int l = 0; l < nlines; l++) {
    std::vector<long long> row = *linked;
    r.shuffle(row);
    row.resize(static_cast<size_t>(r.between(3, 9)));
    rows.push_back(row);
  }
  r.shuffle(rows);
  return rows;
}

// Dense files for supports around 50: 8 to 14 numbers with counts spread from rare to common,
// and a few patterns planted on about 50 lines each, so that itemsets of support near 50 are
// plentiful and both sides of the threshold are populated.
lines_t draw_dense_rows(rng& r, const std::vector<long long>& pool, int nlines) {
  std::vector<int> permille(pool.size());
  for (int& p : permille) p = r.between(20, 700);
  std::vector<std::vector<long long>> patterns(static_cast<size_t>(r.between(2, 6)));
  std::vector<int> pattern_permille;
  for (auto& pat : patterns) {
    for (long long x : pool)
      if (r.chance(40)) pat.push_back(x);
    if (pat.empty()) pat.push_back(pool[0]);
    // About 40 to 70 lines carry each pattern, whatever the file's length.
    pattern_permille.push_back(static_cast<int>(1000LL * r.between(40, 70) / nlines));
  }
  lines_t rows;
  for (int l = 0; l < nlines; l++) {
    std::vector<long long> row;
    for (size_t i = 0; i < pool.size(); i++)
      if (r.below(1000) < permille[i]) row.push_back(pool[i]);
    for (size_t p = 0; p < patterns.size(); p++) {
      if (r.below(1000) >= pattern_permille[p]) continue;
      for (long long x : patterns[p])
        if (std::find(row.begin(), row.end(), x) == row.end()) row.push_back(x);
    }
    r.shuffle(row);
    rows.push_back(row);
  }
  return rows;
}

// ---------------------------------------------------------------------------------------------
// Reading and judging the miner's results.

std::string quoted(const std::string& bytes) {
  std::string q = "\"";
  static const char hex[] = "0123456789abcdef";
  for (unsigned char c : bytes) {
    if (c == '\n') {
      q += "\\n\"\n\"";
    } else if (c == '\r') {
      q += "\\r";
    } else if (c == '\t') {
      q += "\\t";
    } else if (c == '"' || c == '\\') {
      q += '\\';
      q += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      q += "\\x";
      q += hex[c >> 4];
      q += hex[c & 15];
      q += "\"\"";  // ends the escape, so that a following hex digit reads as itself
    } else {
      q += static_cast<char>(c);
    }
  }
  return q + "\"";
}

std::string show(const solution& s) {
  std::ostringstream o;
  o << s.items.size();
  for (long long x : s.items) o << ' ' << x;
  o << ' ' << s.support;
  return o.str();
}

// Reads a solution file strictly. Each line must be "size item... support\n": decimal numbers
// without sign or leading zeros, single blanks, size >= 1 and exactly size items. Returns the
// solutions in file order with their items sorted; appends what is wrong to *problems.
std::vector<solution> read_solutions(const std::string& bytes, std::string* problems) {
  std::vector<solution> sols;
  size_t pos = 0;
  int line_no = 0;
  while (pos < bytes.size()) {
    size_t end = bytes.find('\n', pos);
    std::string line = bytes.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    pos = end == std::string::npos ? bytes.size() : end + 1;
    auto bad = [&](const char* what) {
      *problems += "line " + std::to_string(line_no) + " (" + what + "): \"" + line + "\"\n";
    };
    if (end == std::string::npos) bad("no newline at the end");
    std::vector<long long> nums;
    bool ok = !line.empty();
    for (size_t i = 0; i < line.size() && ok;) {
      size_t j = i;
      while (j < line.size() && line[j] >= '0' && line[j] <= '9') j++;
      if (j == i || j - i > 10 || (line[i] == '0' && j - i > 1)) ok = false;
      if (ok) nums.push_back(std::stoll(line.substr(i, j - i)));
      if (j < line.size() && (line[j] != ' ' || j + 1 == line.size())) ok = false;
      i = j + 1;
    }
    if (!ok || nums.size() < 3 || nums[0] < 1 ||
        static_cast<long long>(nums.size()) != nums[0] + 2) {
      bad("not size items... support");
    } else {
      solution s;
      s.items.assign(nums.begin() + 1, nums.end() - 1);
      s.support = nums.back();
      std::sort(s.items.begin(), s.items.end());
      if (std::adjacent_find(s.items.begin(), s.items.end()) != s.items.end()) bad("repeated item");
      sols.push_back(s);
    }
    line_no++;
  }
  return sols;
}

// Compares reported solutions with the expectation; returns a description of every difference.
std::string compare_with(const std::vector<solution>& got, const brute::expectation& e) {
  std::string out;
  std::set<solution> seen;
  for (const solution& s : got) {
    if (!seen.insert(s).second) out += "reported twice: " + show(s) + "\n";
    if (!e.may.count(s)) out += "not expected:   " + show(s) + "\n";
  }
  for (const solution& s : e.must)
    if (!seen.count(s)) out += "missing:        " + show(s) + "\n";
  return out;
}

struct miner_case {
  std::string bytes;
  int ntype = 0;
  int min_sup = 1;  // as given on the command line, before the swap rule
  int min_size = 1;
};

std::string describe(const miner_case& c, uint64_t salt, int index) {
  std::ostringstream o;
  o << "seed 0x" << std::hex << base_seed() << std::dec << " salt " << salt << " case " << index
    << "\nORXnew data.txt " << c.ntype << " " << c.min_sup << " " << c.min_size
    << " sol.txt\ndata.txt (" << c.bytes.size() << " bytes):\n"
    << quoted(c.bytes) << "\n";
  return o.str();
}

struct tally {
  int runs = 0, exact = 0, empty = 0, solutions = 0;
  int repeats = 0;  // files that repeat a number on a line
  int hidden = 0;  // closed sets hidden below pruned ones (data types other than 0 and 1)
  // What the draws covered, for the test log.
  std::string summary() const {
    std::ostringstream o;
    o << runs << " runs: " << exact << " with an exact expectation, " << repeats
      << " repeating a number on a line, " << empty << " with an empty database; "
      << solutions << " solutions in all, " << hidden << " hidden below pruned itemsets";
    return o.str();
  }
};

// Runs ORXnew on the case in a fresh directory (over a stale solution file) and checks
// everything against the reference. Returns the problems found, empty when there are none.
std::string run_and_check(const miner_case& c, tally* counts) {
  brute::thresholds t = brute::settle(c.ntype, c.min_sup, c.min_size);
  brute::database db = brute::make_database(brute::parse_lines(c.bytes), t.min_sup);
  std::string dir = make_temp_dir();
  write_file(dir + "/data.txt", c.bytes);
  write_file(dir + "/sol.txt", "1 999 999\n");
  proc_result r = run_proc({ORXNEW_PATH, "data.txt", std::to_string(c.ntype),
                            std::to_string(c.min_sup), std::to_string(c.min_size), "sol.txt"},
                           dir);
  std::string file = read_file(dir + "/sol.txt");
  bool exists = file_exists(dir + "/sol.txt");
  remove_tree(dir);

  std::string problems;
  if (r.signaled) problems += "ended by signal " + std::to_string(r.signal) + "\n";
  if (!r.err.empty()) problems += "standard error: " + r.err + "\n";
  counts->runs++;
  for (auto line : brute::parse_lines(c.bytes)) {
    std::sort(line.begin(), line.end());
    if (std::adjacent_find(line.begin(), line.end()) != line.end()) {
      counts->repeats++;
      break;
    }
  }
  if (db.transactions.empty()) {
    counts->empty++;
    if (r.status != 0 || !r.out.empty() || !exists || !file.empty())
      problems += "empty database: want status 0, no output, an empty solution file; got status " +
                  std::to_string(r.status) + ", stdout \"" + r.out + "\", file \"" + file + "\"\n";
    return problems;
  }
  std::vector<solution> got = read_solutions(file, &problems);
  counts->solutions += static_cast<int>(got.size());
  const std::string total = std::to_string(got.size()) + "\n";
  if (r.out != total)
    problems += "stdout \"" + r.out + "\", want \"" + total + "\" (lines in file)\n";
  if (r.status != static_cast<int>(got.size() % 256))
    problems += "status " + std::to_string(r.status) +
                ", want lines mod 256 = " + std::to_string(got.size() % 256) + "\n";
  brute::expectation e = brute::expected(db, t);
  if (e.must == e.may) counts->exact++;
  if (t.ntype != 0 && t.ntype != 1) {
    brute::thresholds all = t;
    all.ntype = 0;
    counts->hidden += static_cast<int>(brute::expected(db, all).must.size() - e.may.size());
  }
  return problems + compare_with(got, e);
}

// Draws the thresholds of a run: mostly data types 0 and 1, some 2 and other graph types.
void draw_thresholds(rng& r, miner_case* c, int max_sup) {
  int kind = r.below(100);
  c->ntype = kind < 45 ? 0 : kind < 80 ? 1 : kind < 93 ? 2 : (r.chance(50) ? 3 : -1);
  int s = r.below(100);
  c->min_sup = s < 40 ? 1 : s < 70 ? 2 : s < 88 ? 3 : r.between(4, max_sup);
  c->min_size = r.between(0, 4);
}

// Thousands of lines are too many to print in full: the file is printed only when it is small.
void report(const std::string& problems, const miner_case& c, uint64_t salt, int index) {
  if (problems.empty()) return;
  std::string where =
      c.bytes.size() <= 20000
          ? describe(c, salt, index)
          : describe({"(too long to print; rerun the case)", c.ntype, c.min_sup, c.min_size}, salt,
                     index);
  // PROPERTY_DUMP names a directory that receives each failing data file, for replaying.
  const char* dump = std::getenv("PROPERTY_DUMP");
  if (dump && *dump) {
    std::string name =
        std::string(dump) + "/case-" + std::to_string(salt) + "-" + std::to_string(index) + ".txt";
    write_file(name, c.bytes);
    where += "written to " + name + "\n";
  }
  ADD_FAILURE() << where << problems;
}

// ---------------------------------------------------------------------------------------------
// End to end.

TEST(MinerProperty, SmallRandomFilesMatchTheReference) {
  const uint64_t salt = 1;
  tally counts;
  int failures = 0;
  for (int i = 0; i < 400 && failures < 5; i++) {
    rng r = case_rng(salt, i);
    std::vector<long long> pool = draw_pool(r, r.between(1, 9));
    miner_case c;
    c.bytes = render(draw_small_rows(r, pool), pool, r, draw_style(r));
    draw_thresholds(r, &c, 6);
    std::string problems = run_and_check(c, &counts);
    if (!problems.empty()) failures++;
    report(problems, c, salt, i);
  }
  std::cout << counts.summary() << "\n";
  // The draws must cover what they are meant to cover.
  EXPECT_GE(counts.exact, 250);
  EXPECT_GE(counts.repeats, 5);
  EXPECT_GE(counts.empty, 5);
  EXPECT_GE(counts.solutions, 2000);
  EXPECT_GE(counts.hidden, 10);
}

TEST(MinerProperty, WideFilesMatchTheReference) {
  // Beyond 600 frequent items records of one item get no bitmap, beyond 900 neither do those of
  // two, so the probe walks their tail positions.
  const uint64_t salt = 2;
  tally counts;
  int wide = 0, failures = 0;
  for (int i = 0; i < 16 && failures < 3; i++) {
    rng r = case_rng(salt, i);
    const int k = r.between(620, 1500);
    std::vector<long long> pool = draw_pool(r, k);
    miner_case c;
    int kind = r.below(10);
    c.ntype = kind < 4 ? 0 : kind < 8 ? 1 : 2;
    c.min_sup = r.chance(60) ? 1 : 2;
    c.min_size = r.between(1, 3);
    brute::thresholds t = brute::settle(c.ntype, c.min_sup, c.min_size);
    const int nlines = t.min_sup == 1 ? r.between(k / 2, k) : r.between(k, 2 * k);
    file_style style = draw_style(r);
    c.bytes = render(draw_wide_rows(r, pool, nlines, t.min_sup), pool, r, style);
    if (brute::make_database(brute::parse_lines(c.bytes), t.min_sup).items.size() >= 600) wide++;
    std::string problems = run_and_check(c, &counts);
    if (!problems.empty()) failures++;
    report(problems, c, salt, i);
  }
  std::cout << counts.summary() << ", " << wide << " files of 600 or more frequent items\n";
  EXPECT_GE(wide, 14);
}

TEST(MinerProperty, TransactionsWithoutBitmapsMatchTheReference) {
  const uint64_t salt = 5;
  tally counts;
  int failures = 0;
  for (int i = 0; i < 8 && failures < 3; i++) {
    rng r = case_rng(salt, i);
    miner_case c;
    c.ntype = i % 2;
    c.min_sup = r.chance(70) ? 1 : 2;
    c.min_size = r.between(1, c.min_sup);
    std::vector<long long> linked;
    lines_t rows = draw_lone_and_linked_rows(r, c.min_sup, &linked);
    c.bytes = render(rows, linked, r, draw_style(r));
    std::string problems = run_and_check(c, &counts);
    if (!problems.empty()) failures++;
    report(problems, c, salt, i);
  }
  std::cout << counts.summary() << "\n";
  EXPECT_GE(counts.solutions, 8 * 2000);
}

// Long rows that share much of a common core, some of them twice, among short rows that link a
// few of their numbers, and many lone numbers that make the long rows' bitmaps the only ones:
// the probe then scans the common items of pairs of long rows, and of a long row with a short.
lines_t draw_long_rows(rng& r, int min_sup, std::vector<long long>* numbers) {
  numbers->clear();
  std::vector<long long> core;
  for (int i = 0; i < 90; i++) core.push_back(3 * i + r.below(3));
  lines_t rows;
  const int nlong = r.between(7, 12);
  for (int i = 0; i < nlong; i++) {
    std::vector<long long> row;
    const int percent = r.between(35, 75);
    for (long long v : core)
      if (r.chance(percent)) row.push_back(v);
    rows.push_back(row);
    if (r.chance(25)) rows.push_back(row);  // merged at loading: a record of weight 2
  }
  for (int i = r.between(5, 15); i > 0; i--) {
    std::vector<long long> row;
    for (int k = r.between(2, 5); k > 0; k--) row.push_back(r.pick(core));
    rows.push_back(row);
  }
  const int nlone = r.between(2000, 3000);
  for (int copy = 0; copy < min_sup; copy++) {
    for (int i = 0; i < nlone; i++) rows.push_back({1000 + 7 * i});
  }
  r.shuffle(rows);
  *numbers = core;
  return rows;
}

TEST(MinerProperty, LongSharedRowsMatchTheReference) {
  const uint64_t salt = 6;
  tally counts;
  int failures = 0;
  for (int i = 0; i < 10 && failures < 3; i++) {
    rng r = case_rng(salt, i);
    miner_case c;
    c.ntype = i % 3 == 2 ? 1 : 0;
    c.min_sup = r.chance(60) ? 1 : 2;
    c.min_size = r.between(1, 2);
    std::vector<long long> numbers;
    lines_t rows = draw_long_rows(r, c.min_sup, &numbers);
    c.bytes = render(rows, numbers, r, draw_style(r));
    std::string problems = run_and_check(c, &counts);
    if (!problems.empty()) failures++;
    report(problems, c, salt, i);
  }
  std::cout << counts.summary() << "\n";
  EXPECT_GE(counts.exact, 10);
  EXPECT_GE(counts.solutions, 10000);
}

TEST(MinerProperty, SupportsAroundFiftyMatchTheReference) {
  // 49 runs the small-threshold search, 50 and 51 the large one, on the same files.
  const uint64_t salt = 3;
  tally counts;
  int failures = 0;
  for (int i = 0; i < 12 && failures < 3; i++) {
    rng r = case_rng(salt, i);
    std::vector<long long> pool = draw_pool(r, r.between(8, 14));
    miner_case c;
    c.bytes = render(draw_dense_rows(r, pool, r.between(300, 3000)), pool, r, draw_style(r));
    c.ntype = i % 3 == 2 ? 2 : i % 3;
    c.min_size = r.between(1, 4);
    for (int sup : {49, 50, 51}) {
      c.min_sup = sup;
      miner_case run = c;
      // With graph data, give the bounds the other way round now and then: the swap rule
      // must restore them.
      if (c.ntype == 1 && r.chance(30)) std::swap(run.min_sup, run.min_size);
      std::string problems = run_and_check(run, &counts);
      if (!problems.empty()) failures++;
      report(problems, run, salt, i);
    }
  }
  std::cout << counts.summary() << "\n";
  EXPECT_GE(counts.solutions, 200);
}

// ---------------------------------------------------------------------------------------------
// Through the libraries.

struct search_result {
  std::vector<solution> sequence;
  long long total = 0;
  std::string state_problem;  // what ORX_check_after_search found, empty when clean
  std::string file_problems;
};

// Loads the file as ORXnew does (ORX_init with a solution file), runs one search, checks the
// state it leaves, closes and releases everything. The database must not be empty: ORX_init
// ends the process on an empty one.
search_result run_search(const std::string& dir, const miner_case& c, bool large) {
  std::vector<std::string> words = {"ORXnew",
                                    dir + "/data.txt",
                                    std::to_string(c.ntype),
                                    std::to_string(c.min_sup),
                                    std::to_string(c.min_size),
                                    dir + "/sol.txt"};
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  ORX_init(6, argv.data());
  if (large) {
    ORX_run_large();
  } else {
    ORX_run_small();
  }
  search_result res;
  const char* state = ORX_check_after_search();
  if (state) res.state_problem = state;
  for (int s = 1; s <= ORX_maxsize; s++) res.total += ORX_sc[s];
  ORX_end();
  ORX_release();
  res.sequence = read_solutions(read_file(dir + "/sol.txt"), &res.file_problems);
  return res;
}

// What is wrong with one search's own result: the state it left, the file's form, and the
// count of solutions against the lines written.
std::string check_result(const std::string& name, const search_result& s) {
  std::string out;
  if (!s.state_problem.empty()) out += name + " search left " + s.state_problem + "\n";
  if (!s.file_problems.empty()) out += name + " search file: " + s.file_problems;
  if (s.total != static_cast<long long>(s.sequence.size()))
    out += name + " search counted " + std::to_string(s.total) + " but wrote " +
           std::to_string(s.sequence.size()) + "\n";
  return out;
}

std::string compare_sequences(const search_result& small, const search_result& large) {
  std::string out;
  const size_t n = std::max(small.sequence.size(), large.sequence.size());
  int shown = 0;
  for (size_t i = 0; i < n && shown < 10; i++) {
    std::string a = i < small.sequence.size() ? show(small.sequence[i]) : "(none)";
    std::string b = i < large.sequence.size() ? show(large.sequence[i]) : "(none)";
    if (a == b) continue;
    out += "solution " + std::to_string(i) + ": small " + a + ", large " + b + "\n";
    shown++;
  }
  return out;
}

TEST(SearchAgreement, SmallAndLargeSearchesReportTheSameSequence) {
  const uint64_t salt = 4;
  int compared = 0, solutions = 0, failures = 0;
  for (int i = 0; i < 60 && failures < 3; i++) {
    rng r = case_rng(salt, i);
    std::vector<long long> pool = draw_pool(r, r.between(8, 14));
    miner_case c;
    c.bytes = render(draw_dense_rows(r, pool, r.between(300, 3000)), pool, r, draw_style(r));
    // Mostly 50 and above, where main runs the large search; both work for any support.
    static const std::vector<int> supports = {20, 50, 50, 51, 55, 64, 80, 120};
    c.min_sup = r.pick(supports);
    c.ntype = r.chance(50) ? 0 : (r.chance(85) ? 1 : 2);
    c.min_size = r.between(0, 4);
    brute::thresholds t = brute::settle(c.ntype, c.min_sup, c.min_size);
    brute::database db = brute::make_database(brute::parse_lines(c.bytes), t.min_sup);
    if (db.transactions.empty()) continue;

    std::string dir = make_temp_dir();
    write_file(dir + "/data.txt", c.bytes);
    search_result small = run_search(dir, c, false);
    search_result large = run_search(dir, c, true);
    remove_tree(dir);

    std::string problems = check_result("small", small) + check_result("large", large);
    problems += compare_sequences(small, large);
    problems += compare_with(small.sequence, brute::expected(db, t));
    compared++;
    solutions += static_cast<int>(small.sequence.size());
    if (!problems.empty()) failures++;
    report(problems, c, salt, i);
  }
  std::cout << compared << " inputs compared, " << solutions << " solutions each way\n";
  EXPECT_GE(compared, 50);
  EXPECT_GE(solutions, 500);
}

// The small search once with every level on lists (a record limit of 0 for the bit levels) and
// once with each of several limits: the solution files must be equal byte for byte, the items of
// every itemset in the same order, and match the reference. The limits put the switch at the
// edges the bit levels care about: a level of one record, the merge's bound of 7 records and
// one beyond, a word's 64. Dense files over few items make the closure order of many levels
// depend on their parent database's record count, and duplicate lines give weights above 1.
TEST(SearchAgreement, BitLevelsWriteTheBytesOfListLevels) {
  const uint64_t salt = 5;
  const int saved_limit = ORX_bits_records;
  int compared = 0, solutions = 0, failures = 0;
  for (int i = 0; i < 90 && failures < 3; i++) {
    rng r = case_rng(salt, i);
    miner_case c;
    std::vector<long long> pool;
    const int kind = i % 3;
    if (kind == 0) {
      pool = draw_pool(r, r.between(6, 20));
      c.bytes = render(draw_dense_rows(r, pool, r.between(20, 600)), pool, r, draw_style(r));
    } else if (kind == 1) {
      pool = draw_pool(r, r.between(1, 12));
      c.bytes = render(draw_small_rows(r, pool), pool, r, draw_style(r));
    } else {
      pool = draw_pool(r, r.between(80, 300));
      c.bytes = render(draw_wide_rows(r, pool, r.between(100, 800), 2), pool, r, draw_style(r));
    }
    draw_thresholds(r, &c, 6);
    if (c.ntype != 0 && c.ntype != 1 && c.ntype != 2) c.ntype = 0;
    brute::thresholds t = brute::settle(c.ntype, c.min_sup, c.min_size);
    if (t.min_sup >= 50) continue;  // the large search has no bit levels
    brute::database db = brute::make_database(brute::parse_lines(c.bytes), t.min_sup);
    if (db.transactions.empty()) continue;

    std::string dir = make_temp_dir();
    write_file(dir + "/data.txt", c.bytes);
    ORX_bits_records = 0;
    search_result lists = run_search(dir, c, false);
    const std::string list_bytes = read_file(dir + "/sol.txt");
    std::string problems = check_result("list", lists);
    problems += compare_with(lists.sequence, brute::expected(db, t));
    for (int limit : {1, 2, 7, 8, 9, 16, 64}) {
      ORX_bits_records = limit;
      search_result bits = run_search(dir, c, false);
      const std::string name = "bits " + std::to_string(limit);
      problems += check_result(name, bits);
      if (read_file(dir + "/sol.txt") != list_bytes) {
        problems += name + ": the solution file differs from the list search's\n";
        problems += compare_sequences(lists, bits);
      }
    }
    ORX_bits_records = saved_limit;
    remove_tree(dir);
    compared++;
    solutions += static_cast<int>(lists.sequence.size());
    if (!problems.empty()) failures++;
    report(problems, c, salt, i);
  }
  ORX_bits_records = saved_limit;
  std::cout << compared << " inputs compared, " << solutions << " solutions each\n";
  EXPECT_GE(compared, 70);
  EXPECT_GE(solutions, 3000);
}

}  // namespace
