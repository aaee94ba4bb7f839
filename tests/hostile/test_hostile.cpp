// Hostile inputs end to end: the real ORXnew and bicdriver, each run in a fresh temporary
// directory on data files, solution files, output files and command lines that users get wrong,
// for every data type (0, 1, 2, -1 and the word "x", which reads as 0). Every run is checked byte
// for byte: standard output, exit status, "temp.txt", the driver's output file, the files left in
// the directory, and the data file, which no run may change. Nothing may end by a signal or
// print on standard error (where the sanitizers report).
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "common/proc.h"

namespace {

const std::string kOrx = ORXNEW_PATH;
const std::string kDriver = BICDRIVER_PATH;
const std::string kMinerDir = MINER_DIR;  // PATH for the driver: the built ORXnew and nothing else
const unsigned kNobody = 65534;  // uid and gid of the user nobody
const char* const kThresholdMessage =
    "Please specify a native number for the minimum support threshold\n";

// ---------------------------------------------------------------------------------------------
// Data sets. Where equal frequencies leave the miner's item order free, rows compare files in
// any order (any_order_solutions, any_order_bicliques); elsewhere the bytes are fixed.

// The triangle 0-1-2; every vertex has frequency 2.
const char* const kTriangle = "1 2\n0 2\n0 1\n";
const char* const kTriangleCrlf = "1 2\r\n0 2\r\n0 1\r\n";
// Vertices 0 and 1 list themselves; frequencies 3, 2, 1, so every order is fixed.
const char* const kSelfLoops = "0 1 2\n0 1\n0\n";
// The same with a last line that has no newline. Counted, it would make 2 frequent at minimum
// support 2 (and tie 0 with 1); loaded, it would add a fourth transaction.
const char* const kNoFinalNewline = "0 1 2\n0 1\n0\n1 2";
// Line 1 misses the edge 1-2 that line 2 has: the supports of the miner and the driver differ.
const char* const kAsymmetric = "1 2\n0\n0 1\n";
// Lines name vertices whose own lines are too short to get a list.
const char* const kDangling = "1 2\n2\n\n";
// One number per line: 8 eight times, 5 five times, 3 three times, 1 twice.
const char* const kStair = "8\n8\n8\n8\n8\n8\n8\n8\n5\n5\n5\n5\n5\n3\n3\n3\n1\n1\n";
// 1 never occurs: with a minimum support of 0 or less it is an item of support 0.
const char* const kZeroGap = "0 2\n0 2\n0\n";
const std::string kSeparators(",; \t-+.abc\r\n\n\xff\x80\x00 \x7f\n", 19);

// One line holding the numbers 0 to 999999.
std::string million_numbers() {
  std::string s;
  s.reserve(7000000);
  for (int k = 0; k < 1000000; k++) s += std::to_string(k) + (k + 1 < 1000000 ? " " : "\n");
  return s;
}
const std::string kMillion = million_numbers();

// The one solution of kMillion (any item order) and its biclique.
std::string million_solution() {
  std::string s = "1000000 ";
  for (int k = 0; k < 1000000; k++) s += std::to_string(k) + " ";
  return s + "1\n";
}
std::string million_biclique() {
  std::string s = "1000000 ";
  for (int k = 0; k < 1000000; k++) s += std::to_string(k) + " ";
  return s + "\n1 0 \n";
}

const std::string kEmptyLines(100000, '\n');
const std::string kEmptyLinesThenData = std::string(100000, '\n') + "1 2\n1\n";

// ---------------------------------------------------------------------------------------------
// Expectations.

enum class program { miner, driver };
enum class data_kind { bytes, missing, directory, symlink_loop, read_fails };
enum class expect_kind { absent, exact, canonical, directory };

// The bytes are shared, so that rows stay cheap to copy also for files of megabytes (a large test
// process would make every fork of a run slower).
struct file_expect {
  expect_kind kind;
  std::shared_ptr<const std::string> bytes;
};
std::string canonical_solutions(const std::string& text);
std::string canonical_bicliques(const std::string& text);

file_expect expect_of(expect_kind k, std::string b) {
  return {k, std::make_shared<const std::string>(std::move(b))};
}
file_expect absent() { return expect_of(expect_kind::absent, ""); }
file_expect exact(const std::string& b) { return expect_of(expect_kind::exact, b); }
// The lines of a solution file, or the bicliques of an output file, in any order of items and
// of lines; kept in canonical form.
file_expect any_order_solutions(const std::string& b) {
  return expect_of(expect_kind::canonical, canonical_solutions(b));
}
file_expect any_order_bicliques(const std::string& b) {
  return expect_of(expect_kind::canonical, canonical_bicliques(b));
}
file_expect still_directory() { return expect_of(expect_kind::directory, ""); }

// One row: a data file, a program with its words, and everything the run must leave. The row is
// run once per word in types; "%T" in out stands for that word as the programs convert it.
struct row {
  std::string name;
  program prog = program::miner;
  std::string_view data;             // static storage: literals and the data sets above
  std::vector<std::string> types;
  std::string sup, size;
  std::string out;
  int status = 0;
  file_expect temp = absent();    // temp.txt
  file_expect output = absent();  // out.txt (the driver's output file)
  data_kind kind = data_kind::bytes;
  std::string last_word;             // the solution file (miner) or output file (driver)
  std::optional<std::string> stale_temp, stale_out;  // files present before the run
  void (*setup)(const std::string& dir) = nullptr;   // more files, modes, directories
  const char* fake_miner = nullptr;  // body of a shell script that the driver finds as ORXnew
  bool no_miner = false;             // the driver's PATH holds no ORXnew
  std::string precious;              // bytes of precious.txt, which no run may change

  row with_data(data_kind k) const { row r = *this; r.kind = k; return r; }
  row writing(const std::string& w) const { row r = *this; r.last_word = w; return r; }
  row with_stale_temp(const std::string& b) const { row r = *this; r.stale_temp = b; return r; }
  row with_stale_out(const std::string& b) const { row r = *this; r.stale_out = b; return r; }
  row with_setup(void (*f)(const std::string&)) const { row r = *this; r.setup = f; return r; }
  row with_fake_miner(const char* body) const { row r = *this; r.fake_miner = body; return r; }
  row without_miner() const { row r = *this; r.no_miner = true; return r; }
  row with_precious(const std::string& b) const { row r = *this; r.precious = b; return r; }
};

using types_t = std::vector<std::string>;
const types_t kAllTypes = {"0", "1", "2", "-1", "x"};
const types_t kGraphTypes = {"1", "2", "-1"};
const types_t kTransactionTypes = {"0", "x"};
// Every type that the miner does not treat as a graph.
const types_t kMinerPlain = {"0", "2", "-1", "x"};

row make_row(const std::string& name, program prog, std::string_view data, const types_t& types,
             const std::string& sup, const std::string& size, const std::string& out, int status,
             const file_expect& temp, const file_expect& output, const std::string& last_word) {
  row r;
  r.name = name;
  r.prog = prog;
  r.data = data;
  r.types = types;
  r.sup = sup;
  r.size = size;
  r.out = out;
  r.status = status;
  r.temp = temp;
  r.output = output;
  r.last_word = last_word;
  return r;
}

// A run of ORXnew data.txt TYPE sup size temp.txt.
row miner(const std::string& name, std::string_view data, const types_t& types,
          const std::string& sup, const std::string& size, const std::string& out, int status,
          const file_expect& temp) {
  return make_row(name, program::miner, data, types, sup, size, out, status, temp, absent(),
                  "temp.txt");
}

// A run of bicdriver data.txt TYPE sup size out.txt with the built miner on PATH.
row driver(const std::string& name, std::string_view data, const types_t& types,
           const std::string& sup, const std::string& size, const std::string& out, int status,
           const file_expect& temp, const file_expect& output) {
  return make_row(name, program::driver, data, types, sup, size, out, status, temp, output,
                  "out.txt");
}

// ---------------------------------------------------------------------------------------------
// Helpers.

std::set<std::string> dir_entries(const std::string& dir) {
  std::set<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.insert(name);
    }
    closedir(d);
  }
  return names;
}

bool is_directory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The data type as both programs read the word: atoi, so a word without digits is 0.
std::string converted_type(const std::string& word) { return std::to_string(atoi(word.c_str())); }

std::string with_type(std::string text, const std::string& type_word) {
  const std::string t = converted_type(type_word);
  for (size_t at = text.find("%T"); at != std::string::npos; at = text.find("%T", at + t.size()))
    text.replace(at, 2, t);
  return text;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] == '\n') {
      lines.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

std::vector<std::string_view> split_blanks(std::string_view line) {
  std::vector<std::string_view> tokens;
  size_t start = 0;
  for (size_t i = 0; i <= line.size(); i++) {
    if (i == line.size() || line[i] == ' ') {
      tokens.push_back(line.substr(start, i - start));
      start = i + 1;
    }
  }
  return tokens;
}

bool is_digits(std::string_view tok) {
  return !tok.empty() && tok.find_first_not_of("0123456789") == std::string_view::npos;
}

// Sorts tokens [from, to) by their value and joins all with blanks, so the blanks of the line
// and the tokens' own bytes are kept exactly. Tokens that are not numbers sort last, as text.
std::string sorted_line(std::vector<std::string_view> t, size_t from, size_t to) {
  if (from < to && to <= t.size()) {
    std::vector<std::pair<int64_t, std::string_view>> keyed;
    keyed.reserve(to - from);
    for (size_t i = from; i < to; i++) {
      int64_t value = INT64_MAX;
      if (is_digits(t[i]) && t[i].size() <= 18) {
        value = 0;
        for (char c : t[i]) value = value * 10 + (c - '0');
      }
      keyed.emplace_back(value, t[i]);
    }
    std::sort(keyed.begin(), keyed.end());
    for (size_t i = from; i < to; i++) t[i] = keyed[i - from].second;
  }
  std::string s;
  for (size_t i = 0; i < t.size(); i++) {
    if (i) s += ' ';
    s += t[i];
  }
  return s;
}

// A solution file with the items of each line sorted and the lines sorted: the form in which two
// files agree when they differ only in the order of items of equal frequency.
std::string canonical_solutions(const std::string& text) {
  std::vector<std::string> lines;
  for (const std::string& line : lines_of(text)) {
    std::vector<std::string_view> t = split_blanks(line);
    lines.push_back(sorted_line(t, 1, t.size() >= 2 ? t.size() - 1 : 0));
  }
  std::sort(lines.begin(), lines.end());
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

// An output file with the members of each side sorted and the bicliques sorted.
std::string canonical_bicliques(const std::string& text) {
  std::vector<std::string> lines = lines_of(text), records;
  for (size_t i = 0; i < lines.size(); i += 2) {
    std::string record;
    for (size_t j = i; j < i + 2 && j < lines.size(); j++) {
      std::vector<std::string_view> t = split_blanks(lines[j]);
      size_t end = !t.empty() && t.back().empty() ? t.size() - 1 : t.size();
      record += sorted_line(t, 1, end) + "\n";
    }
    records.push_back(record);
  }
  std::sort(records.begin(), records.end());
  std::string s;
  for (const std::string& r : records) s += r;
  return s;
}

// Equal bytes; on a difference, reports the first differing offset and the bytes around it
// instead of two files of megabytes.
::testing::AssertionResult same_bytes(const std::string& got, const std::string& want) {
  if (got == want) return ::testing::AssertionSuccess();
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) at++;
  size_t from = at > 40 ? at - 40 : 0;
  return ::testing::AssertionFailure()
         << "sizes " << got.size() << " and " << want.size() << ", first difference at " << at
         << "\n  got:  \"" << got.substr(from, 120) << "\"\n  want: \"" << want.substr(from, 120)
         << "\"";
}

// Checks one file of a run against its expectation; solution_format says how an any-order
// expectation is brought to canonical form.
void check_file(const std::string& path, const file_expect& e, bool solution_format) {
  SCOPED_TRACE(path);
  switch (e.kind) {
    case expect_kind::absent:
      EXPECT_FALSE(file_exists(path)) << "must not exist";
      break;
    case expect_kind::exact:
      ASSERT_TRUE(file_exists(path) && !is_directory(path)) << "must be a file";
      EXPECT_TRUE(same_bytes(read_file(path), *e.bytes));
      break;
    case expect_kind::canonical: {
      ASSERT_TRUE(file_exists(path) && !is_directory(path)) << "must be a file";
      auto canon = solution_format ? canonical_solutions : canonical_bicliques;
      EXPECT_TRUE(same_bytes(canon(read_file(path)), *e.bytes));
      break;
    }
    case expect_kind::directory:
      EXPECT_TRUE(is_directory(path)) << "must still be a directory";
      break;
  }
}

// The item part ("n x1 ... xn") of every line of a solution file written by the miner, or
// nothing when a line does not have that form (a foreign file).
std::optional<std::set<std::string>> solution_prefixes(const std::string& text) {
  std::set<std::string> prefixes;
  for (const std::string& line : lines_of(text)) {
    std::vector<std::string_view> t = split_blanks(line);
    if (t.size() < 3 || !is_digits(t[0]) || t[0].size() > 9 ||
        static_cast<size_t>(std::stoi(std::string(t[0]))) + 2 != t.size())
      return std::nullopt;
    std::string p;
    for (size_t i = 0; i + 1 < t.size(); i++) {
      p += t[i];
      p += ' ';
    }
    prefixes.insert(p);
  }
  return prefixes;
}

// Every biclique the driver wrote starts with a solution of the miner, its items in the order of
// the solution file.
void check_bicliques_come_from_solutions(const std::string& dir) {
  if (!file_exists(dir + "/out.txt") || !file_exists(dir + "/temp.txt") ||
      is_directory(dir + "/temp.txt"))
    return;
  std::optional<std::set<std::string>> prefixes = solution_prefixes(read_file(dir + "/temp.txt"));
  if (!prefixes) return;
  std::vector<std::string> lines = lines_of(read_file(dir + "/out.txt"));
  for (size_t i = 0; i < lines.size(); i += 2)
    EXPECT_EQ(prefixes->count(lines[i]), 1u) << "biclique " << i / 2 << " is no solution";
}

// ---------------------------------------------------------------------------------------------
// Running a row.

// Creates data.txt in dir as the row's kind of data file says.
void make_data(const row& r, const std::string& dir) {
  const std::string data = dir + "/data.txt";
  switch (r.kind) {
    case data_kind::bytes: write_file(data, std::string(r.data)); break;
    case data_kind::missing: break;
    case data_kind::directory: mkdir(data.c_str(), 0755); break;
    case data_kind::symlink_loop: ASSERT_EQ(symlink("data.txt", data.c_str()), 0); break;
    // It opens, also for root, but its first read fails: what a failing disk looks like.
    case data_kind::read_fails: ASSERT_EQ(symlink("/proc/self/mem", data.c_str()), 0); break;
  }
}

// Puts every file of the row in dir and returns the PATH the program runs with.
std::string prepare(const row& r, const std::string& dir) {
  make_data(r, dir);
  if (r.stale_temp) write_file(dir + "/temp.txt", *r.stale_temp);
  if (r.stale_out) write_file(dir + "/out.txt", *r.stale_out);
  std::string path = kMinerDir;
  if (r.no_miner || r.fake_miner) {
    path = dir + "/bin";
    mkdir(path.c_str(), 0755);
  }
  if (r.fake_miner) {
    write_file(path + "/ORXnew", std::string("#!/bin/sh\n") + r.fake_miner + "\n");
    chmod((path + "/ORXnew").c_str(), 0755);
  }
  if (!r.precious.empty()) write_file(dir + "/precious.txt", r.precious);
  if (r.setup) r.setup(dir);
  return path;
}

// Checks everything one run left: output, status, files, and that no other file appeared in dir
// besides expected_entries (what was there before, without temp.txt and out.txt).
void check_run(const row& r, const std::string& type, const std::string& dir,
               const proc_result& res, std::set<std::string> expected_entries) {
  EXPECT_FALSE(res.signaled) << "ended by signal " << res.signal;
  EXPECT_TRUE(res.err.empty()) << "standard error: " << res.err.substr(0, 800);
  EXPECT_TRUE(same_bytes(res.out, with_type(r.out, type))) << "standard output";
  EXPECT_EQ(res.status, r.status) << "exit status";
  if (r.kind == data_kind::bytes) {
    chmod((dir + "/data.txt").c_str(), 0644);  // a row may have taken the read permission away
    EXPECT_TRUE(same_bytes(read_file(dir + "/data.txt"), std::string(r.data)))
        << "the data file changed";
  }
  check_file(dir + "/temp.txt", r.temp, true);
  if (r.temp.kind != expect_kind::absent) expected_entries.insert("temp.txt");
  if (r.prog == program::driver) {
    check_file(dir + "/out.txt", r.output, false);
    if (r.output.kind != expect_kind::absent) expected_entries.insert("out.txt");
    if (!r.stale_out) check_bicliques_come_from_solutions(dir);
  } else if (r.stale_out) {
    expected_entries.insert("out.txt");
  }
  if (!r.precious.empty()) {
    EXPECT_EQ(read_file(dir + "/precious.txt"), r.precious) << "precious.txt changed";
  }
  EXPECT_EQ(dir_entries(dir), expected_entries) << "files left in the run's directory";
}

// Runs the row once per data type, each in a fresh directory. A non-empty prefix is a command
// that runs the program as another user; the directory is then given to that user.
void run_row(const row& r, const std::vector<std::string>& prefix) {
  for (const std::string& type : r.types) {
    SCOPED_TRACE(r.name + (r.prog == program::miner ? " | ORXnew" : " | bicdriver") + ", type " +
                 type);
    std::string dir = make_temp_dir();
    ASSERT_FALSE(dir.empty());
    std::string path = prepare(r, dir);
    if (!prefix.empty() && chown(dir.c_str(), kNobody, kNobody) != 0) ADD_FAILURE() << "chown";
    std::set<std::string> before = dir_entries(dir);
    before.erase("temp.txt");
    before.erase("out.txt");
    const std::string& binary = r.prog == program::miner ? kOrx : kDriver;
    std::vector<std::string> argv = prefix;
    for (const std::string& w : {binary, std::string("data.txt"), type, r.sup, r.size, r.last_word})
      argv.push_back(w);
    proc_result res = run_proc(argv, dir, path);
    check_run(r, type, dir, res, before);
    chmod(dir.c_str(), 0700);  // a row may have taken the write permission away
    remove_tree(dir);
  }
}

void run_table(const std::vector<row>& rows, const std::vector<std::string>& prefix = {}) {
  for (const row& r : rows) run_row(r, prefix);
}

// Echo of the miner's command line as the driver prints it.
std::string echo(const std::string& sup, const std::string& size) {
  return "ORXnew data.txt %T " + sup + " " + size + " temp.txt\n";
}
std::string count_line(int n) { return "#Maximal bicliques: " + std::to_string(n) + "\n"; }

// Solution files and bicliques that several rows share.
const char* const kTriangleGraphSolutions = "1 0 2\n1 1 2\n1 2 2\n";
const char* const kTriangleSolutions = "1 0 2\n1 1 2\n2 1 0 1\n1 2 2\n2 2 0 1\n2 2 1 1\n";
const char* const kTriangleGraphBicliques = "1 0 \n2 1 2 \n1 1 \n2 0 2 \n1 2 \n2 0 1 \n";
const char* const kTriangleBicliques =
    "1 0 \n2 1 2 \n1 1 \n2 0 2 \n2 1 0 \n1 2 \n1 2 \n2 0 1 \n2 2 0 \n1 1 \n2 2 1 \n1 0 \n";
const char* const kSelfLoopGraphSolutions = "1 0 3\n2 1 0 2\n";
const char* const kSelfLoopSolutions = "1 0 3\n2 1 0 2\n3 2 1 0 1\n";
const char* const kSelfLoopGraphBicliques = "1 0 \n3 0 1 2 \n";
const char* const kSelfLoopBicliques = "1 0 \n3 0 1 2 \n2 1 0 \n2 0 1 \n3 2 1 0 \n1 0 \n";

// The triangle's rows for one data file: both programs, every data type.
std::vector<row> triangle_rows(const std::string& name, std::string_view data) {
  return {
      miner(name, data, {"1"}, "1", "1", "3\n", 3, any_order_solutions(kTriangleGraphSolutions)),
      miner(name, data, kMinerPlain, "1", "1", "6\n", 6, any_order_solutions(kTriangleSolutions)),
      driver(name, data, {"1"}, "1", "1", echo("1", "1") + "3\n" + count_line(3), 3,
             any_order_solutions(kTriangleGraphSolutions),
             any_order_bicliques(kTriangleGraphBicliques)),
      driver(name, data, {"2", "-1"}, "1", "1", echo("1", "1") + "6\n" + count_line(3), 3,
             any_order_solutions(kTriangleSolutions), any_order_bicliques(kTriangleGraphBicliques)),
      driver(name, data, kTransactionTypes, "1", "1", echo("1", "1") + "6\n" + count_line(6), 6,
             any_order_solutions(kTriangleSolutions), any_order_bicliques(kTriangleBicliques)),
  };
}

// Rows for a data file that holds no complete line with a number: both programs, every type.
// An old temp.txt must come out empty, never pass for this run's result.
std::vector<row> no_number_rows(const std::string& name, std::string_view data) {
  return {
      miner(name, data, kAllTypes, "1", "1", "", 0, exact("")).with_stale_temp("1 0 2\n"),
      driver(name, data, kAllTypes, "1", "1", echo("1", "1") + count_line(0), 0, exact(""),
             exact(""))
          .with_stale_temp("1 0 2\n"),
  };
}

std::vector<row> concat(std::initializer_list<std::vector<row>> parts) {
  std::vector<row> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// ---------------------------------------------------------------------------------------------
// The tables.

TEST(HostileInput, FileShapes) {
  const std::string sl_echo2 = echo("2", "1");
  const file_expect million_solutions = any_order_solutions(million_solution());
  run_table(concat({
      no_number_rows("empty file", ""),
      no_number_rows("only separators", kSeparators),
      no_number_rows("a hundred thousand empty lines", kEmptyLines),
      triangle_rows("CRLF line ends", kTriangleCrlf),
      // A carriage return alone ends no line: all numbers stand after the last newline.
      no_number_rows("CR line ends only", "1 2\r0 2\r0 1\r"),
      {
          // Minimum support 2: a counted last line would add the solution {2 1 0} of support 1.
          miner("no final newline", kNoFinalNewline, kAllTypes, "2", "1", "2\n", 2,
                exact(kSelfLoopGraphSolutions)),
          driver("no final newline", kNoFinalNewline, kGraphTypes, "2", "1",
                 sl_echo2 + "2\nError: self-loop?\n" + count_line(1), 1,
                 exact(kSelfLoopGraphSolutions), exact(kSelfLoopGraphBicliques)),
          driver("no final newline", kNoFinalNewline, kTransactionTypes, "2", "1",
                 sl_echo2 + "2\n" + count_line(2), 2, exact(kSelfLoopGraphSolutions),
                 exact("1 0 \n3 0 1 2 \n2 1 0 \n2 0 1 \n")),
          // All items have frequency 1, so their order in the line is free.
          miner("one line of a million numbers", kMillion, {"1"}, "1", "1", "0\n", 0, exact("")),
          // Types -1 and x behave as 2 and 0 do; other rows run them.
          miner("one line of a million numbers", kMillion, {"0", "2"}, "1", "1", "1\n", 1,
                million_solutions),
          driver("one line of a million numbers", kMillion, {"1"}, "1", "1",
                 echo("1", "1") + "0\n" + count_line(0), 0, exact(""), exact("")),
          driver("one line of a million numbers", kMillion, {"2"}, "1", "1",
                 echo("1", "1") + "1\n" + count_line(0), 0, million_solutions,
                 exact("")),
          driver("one line of a million numbers", kMillion, {"0"}, "1", "1",
                 echo("1", "1") + "1\n" + count_line(1), 1, million_solutions,
                 any_order_bicliques(million_biclique())),
          // Rows are numbered over the empty lines; as a graph, 1 and 2 name empty rows.
          miner("100000 empty lines, then data", kEmptyLinesThenData, {"1"}, "1", "1", "1\n", 1,
                exact("1 1 2\n")),
          miner("100000 empty lines, then data", kEmptyLinesThenData, kMinerPlain, "1", "1", "2\n",
                2, exact("1 1 2\n2 2 1 1\n")),
          driver("100000 empty lines, then data", kEmptyLinesThenData, {"1"}, "1", "1",
                 echo("1", "1") + "1\nError: item 1 has no list\n" + count_line(0), 0,
                 exact("1 1 2\n"), exact("")),
          driver("100000 empty lines, then data", kEmptyLinesThenData, {"2", "-1"}, "1", "1",
                 echo("1", "1") + "2\nError: item 1 has no list\n" + count_line(0), 0,
                 exact("1 1 2\n2 2 1 1\n"), exact("")),
          driver("100000 empty lines, then data", kEmptyLinesThenData, kTransactionTypes, "1", "1",
                 echo("1", "1") + "2\n" + count_line(2), 2, exact("1 1 2\n2 2 1 1\n"),
                 exact("1 1 \n2 100000 100001 \n2 2 1 \n1 100000 \n")),
      },
  }));
}

// Numbers that do not fit: the miner stops before it opens the solution file; the driver stops
// at the number in every mode that must store it. 2147483647 itself is a number, but the miner's
// table needs one entry more, and so does the driver's in transaction mode; as a graph vertex it
// names no line and is dropped.
TEST(HostileInput, NumbersOutOfRange) {
  const std::string miner_says = "TRSACT_file_count:number out of range data.txt\n";
  const std::string driver_says = "Error: number out of range in file data.txt\n";
  const std::string e = echo("1", "1");
  std::vector<row> rows;
  for (const char* data : {"2147483648\n", "1 123456789012345678901234567890 2\n"}) {
    rows.push_back(miner(data, data, kAllTypes, "1", "1", miner_says, 1, exact("old\n"))
                       .with_stale_temp("old\n"));
    rows.push_back(driver(data, data, kAllTypes, "1", "1", e + miner_says + driver_says, 255,
                          absent(), absent())
                       .with_stale_temp("1 0 2\n"));
  }
  const char* max = "2147483647\n";
  rows.push_back(miner(max, max, kAllTypes, "1", "1", miner_says, 1, absent()));
  rows.push_back(driver(max, max, kTransactionTypes, "1", "1", e + miner_says + driver_says, 255,
                        absent(), absent())
                     .with_stale_temp("1 0 2\n"));
  rows.push_back(driver(max, max, kGraphTypes, "1", "1",
                        e + miner_says + "Error: cannot open file temp.txt for read\n", 0,
                        absent(), absent())
                     .with_stale_temp("1 0 2\n"));
  run_table(rows);
}

// Data files that cannot be read: both programs fail at the open, with their own message.
TEST(HostileInput, UnreadableDataFile) {
  const std::string miner_says = "TRSACT_file_count:file open error data.txt\n";
  const std::string driver_says = "Error: cannot open file data.txt for read\n";
  std::vector<row> rows;
  const std::pair<const char*, data_kind> kinds[] = {
      {"missing data file", data_kind::missing},
      {"the data file is a directory", data_kind::directory},
      {"the data file is a symbolic link to itself", data_kind::symlink_loop},
      {"the data file opens but cannot be read", data_kind::read_fails},
  };
  for (const auto& k : kinds) {
    rows.push_back(
        miner(k.first, "", kAllTypes, "1", "1", miner_says, 1, absent()).with_data(k.second));
    rows.push_back(driver(k.first, "", kAllTypes, "1", "1",
                          echo("1", "1") + miner_says + driver_says, 255, absent(), absent())
                       .with_data(k.second)
                       .with_stale_temp("1 0 2\n"));
  }
  run_table(rows);
}

void make_adir(const std::string& dir) { mkdir((dir + "/adir").c_str(), 0755); }
void make_temp_dir_entry(const std::string& dir) { mkdir((dir + "/temp.txt").c_str(), 0755); }

// Solution and output files that cannot be created or written.
TEST(HostileInput, UnwritableFiles) {
  const std::string e = echo("1", "1");
  auto driver_rows = [&](const std::string& name, const std::string& word, const std::string& says,
                         int status) {
    return std::vector<row>{
        driver(name, kTriangle, {"1"}, "1", "1", e + "3\n" + says, status,
               any_order_solutions(kTriangleGraphSolutions), absent())
            .writing(word)
            .with_setup(make_adir),
        driver(name, kTriangle, {"2", "-1", "0", "x"}, "1", "1", e + "6\n" + says, status,
               any_order_solutions(kTriangleSolutions), absent())
            .writing(word)
            .with_setup(make_adir),
    };
  };
  run_table(concat({
      {
          miner("solution file in a missing directory", kTriangle, kAllTypes, "1", "1",
                "fprint_int_init:file open error nodir/sol.txt\n", 1, absent())
              .writing("nodir/sol.txt"),
          miner("the solution file is a directory", kTriangle, kAllTypes, "1", "1",
                "fprint_int_init:file open error temp.txt\n", 1, still_directory())
              .with_setup(make_temp_dir_entry),
          miner("full device as the solution file", kTriangle, {"1"}, "1", "1",
                "3\nfprint_int_close:file write error /dev/full\n", 1, absent())
              .writing("/dev/full"),
          miner("full device as the solution file", kTriangle, kMinerPlain, "1", "1",
                "6\nfprint_int_close:file write error /dev/full\n", 1, absent())
              .writing("/dev/full"),
      },
      driver_rows("output file in a missing directory", "nodir/out.txt",
                  "Error: cannot open file nodir/out.txt for write\n", 0),
      driver_rows("the output file is a directory", "adir",
                  "Error: cannot open file adir for write\n", 0),
      driver_rows("full device as the output file", "/dev/full",
                  "Error: cannot write file /dev/full\n", 255),
  }));
}

// A temp.txt left by another run, a foreign one, and a miner that is missing or dies: the driver
// never reads a file that this run's miner did not write.
const char* const kForeignSolutions =
    "printf '1 7 5\\n1 -4 3\\n4 0 1 2 0 9\\n2 0 1 1\\n1 1 2\\n1 2 abc 1 0 2\\n' > temp.txt";
const char* const kCutOffSolutions = "printf '1 0 2\\n1 1' > temp.txt";
const char* const kOverlongNumber =
    "printf '1 0 2\\n1 1 2\\n1 2 99999999999\\n1 2 2\\n' > temp.txt";
const char* const kDyingMiner = "printf '1 0 2\\n1 1' > temp.txt\nkill -9 $$";

void link_temp_to_precious(const std::string& dir) {
  if (symlink("precious.txt", (dir + "/temp.txt").c_str()) != 0) ADD_FAILURE() << "symlink";
}
void link_temp_to_data(const std::string& dir) {
  if (symlink("data.txt", (dir + "/temp.txt").c_str()) != 0) ADD_FAILURE() << "symlink";
}

TEST(HostileInput, SolutionFile) {
  const std::string e = echo("1", "1");
  const std::string foreign =
      "Error: item 7 out of range\nError: item -4 out of range\n"
      "Error: solution has more than 2 items\n";
  const std::string old = kSelfLoopSolutions;  // would give bicliques, were it read
  const std::string garbage("\x00\xff\n9 9 9 -1\n1 0", 15);
  run_table({
      miner("a garbage temp.txt is replaced", kSelfLoops, {"1"}, "1", "1", "2\n", 2,
            exact(kSelfLoopGraphSolutions))
          .with_stale_temp(garbage),
      miner("a garbage temp.txt is replaced", kSelfLoops, kMinerPlain, "1", "1", "3\n", 3,
            exact(kSelfLoopSolutions))
          .with_stale_temp(garbage),
      driver("a garbage temp.txt is removed first", kSelfLoops, {"1"}, "1", "1",
             e + "2\nError: self-loop?\n" + count_line(1), 1, exact(kSelfLoopGraphSolutions),
             exact(kSelfLoopGraphBicliques))
          .with_stale_temp(garbage),
      driver("a garbage temp.txt is removed first", kSelfLoops, {"2", "-1"}, "1", "1",
             e + "3\nError: self-loop?\n" + count_line(1), 1, exact(kSelfLoopSolutions),
             exact(kSelfLoopGraphBicliques))
          .with_stale_temp(garbage),
      driver("a garbage temp.txt is removed first", kSelfLoops, kTransactionTypes, "1", "1",
             e + "3\n" + count_line(3), 3, exact(kSelfLoopSolutions), exact(kSelfLoopBicliques))
          .with_stale_temp(garbage),
      // Nothing reaches support 3: the miner empties temp.txt and the count is 0.
      miner("stale temp.txt, nothing frequent", kDangling, kAllTypes, "3", "1", "", 0, exact(""))
          .with_stale_temp(old),
      driver("stale temp.txt, nothing frequent", kDangling, kAllTypes, "3", "1",
             echo("3", "1") + count_line(0), 0, exact(""), exact(""))
          .with_stale_temp(old),
      driver("stale temp.txt, no miner on PATH", kTriangle, kAllTypes, "1", "1",
             e + "Error: cannot open file temp.txt for read\n", 0, absent(), absent())
          .with_stale_temp(old)
          .without_miner(),
      // Only the link is removed; the file it points to stays as it was.
      driver("temp.txt is a link to another file", kSelfLoops, {"1"}, "1", "1",
             e + "2\nError: self-loop?\n" + count_line(1), 1, exact(kSelfLoopGraphSolutions),
             exact(kSelfLoopGraphBicliques))
          .with_precious("keep me\n")
          .with_setup(link_temp_to_precious),
      driver("temp.txt is a link to another file", kSelfLoops, kTransactionTypes, "1", "1",
             e + "3\n" + count_line(3), 3, exact(kSelfLoopSolutions), exact(kSelfLoopBicliques))
          .with_precious("keep me\n")
          .with_setup(link_temp_to_precious),
      // Removing or writing temp.txt would destroy the data: both programs refuse.
      miner("temp.txt is a link to the data file", kTriangle, kAllTypes, "1", "1",
            "ORX_init:solution file is the data file temp.txt\n", 1, exact(kTriangle))
          .with_setup(link_temp_to_data),
      driver("temp.txt is a link to the data file", kTriangle, kAllTypes, "1", "1",
             "Error: data file is the solution file temp.txt\n", 255, exact(kTriangle), absent())
          .with_setup(link_temp_to_data),
      driver("the output file is temp.txt", kTriangle, kAllTypes, "1", "1",
             "Error: output file is the solution file temp.txt\n", 255, exact("old\n"), absent())
          .with_stale_temp("old\n")
          .writing("temp.txt"),
      driver("temp.txt is a directory", kTriangle, kAllTypes, "1", "1",
             "Error: cannot remove file temp.txt\n", 255, still_directory(), absent())
          .with_setup(make_temp_dir_entry),
      driver("a foreign temp.txt", kTriangle, kGraphTypes, "1", "1", e + foreign + count_line(1), 1,
             exact("1 7 5\n1 -4 3\n4 0 1 2 0 9\n2 0 1 1\n1 1 2\n1 2 abc 1 0 2\n"),
             exact("1 1 \n2 0 2 \n"))
          .with_fake_miner(kForeignSolutions),
      driver("a foreign temp.txt", kTriangle, kTransactionTypes, "1", "1",
             e + foreign + count_line(2), 2,
             exact("1 7 5\n1 -4 3\n4 0 1 2 0 9\n2 0 1 1\n1 1 2\n1 2 abc 1 0 2\n"),
             exact("2 0 1 \n1 2 \n1 1 \n2 0 2 \n"))
          .with_fake_miner(kForeignSolutions),
      // The triangle's lists are the same in both modes, so every type gives the same bicliques.
      driver("temp.txt cut off inside a solution", kTriangle, kAllTypes, "1", "1",
             e + count_line(1), 1, exact("1 0 2\n1 1"), exact("1 0 \n2 1 2 \n"))
          .with_fake_miner(kCutOffSolutions),
      driver("temp.txt with a number out of range", kTriangle, kAllTypes, "1", "1",
             e + count_line(2), 2, exact("1 0 2\n1 1 2\n1 2 99999999999\n1 2 2\n"),
             exact("1 0 \n2 1 2 \n1 1 \n2 0 2 \n"))
          .with_fake_miner(kOverlongNumber),
      driver("the miner dies by a signal", kTriangle, kAllTypes, "1", "1",
             e + "Error: ORXnew ended by signal 9\n", 255, exact("1 0 2\n1 1"), absent())
          .with_fake_miner(kDyingMiner),
  });
}

// Graphs that break the driver's assumptions: an edge given on one side only, lines naming
// vertices without a list, and vertices that list themselves.
TEST(HostileInput, Graphs) {
  const std::string e = echo("1", "1");
  run_table({
      miner("asymmetric graph", kAsymmetric, {"1"}, "1", "1", "2\n", 2,
            any_order_solutions("1 0 2\n1 1 2\n")),
      miner("asymmetric graph", kAsymmetric, kMinerPlain, "1", "1", "4\n", 4,
            any_order_solutions("1 0 2\n1 1 2\n2 1 0 1\n2 2 1 1\n")),
      // {1} is stated with support 2 (lines 0 and 2) but line 1 lists only 0.
      driver("asymmetric graph", kAsymmetric, {"1"}, "1", "1",
             e + "2\nError: inconsistent support: 1 2\n" + count_line(1), 1,
             any_order_solutions("1 0 2\n1 1 2\n"), exact("1 0 \n2 1 2 \n")),
      driver("asymmetric graph", kAsymmetric, {"2", "-1"}, "1", "1",
             e + "4\nError: inconsistent support: 1 2\n" + count_line(1), 1,
             any_order_solutions("1 0 2\n1 1 2\n2 1 0 1\n2 2 1 1\n"), exact("1 0 \n2 1 2 \n")),
      driver("asymmetric graph", kAsymmetric, kTransactionTypes, "1", "1",
             e + "4\n" + count_line(4), 4, any_order_solutions("1 0 2\n1 1 2\n2 1 0 1\n2 2 1 1\n"),
             any_order_bicliques("1 0 \n2 1 2 \n1 1 \n2 0 2 \n2 1 0 \n1 2 \n2 2 1 \n1 0 \n")),
      miner("lines name vertices without a list", kDangling, {"1"}, "1", "1", "1\n", 1,
            exact("1 2 2\n")),
      miner("lines name vertices without a list", kDangling, kMinerPlain, "1", "1", "2\n", 2,
            exact("1 2 2\n2 1 2 1\n")),
      driver("lines name vertices without a list", kDangling, {"1"}, "1", "1",
             e + "1\nError: item 2 has no list\n" + count_line(0), 0, exact("1 2 2\n"), exact("")),
      driver("lines name vertices without a list", kDangling, {"2", "-1"}, "1", "1",
             e + "2\nError: item 2 has no list\n" + count_line(0), 0, exact("1 2 2\n2 1 2 1\n"),
             exact("")),
      driver("lines name vertices without a list", kDangling, kTransactionTypes, "1", "1",
             e + "2\n" + count_line(2), 2, exact("1 2 2\n2 1 2 1\n"),
             exact("1 2 \n2 0 1 \n2 1 2 \n1 0 \n")),
      // The square {1 0} x {0 1} is dropped by the mirror test, which meets the self-loop of 0.
      miner("self-loops", kSelfLoops, {"1"}, "1", "1", "2\n", 2, exact(kSelfLoopGraphSolutions)),
      miner("self-loops", kSelfLoops, kMinerPlain, "1", "1", "3\n", 3, exact(kSelfLoopSolutions)),
      driver("self-loops", kSelfLoops, {"1"}, "1", "1",
             e + "2\nError: self-loop?\n" + count_line(1), 1, exact(kSelfLoopGraphSolutions),
             exact(kSelfLoopGraphBicliques)),
      driver("self-loops", kSelfLoops, {"2", "-1"}, "1", "1",
             e + "3\nError: self-loop?\n" + count_line(1), 1, exact(kSelfLoopSolutions),
             exact(kSelfLoopGraphBicliques)),
      driver("self-loops", kSelfLoops, kTransactionTypes, "1", "1", e + "3\n" + count_line(3), 3,
             exact(kSelfLoopSolutions), exact(kSelfLoopBicliques)),
  });
}

// Command-line thresholds: atoi's reading, clamped to the int range. The driver refuses
// minimums below 1 before it touches any file; the miner takes them as given.
TEST(HostileInput, Thresholds) {
  std::vector<row> rows;
  for (const char* bad : {"0", "-3", "abc"}) {
    rows.push_back(driver(std::string("driver minimum support ") + bad, kStair, kAllTypes, bad, "1",
                          kThresholdMessage, 0, exact("old\n"), absent())
                       .with_stale_temp("old\n"));
    rows.push_back(driver(std::string("driver minimum size ") + bad, kStair, kAllTypes, "1", bad,
                          kThresholdMessage, 0, exact("old\n"), absent())
                       .with_stale_temp("old\n"));
    // Every number up to the largest is an item; 1 never occurs and has support 0.
    rows.push_back(miner(std::string("miner minimum support ") + bad, kZeroGap, {"1"}, bad, "1",
                         "2\n", 2, exact("1 0 3\n2 2 0 2\n")));
    rows.push_back(miner(std::string("miner minimum support ") + bad, kZeroGap, kMinerPlain, bad,
                         "1", "3\n", 3, exact("1 0 3\n2 2 0 2\n1 1 0\n")));
  }
  const std::string stair7 = "1 8 8\n", stair3 = "1 8 8\n1 5 5\n1 3 3\n";
  const std::string no_list = "Error: item 8 has no list\n";
  const std::string no_lists3 = no_list + "Error: item 5 has no list\nError: item 3 has no list\n";
  const std::string big = "2147483647";
  const std::vector<row> fixed = {
      miner("minimum support 007", kStair, kAllTypes, "007", "1", "1\n", 1, exact(stair7)),
      miner("minimum support +3", kStair, kAllTypes, "+3", "1", "3\n", 3, exact(stair3)),
      driver("minimum support 007", kStair, kTransactionTypes, "007", "1",
             echo("7", "1") + "1\n" + count_line(1), 1, exact(stair7),
             exact("1 8 \n8 0 1 2 3 4 5 6 7 \n")),
      // As a graph no line holds 7 numbers, so no vertex has a list.
      driver("minimum support 007", kStair, kGraphTypes, "007", "1",
             echo("7", "1") + "1\n" + no_list + count_line(0), 0, exact(stair7), exact("")),
      driver("minimum support +3", kStair, kTransactionTypes, "+3", "1",
             echo("3", "1") + "3\n" + count_line(3), 3, exact(stair3),
             exact("1 8 \n8 0 1 2 3 4 5 6 7 \n1 5 \n5 8 9 10 11 12 \n1 3 \n3 13 14 15 \n")),
      driver("minimum support +3", kStair, kGraphTypes, "+3", "1",
             echo("3", "1") + "3\n" + no_lists3 + count_line(0), 0, exact(stair3), exact("")),
      // Type 1 exchanges the thresholds (support 3, size 1); types 2 and -1 do not, and the
      // driver drops their solution, which is larger than its support.
      miner("minimum size +3", kSelfLoops, {"1"}, "1", "+3", "1\n", 1, exact("1 0 3\n")),
      miner("minimum size +3", kSelfLoops, kMinerPlain, "1", "+3", "1\n", 1, exact("3 2 1 0 1\n")),
      driver("minimum size +3", kSelfLoops, {"1"}, "1", "+3",
             echo("1", "3") + "1\n" + count_line(1), 1, exact("1 0 3\n"),
             exact("1 0 \n3 0 1 2 \n")),
      driver("minimum size +3", kSelfLoops, {"2", "-1"}, "1", "+3",
             echo("1", "3") + "1\n" + count_line(0), 0, exact("3 2 1 0 1\n"), exact("")),
      driver("minimum size +3", kSelfLoops, kTransactionTypes, "1", "+3",
             echo("1", "3") + "1\n" + count_line(1), 1, exact("3 2 1 0 1\n"),
             exact("3 2 1 0 \n1 0 \n")),
      // Nothing is frequent: an empty temp.txt and no total line.
      miner("minimum support 2147483647", kStair, kAllTypes, big, "1", "", 0, exact(""))
          .with_stale_temp("old\n"),
      driver("minimum support 2147483647", kStair, kAllTypes, big, "1",
             echo(big, "1") + count_line(0), 0, exact(""), exact("")),
      miner("minimum size 2147483647", kStair, {"1"}, "1", big, "", 0, exact(""))
          .with_stale_temp("old\n"),
      miner("minimum size 2147483647", kStair, kMinerPlain, "1", big, "0\n", 0, exact(""))
          .with_stale_temp("old\n"),
      driver("minimum size 2147483647", kStair, {"1"}, "1", big, echo("1", big) + count_line(0), 0,
             exact(""), exact("")),
      driver("minimum size 2147483647", kStair, {"0", "2", "-1", "x"}, "1", big,
             echo("1", big) + "0\n" + count_line(0), 0, exact(""), exact("")),
  };
  rows.insert(rows.end(), fixed.begin(), fixed.end());
  run_table(rows);
}

// Permissions do not stop root, so as root these rows run the programs as the user nobody
// (through setpriv); they are skipped where that is not possible, or where permissions do not
// stop the user either. The rows above cover the same failures through directories and links.
void take_read_permission(const std::string& dir) { chmod((dir + "/data.txt").c_str(), 0); }
void make_read_only(const std::string& dir) {
  chmod((dir + "/temp.txt").c_str(), 0444);
  chmod((dir + "/out.txt").c_str(), 0444);
}
void make_dir_read_only(const std::string& dir) { chmod(dir.c_str(), 0555); }

// The command that runs a program as a user whom permissions stop (empty: this process's user),
// or nullopt when there is none or that user cannot run the programs. The probe is a file
// without any permission.
std::optional<std::vector<std::string>> unprivileged_prefix() {
  std::vector<std::string> prefix;
  if (geteuid() == 0) {
    prefix = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    if (access(prefix[0].c_str(), X_OK) != 0) return std::nullopt;
  }
  std::string dir = make_temp_dir();
  chmod(dir.c_str(), 0755);
  write_file(dir + "/probe", "x");
  chmod((dir + "/probe").c_str(), 0);
  std::vector<std::string> probe = prefix;
  // The user must also reach both programs (a build tree in a private home directory is not).
  const std::string script =
      "! test -r probe && test -x '" + kOrx + "' && test -x '" + kDriver + "'";
  for (const std::string& w : {std::string("/bin/sh"), std::string("-c"), script})
    probe.push_back(w);
  bool bind = run_proc(probe, dir).status == 0;
  remove_tree(dir);
  if (!bind) return std::nullopt;
  return prefix;
}

TEST(HostileInput, Permissions) {
  std::optional<std::vector<std::string>> prefix = unprivileged_prefix();
  if (!prefix) GTEST_SKIP() << "no user here whom file permissions stop";
  const std::string e = echo("1", "1");
  const std::string miner_says = "TRSACT_file_count:file open error data.txt\n";
  run_table({
      miner("data file without read permission", kTriangle, kAllTypes, "1", "1", miner_says, 1,
            absent())
          .with_setup(take_read_permission),
      driver("data file without read permission", kTriangle, kAllTypes, "1", "1",
             e + miner_says + "Error: cannot open file data.txt for read\n", 255, absent(),
             absent())
          .with_setup(take_read_permission),
      miner("read-only solution file", kTriangle, kAllTypes, "1", "1",
            "fprint_int_init:file open error temp.txt\n", 1, exact("old\n"))
          .with_stale_temp("old\n")
          .with_setup(make_read_only),
      driver("read-only output file", kTriangle, {"1"}, "1", "1",
             e + "3\nError: cannot open file out.txt for write\n", 0,
             any_order_solutions(kTriangleGraphSolutions), exact("old\n"))
          .with_stale_out("old\n")
          .with_setup(make_read_only),
      driver("stale temp.txt that cannot be removed", kTriangle, kAllTypes, "1", "1",
             "Error: cannot remove file temp.txt\n", 255, exact("old\n"), absent())
          .with_stale_temp("old\n")
          .with_setup(make_dir_read_only),
  }, *prefix);
}

// ---------------------------------------------------------------------------------------------
// Random bytes. The miner's output is checked for its form and its thresholds; the driver's run
// is then compared byte for byte with a brute-force model of the driver applied to the data file
// and the solution file of that same run, so the two programs must agree on every line and
// number of the junk.

using lines_t = std::vector<std::vector<int>>;

// The complete lines of a data file as both programs read it: digit runs are numbers, every
// other byte separates, '\n' ends a line, bytes after the last newline form no line.
lines_t parse_data(const std::string& bytes) {
  lines_t lines;
  std::vector<int> line;
  int64_t value = 0;
  bool in_number = false;
  for (unsigned char c : bytes) {
    if (c >= '0' && c <= '9') {
      value = (in_number ? value * 10 : 0) + (c - '0');
      in_number = true;
      EXPECT_LE(value, INT_MAX) << "the generator keeps numbers in range";
      continue;
    }
    if (in_number) line.push_back(static_cast<int>(value));
    in_number = false;
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    }
  }
  return lines;
}

// Uniformly random bytes.
std::string random_bytes(uint32_t seed, int count) {
  std::mt19937 gen(seed);
  std::string s;
  for (int i = 0; i < count; i++) s += static_cast<char>(gen() & 0xff);
  return s;
}

// Random tokens: numbers below range (some with a leading zero), line ends (also CRLF) and
// separators of every kind, among them zero and high bytes. A small range repeats numbers on a
// line often.
std::string random_tokens(uint32_t seed, int count, uint32_t range) {
  std::mt19937 gen(seed);
  const std::string seps(" \t,;-+.x\r\x00\xff\x80", 12);
  std::string s;
  for (int i = 0; i < count; i++) {
    uint32_t pick = gen() % 100;
    if (pick < 55) {
      if (gen() % 8 == 0) s += '0';
      s += std::to_string(gen() % range);
      s += seps[gen() % seps.size()];
    } else if (pick < 70) {
      s += gen() % 4 == 0 ? "\r\n" : "\n";
    } else {
      s += seps[gen() % seps.size()];
    }
  }
  return s;
}

// The driver's lists, built the obvious way: per row its kept neighbours (graph), per item the
// rows that hold it (transactions); no list is std::nullopt.
struct driver_model {
  bool graph = false;
  int nids = 0, max_line_len = 0, sup_bound = 0, size_bound = 0;
  std::vector<std::optional<std::vector<int>>> lists;
};

driver_model graph_model(const lines_t& lines, int sup, int size) {
  driver_model m;
  m.graph = true;
  m.sup_bound = std::max(sup, size);
  m.size_bound = std::min(sup, size);
  m.nids = static_cast<int>(lines.size());
  m.lists.resize(lines.size());
  int rows_long_enough = 0;
  for (const auto& l : lines) {
    m.max_line_len = std::max(m.max_line_len, static_cast<int>(l.size()));
    if (static_cast<int>(l.size()) >= m.sup_bound) rows_long_enough++;
  }
  if (rows_long_enough < m.size_bound) return m;
  for (size_t r = 0; r < lines.size(); r++) {
    if (static_cast<int>(lines[r].size()) < m.sup_bound) continue;
    std::vector<int> kept;
    for (int v : lines[r])
      if (v < m.nids && static_cast<int>(lines[v].size()) >= m.size_bound) kept.push_back(v);
    if (static_cast<int>(kept.size()) >= m.sup_bound) m.lists[r] = kept;
  }
  return m;
}

driver_model transaction_model(const lines_t& lines, int sup, int size) {
  driver_model m;
  m.sup_bound = sup;
  m.size_bound = size;
  std::vector<int64_t> freq;
  int largest = -1;
  for (const auto& l : lines) {
    m.max_line_len = std::max(m.max_line_len, static_cast<int>(l.size()));
    if (static_cast<int>(l.size()) < size) continue;
    for (int x : l) {
      largest = std::max(largest, x);
      if (static_cast<size_t>(x) >= freq.size()) freq.resize(static_cast<size_t>(x) + 1, 0);
      freq[static_cast<size_t>(x)]++;
    }
  }
  m.nids = largest + 1 > 0 ? largest + 1 : 1;
  m.lists.resize(static_cast<size_t>(m.nids));
  int frequent = 0;
  for (int64_t f : freq) frequent += f >= sup;
  if (frequent < size) return m;
  for (size_t r = 0; r < lines.size(); r++) {
    if (static_cast<int>(lines[r].size()) < size) continue;
    for (int x : lines[r]) {
      if (freq[static_cast<size_t>(x)] < sup) continue;
      auto& list = m.lists[static_cast<size_t>(x)];
      if (!list) list.emplace();
      list->push_back(static_cast<int>(r));
    }
  }
  return m;
}

bool contains(const std::vector<int>& v, int x) {
  return std::find(v.begin(), v.end(), x) != v.end();
}

// The rows of X[0]'s list, in its order and each once, that every other item's list holds.
std::vector<int> partner_rows(const driver_model& m, const std::vector<int>& X) {
  std::vector<int> Y;
  for (int r : *m.lists[static_cast<size_t>(X[0])]) {
    bool all = !contains(Y, r);
    for (size_t k = 1; all && k < X.size(); k++)
      all = contains(*m.lists[static_cast<size_t>(X[k])], r);
    if (all) Y.push_back(r);
  }
  return Y;
}

// The message that makes the driver skip X, or "" when every item has a list.
std::string invalid_items(const driver_model& m, const std::vector<int>& X) {
  if (static_cast<int>(X.size()) > m.max_line_len)
    return "Error: solution has more than " + std::to_string(m.max_line_len) + " items\n";
  for (int x : X) {
    if (x < 0 || x >= m.nids) return "Error: item " + std::to_string(x) + " out of range\n";
    if (!m.lists[static_cast<size_t>(x)])
      return "Error: item " + std::to_string(x) + " has no list\n";
  }
  return "";
}

std::string biclique_text(const std::vector<int>& X, const std::vector<int>& Y) {
  std::string s = std::to_string(X.size()) + " ";
  for (int x : X) s += std::to_string(x) + " ";
  s += "\n" + std::to_string(Y.size()) + " ";
  for (int y : Y) s += std::to_string(y) + " ";
  return s + "\n";
}

// What the driver prints after the miner's output and what it writes, for a solution file that
// the miner wrote (whole lines of numbers).
void model_assembly(const driver_model& m, const std::string& solutions, std::string& messages,
                    std::string& output) {
  int count = 0;
  for (const std::string& line : lines_of(solutions)) {
    std::istringstream in(line);
    int n = 0, s = 0;
    in >> n;
    std::vector<int> X(static_cast<size_t>(n));
    for (int& x : X) in >> x;
    in >> s;
    if ((m.graph && s < n) || n < m.size_bound || s < m.sup_bound) continue;
    std::string why = invalid_items(m, X);
    messages += why;
    if (!why.empty()) continue;
    std::vector<int> Y = partner_rows(m, X);
    const int size_of_y = static_cast<int>(Y.size());
    if (size_of_y != s)
      messages += "Error: inconsistent support: " + std::to_string(size_of_y) + " " +
                  std::to_string(s) + "\n";
    if (m.graph && n == size_of_y) {
      bool mirror = true;
      for (int x : X) {
        if (x < Y[0]) { mirror = false; break; }
        if (x == Y[0]) messages += "Error: self-loop?\n";
      }
      if (mirror) continue;
    }
    output += biclique_text(X, Y);
    count++;
  }
  messages += count_line(count);
}

using itemsets_t = std::map<std::vector<int>, int>;  // sorted itemset -> support

// Every closed itemset of the complete lines with its support, the number of lines that hold
// it, by brute force: the closed itemsets are the intersections of non-empty sets of lines. A
// number repeated on a line is on that line once.
itemsets_t closed_itemsets(const lines_t& lines) {
  std::set<std::vector<int>> family;
  for (const auto& l : lines) {
    std::vector<int> t(l);
    std::sort(t.begin(), t.end());
    t.erase(std::unique(t.begin(), t.end()), t.end());
    if (t.empty()) continue;
    std::set<std::vector<int>> grown = {t};
    for (const auto& f : family) {
      std::vector<int> common;
      std::set_intersection(f.begin(), f.end(), t.begin(), t.end(), std::back_inserter(common));
      if (!common.empty()) grown.insert(common);
    }
    family.insert(grown.begin(), grown.end());
  }
  itemsets_t closed;
  for (const auto& f : family) {
    int support = 0;
    for (const auto& l : lines)
      support += std::all_of(f.begin(), f.end(), [&](int x) { return contains(l, x); });
    closed[f] = support;
  }
  return closed;
}

// The closed itemsets that pass the thresholds (type 1: after the exchange). Types 0 and 1 report
// exactly these (type 1 only those no larger than their support). Other types search nothing
// below an itemset that is at least as large as its support, so of the itemsets beyond that
// only some are reached; those smaller than their support always are.
struct expected_sets {
  itemsets_t must, may;  // must is part of may
};
expected_sets expected_solutions(const lines_t& lines, int type, int sup, int size) {
  expected_sets e;
  for (const auto& [items, support] : closed_itemsets(lines)) {
    const int n = static_cast<int>(items.size());
    if (support < sup || n < size || (type == 1 && n > support)) continue;
    e.may[items] = support;
    if (type == 0 || type == 1 || n < support) e.must[items] = support;
  }
  return e;
}

// Parses a solution file written by the miner into sorted itemsets with their supports; every
// line must hold its size, that many distinct items and the support.
itemsets_t parse_solutions(const std::string& solutions) {
  itemsets_t got;
  EXPECT_TRUE(solutions.empty() || solutions.back() == '\n');
  for (const std::string& line : lines_of(solutions)) {
    SCOPED_TRACE(line);
    std::vector<int> v;
    for (std::string_view tok : split_blanks(line)) {
      EXPECT_TRUE(is_digits(tok) && tok.size() <= 9) << "not a number: " << tok;
      if (!is_digits(tok) || tok.size() > 9) return got;
      v.push_back(std::stoi(std::string(tok)));
    }
    if (v.size() < 3 || static_cast<size_t>(v.front()) + 2 != v.size()) {
      ADD_FAILURE() << "not a solution line";
      return got;
    }
    std::vector<int> items(v.begin() + 1, v.end() - 1);
    std::sort(items.begin(), items.end());
    EXPECT_TRUE(std::adjacent_find(items.begin(), items.end()) == items.end()) << "repeated item";
    EXPECT_TRUE(got.emplace(items, v.back()).second) << "itemset reported twice";
  }
  return got;
}

std::string itemsets_text(const itemsets_t& sets) {
  std::string s;
  for (const auto& [items, support] : sets) {
    for (int x : items) s += std::to_string(x) + " ";
    s += "(" + std::to_string(support) + ")\n";
  }
  return s;
}

// The miner's run: for a support bound of at least 1, exactly the closed itemsets of the lines
// that pass the thresholds, each with the number of lines that hold it. (With 0 or less, numbers
// that never occur are items of support 0; then only the form is checked.) The total line and the
// status count the solutions; when there is none, a run that loaded no transaction prints nothing.
void check_miner_output(const lines_t& lines, int type, int sup, int size, const proc_result& r,
                        const std::string& solutions) {
  if (type == 1 && size > sup) std::swap(sup, size);
  const itemsets_t got = parse_solutions(solutions);
  const size_t count = lines_of(solutions).size();
  if (!r.out.empty() || count > 0) {
    EXPECT_EQ(r.out, std::to_string(count) + "\n");
  }
  EXPECT_EQ(r.status, static_cast<int>(count & 0xff));
  if (sup < 1) return;
  const expected_sets want = expected_solutions(lines, type, sup, size);
  itemsets_t reported_must, unexpected;
  for (const auto& [items, support] : got) {
    auto in_may = want.may.find(items);
    if (in_may == want.may.end() || in_may->second != support) unexpected[items] = support;
    if (want.must.count(items)) reported_must[items] = support;
  }
  EXPECT_EQ(itemsets_text(unexpected), "") << "solutions that are not closed itemsets with their "
                                              "supports (sorted items, support)";
  EXPECT_EQ(itemsets_text(reported_must), itemsets_text(want.must))
      << "closed itemsets that must be reported (sorted items, support)";
}

// One random file, one type and one pair of thresholds: the miner alone, then the driver.
void check_random_run(const std::string& data, const std::string& type, int sup, int size) {
  SCOPED_TRACE("type " + type + ", thresholds " + std::to_string(sup) + " " + std::to_string(size));
  const lines_t lines = parse_data(data);
  const std::string sup_word = std::to_string(sup), size_word = std::to_string(size);
  std::string dir = make_temp_dir();
  write_file(dir + "/data.txt", data);
  proc_result mr = run_proc({kOrx, "data.txt", type, sup_word, size_word, "temp.txt"}, dir);
  std::string solutions = read_file(dir + "/temp.txt");
  EXPECT_FALSE(mr.signaled);
  EXPECT_TRUE(mr.err.empty()) << "ORXnew's standard error: " << mr.err.substr(0, 800);
  check_miner_output(lines, atoi(type.c_str()), sup, size, mr, solutions);
  remove_tree(dir);
  if (sup < 1 || size < 1) return;  // the driver refuses these

  dir = make_temp_dir();
  write_file(dir + "/data.txt", data);
  proc_result dr =
      run_proc({kDriver, "data.txt", type, sup_word, size_word, "out.txt"}, dir, kMinerDir);
  EXPECT_FALSE(dr.signaled);
  EXPECT_TRUE(dr.err.empty()) << "bicdriver's standard error: " << dr.err.substr(0, 800);
  EXPECT_TRUE(same_bytes(read_file(dir + "/temp.txt"), solutions)) << "temp.txt";
  driver_model m = atoi(type.c_str()) != 0 ? graph_model(lines, sup, size)
                                           : transaction_model(lines, sup, size);
  std::string messages, output;
  model_assembly(m, solutions, messages, output);
  EXPECT_TRUE(same_bytes(dr.out, with_type(echo(sup_word, size_word), type) + mr.out + messages));
  EXPECT_TRUE(same_bytes(read_file(dir + "/out.txt"), output)) << "out.txt";
  EXPECT_EQ(dr.status, static_cast<int>(std::count(output.begin(), output.end(), '\n') / 2 & 0xff));
  remove_tree(dir);
}

// The miner alone also runs with 0 0 (every number up to the largest is an item).
const std::pair<int, int> kRandomThresholds[] = {{1, 1}, {2, 1}, {1, 2}, {3, 2}, {0, 0}};

void check_random_file(const std::string& name, const std::string& data,
                       const std::vector<std::pair<int, int>>& thresholds = {
                           std::begin(kRandomThresholds), std::end(kRandomThresholds)}) {
  SCOPED_TRACE(name);
  for (const std::string& type : kAllTypes)
    for (const auto& t : thresholds) check_random_run(data, type, t.first, t.second);
}

TEST(HostileInput, RandomBytes) {
  for (uint32_t seed = 1; seed <= 3; seed++) {
    check_random_file("random bytes, seed " + std::to_string(seed), random_bytes(seed, 4000));
    check_random_file("random tokens, seed " + std::to_string(seed), random_tokens(seed, 600, 40));
  }
}

// A number repeated on a line lists its transaction more than once in the number's occurrence
// list, so a conditional database holds that transaction once per repetition: counts multiply,
// closures take items that some transactions lack, occurrence lists overflow. A line is a set of
// items; the support of an itemset is the number of lines that hold it.
TEST(HostileInput, RepeatedNumbers) {
  // Only line 3 holds 2; the closure of {8} (lines 3 and 4) is {8} alone.
  const char* data = "1\n1\n1\n2 2 2 8\n8 1\n";
  const std::string e = echo("1", "1");
  const std::string graph_says =
      "Error: inconsistent support: 1 4\nError: self-loop?\nError: item 8 out of range\n";
  const char* all = "1 1 4\n1 8 2\n2 8 1 1\n2 8 2 1\n";
  run_table({
      miner("a number repeated on a line", data, {"1"}, "1", "1", "2\n", 2,
            any_order_solutions("1 1 4\n1 8 2\n")),
      miner("a number repeated on a line", data, kMinerPlain, "1", "1", "4\n", 4,
            any_order_solutions(all)),
      driver("a number repeated on a line", data, {"1"}, "1", "1",
             e + "2\n" + graph_says + count_line(0), 0, any_order_solutions("1 1 4\n1 8 2\n"),
             exact("")),
      driver("a number repeated on a line", data, {"2", "-1"}, "1", "1",
             e + "4\n" + graph_says + count_line(0), 0, any_order_solutions(all), exact("")),
      driver("a number repeated on a line", data, kTransactionTypes, "1", "1",
             e + "4\n" + count_line(4), 4, any_order_solutions(all),
             any_order_bicliques("1 1 \n4 0 1 2 4 \n1 8 \n2 3 4 \n2 8 1 \n1 4 \n2 8 2 \n1 3 \n")),
  });

  const std::string smallest = "0\n0 0 2 2 0 2\n0\n2\n2 2\n2 2\n2\n0\n0\n0\n0 0\n2\n";
  check_random_file("repeats, smallest case found", smallest);
  std::string ten_times;
  for (int k = 0; k < 10; k++) ten_times += smallest;
  check_random_file("repeats, ten times, the search for large thresholds", ten_times,
                    {{50, 1}, {60, 2}});
  // With seed 4 the fault shows as well.
  for (uint32_t seed = 3; seed <= 4; seed++)
    check_random_file("random tokens of few numbers, seed " + std::to_string(seed),
                      random_tokens(seed, 800, 6));
}

}  // namespace
