// The choice of side in transaction mode, run as real processes: the option words, the transposed
// file the miner is given, the same set of bicliques as the file's own side (against a brute force
// on random files and against the default on the bipartite benchmark files), and the temporary
// files gone after success, after every error and after a terminating signal. Every run gets its
// own TMPDIR, a fresh directory that must be empty when the run has ended.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>

#include "driver_fixture.h"
#include "readers/input_convert.h"
#include "assembly/tempfile.h"
#include "assembly/transpose.h"

namespace {

using side_t = std::vector<int>;
using biclique_t = std::pair<side_t, side_t>;  // (X sorted, Y sorted)

// Parses a biclique file into its bicliques with both sides sorted; fails the test on any other
// layout than two lines per biclique of "n v1 .. vn " (every number followed by one blank).
std::vector<biclique_t> parse_bicliques(const std::string& bytes) {
  std::vector<side_t> lines;
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t end = bytes.find('\n', pos);
    if (end == std::string::npos) {
      ADD_FAILURE() << "unterminated line";
      return {};
    }
    side_t numbers;
    size_t i = pos;
    while (i < end) {
      size_t blank = bytes.find(' ', i);
      if (blank == std::string::npos || blank > end || blank == i) {
        ADD_FAILURE() << "number without its blank: " << bytes.substr(pos, end - pos);
        return {};
      }
      numbers.push_back(std::stoi(bytes.substr(i, blank - i)));
      i = blank + 1;
    }
    if (numbers.empty() || numbers[0] != static_cast<int>(numbers.size()) - 1) {
      ADD_FAILURE() << "bad size in line: " << bytes.substr(pos, end - pos);
      return {};
    }
    lines.emplace_back(numbers.begin() + 1, numbers.end());
    pos = end + 1;
  }
  EXPECT_EQ(lines.size() % 2, 0u);
  std::vector<biclique_t> out;
  for (size_t k = 0; k + 1 < lines.size(); k += 2) {
    side_t x = lines[k], y = lines[k + 1];
    std::sort(x.begin(), x.end());
    std::sort(y.begin(), y.end());
    out.emplace_back(x, y);
  }
  return out;
}

// The bicliques as a set; fails the test when one is written twice.
std::set<biclique_t> biclique_set(const std::string& bytes) {
  std::vector<biclique_t> list = parse_bicliques(bytes);
  std::set<biclique_t> set(list.begin(), list.end());
  EXPECT_EQ(set.size(), list.size()) << "a biclique written twice";
  return set;
}

std::vector<std::string> dir_entries(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (!d) return {"(cannot open " + dir + ")"};
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(d);
  return names;
}

void make_dir(const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path; }

// Starts bicdriver with words in cwd, PATH set to path_env and both output streams going to
// out_path; returns its process id without waiting.
pid_t start_driver(const std::vector<std::string>& words, const std::string& cwd,
                   const std::string& path_env, const std::string& out_path) {
  std::vector<std::string> argv = {BICDRIVER_PATH};
  argv.insert(argv.end(), words.begin(), words.end());
  std::vector<char*> args;
  for (std::string& s : argv) args.push_back(&s[0]);
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || chdir(cwd.c_str()) != 0) _exit(126);
    dup2(out, 1);
    dup2(out, 2);
    setenv("PATH", path_env.c_str(), 1);
    execv(args[0], args.data());
    _exit(127);
  }
  return pid;
}

// Waits until path exists, for at most about twenty seconds; whether it appeared.
bool wait_for_file(const std::string& path) {
  for (int i = 0; i < 2000; i++) {
    if (file_exists(path)) return true;
    usleep(10000);
  }
  return false;
}

class Transpose : public temp_dir_test {
 protected:
  void SetUp() override {
    temp_dir_test::SetUp();
    tmp = path("tmp");
    work = path("work");
    bin = path("bin");
    make_dir(tmp);
    make_dir(work);
    make_dir(bin);
    // Stand-ins use cp and sleep; the system directories come after bin, which holds ORXnew.
    tools = bin + ":/usr/bin:/bin";
    tmpdir_env.emplace("TMPDIR", tmp.c_str());
  }
  void TearDown() override {
    tmpdir_env.reset();
    temp_dir_test::TearDown();
  }
  // Runs bicdriver in the work directory; the real miner unless path_env names another.
  proc_result run(const std::vector<std::string>& words, const std::string& path_env = "") {
    std::vector<std::string> argv = {BICDRIVER_PATH};
    argv.insert(argv.end(), words.begin(), words.end());
    return run_proc(argv, work, path_env.empty() ? ORXNEW_DIR : path_env);
  }
  // A stand-in miner in bin: records its arguments one per line in args.txt, then runs body.
  void stand_in(const std::string& body) {
    write_script(bin, "ORXnew",
                 "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > args.txt\n" + body);
  }
  std::string in_work(const std::string& name) const { return work + "/" + name; }
  void expect_tmp_empty() {
    std::vector<std::string> left = dir_entries(tmp);
    EXPECT_TRUE(left.empty()) << "left in TMPDIR: " << left[0];
  }
  std::string tmp, work, bin, tools;
  std::optional<scoped_env> tmpdir_env;
};

const char* triangle_rows = "1 2\n0 2\n0 1\n";

TEST_F(Transpose, OptionWords) {
  stand_in(": > ran\n");
  write_file(in_work("d.txt"), triangle_rows);
  const std::string usage = std::string("Usage\n\t") + BICDRIVER_PATH +
                            "  data_filename data_type nmin_sup  nmin_size output_filename\n";
  const std::string threshold = "Please specify a native number for the minimum support threshold\n";
  struct option_case {
    const char* name;
    std::vector<std::string> words;
    std::string out;
    int status;
  };
  const option_case cases[] = {
      {"unknown option", {"--bogus", "d.txt", "0", "1", "1", "o.txt"},
       "Error: unknown option --bogus\n", 255},
      {"short unknown option", {"-x", "d.txt", "0", "1", "1", "o.txt"},
       "Error: unknown option -x\n", 255},
      {"option without value", {"--transpose", "d.txt", "0", "1", "1", "o.txt"},
       "Error: unknown option --transpose\n", 255},
      {"bad value", {"--transpose=maybe", "d.txt", "0", "1", "1", "o.txt"},
       "Error: --transpose=maybe: --transpose takes no, yes or auto\n", 255},
      {"empty value", {"--transpose=", "d.txt", "0", "1", "1", "o.txt"},
       "Error: --transpose=: --transpose takes no, yes or auto\n", 255},
      {"bad value after a good one", {"--transpose=yes", "--transpose=YES", "d.txt", "0", "1", "1", "o.txt"},
       "Error: --transpose=YES: --transpose takes no, yes or auto\n", 255},
      // Five words are the five-word form whatever they look like: here a data file named
      // --transpose=yes and the support word 0.
      {"five words are never options", {"--transpose=yes", "d.txt", "0", "1", "1"}, threshold, 0},
      {"four words after the options", {"--transpose=yes", "--", "d.txt", "0", "1", "1"}, usage, 0},
      {"six words after the options", {"--transpose=yes", "d.txt", "0", "1", "1", "o.txt", "x"},
       usage, 0},
      {"an option after the five words", {"d.txt", "0", "1", "1", "o.txt", "--transpose=yes"},
       usage, 0},
      {"thresholds are still checked", {"--transpose=yes", "d.txt", "0", "0", "1", "o.txt"},
       threshold, 0},
  };
  for (const option_case& c : cases) {
    SCOPED_TRACE(c.name);
    proc_result r = run(c.words, tools);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, c.status);
    EXPECT_FALSE(file_exists(in_work("ran")));
    EXPECT_FALSE(file_exists(in_work("o.txt")));
    expect_tmp_empty();
  }
}

// A data file whose name starts with '-': behind "--" with options, and as the first of five
// words without them, it runs exactly as any other name.
TEST_F(Transpose, DashNamedDataFile) {
  write_file(in_work("-x"), triangle_rows);
  proc_result plain = run({"-x", "0", "1", "1", "o.txt"});
  EXPECT_EQ(plain.out, "ORXnew -x 0 1 1 temp.txt\n6\n#Maximal bicliques: 6\n");
  EXPECT_EQ(plain.status, 6);
  const std::string expected = read_file(in_work("o.txt"));
  EXPECT_EQ(expected, "1 0 \n2 1 2 \n1 1 \n2 0 2 \n2 1 0 \n1 2 \n1 2 \n2 0 1 \n2 2 0 \n1 1 \n"
                      "2 2 1 \n1 0 \n");
  const std::vector<std::vector<std::string>> forms = {
      {"--", "-x", "0", "1", "1", "o.txt"},
      {"--transpose=no", "--", "-x", "0", "1", "1", "o.txt"},
      {"--transpose=no", "--transpose=no", "--", "-x", "0", "1", "1", "o.txt"},
  };
  for (const std::vector<std::string>& words : forms) {
    SCOPED_TRACE(words[0]);
    unlink(in_work("o.txt").c_str());
    proc_result r = run(words);
    EXPECT_EQ(r.out, plain.out);
    EXPECT_EQ(r.status, plain.status);
    EXPECT_EQ(read_file(in_work("o.txt")), expected);
  }
  unlink(in_work("o.txt").c_str());
  proc_result yes = run({"--transpose=yes", "--", "-x", "0", "1", "1", "o.txt"});
  EXPECT_EQ(yes.status, 6);
  EXPECT_EQ(biclique_set(read_file(in_work("o.txt"))), biclique_set(expected));
  expect_tmp_empty();
}

// The miner receives the transposed file, under a fresh name in TMPDIR, with the thresholds
// exchanged, and the echo names what really runs; its row sets come back as items-first bicliques.
TEST_F(Transpose, TheMinerGetsTheTransposedFile) {
  // Rows: 0 {3, 1}, 1 empty, 2 {1, 5} with 1 twice, 3 {0, 3}; the unfinished "9" is no row.
  write_file(in_work("d.txt"), "3 1\n\n1 1 5\r\n0 3\n9");
  stand_in("cp \"$1\" seen.txt\nprintf '2 0 3 1\\n' > \"$5\"\n");
  proc_result r = run({"--transpose=yes", "d.txt", "0", "2", "1", "o.txt"}, tools);
  std::vector<std::string> args;
  std::string text = read_file(in_work("args.txt"));
  for (size_t pos = 0, end; (end = text.find('\n', pos)) != std::string::npos; pos = end + 1)
    args.push_back(text.substr(pos, end - pos));
  ASSERT_EQ(args.size(), 5u) << text;
  const std::string prefix = tmp + "/bicdriver-";
  EXPECT_EQ(args[0].compare(0, prefix.size(), prefix), 0) << args[0];
  EXPECT_EQ(args[1], "0");
  EXPECT_EQ(args[2], "1");  // the support of a row set: nmin_size
  EXPECT_EQ(args[3], "2");  // the size of a row set: nmin_sup
  EXPECT_EQ(args[4], "temp.txt");
  EXPECT_EQ(read_file(in_work("seen.txt")), "3 \n0 2 \n\n0 3 \n\n2 \n");
  EXPECT_EQ(r.out, "ORXnew " + args[0] + " 0 1 2 temp.txt\n#Maximal bicliques: 1\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(in_work("o.txt")), "1 3 \n2 0 3 \n");
  EXPECT_EQ(read_file(in_work("temp.txt")), "2 0 3 1\n");
  expect_tmp_empty();
}

// The automatic choice: the side with the smaller sum of squared line lengths, by a clear margin.
TEST_F(Transpose, AutoTakesTheCheaperSide) {
  struct auto_case {
    const char* name;
    std::string data;
    bool transposed;
  };
  const auto_case cases[] = {
      // Two rows of five items: 50 against 5 x 4 = 20.
      {"two long rows", "0 1 2 3 4\n0 1 2 3 4\n", true},
      // A full square: 27 on both sides.
      {"a tie", "0 1 2\n0 1 2\n0 1 2\n", false},
      // 104 against 98: cheaper, but not by a quarter.
      {"within the margin", "0 1 2 3 4\n0 1 2 3 4\n0 1 2 3 4\n0 1 2 3 4\n0 1\n", false},
      // One row of six items: 36 against 6.
      {"one long row", "0 1 2 3 4 5\n", true},
      // Six rows of one item each: 6 against 36.
      {"one common item", "0\n0\n0\n0\n0\n0\n", false},
      // Items far apart: the transposed file would be mostly empty lines.
      {"sparse items", "0 10 20 30 40 50\n", false},
      {"no numbers", "\n\n", false},
  };
  for (const auto_case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(in_work("d.txt"), c.data);
    unlink(in_work("temp.txt").c_str());
    proc_result def = run({"d.txt", "0", "1", "1", "o.txt"});
    const std::string expected = read_file(in_work("o.txt"));
    proc_result r = run({"--transpose=auto", "d.txt", "0", "1", "1", "o.txt"});
    const bool transposed = r.out.compare(0, 7 + tmp.size(), "ORXnew " + tmp) == 0;
    EXPECT_EQ(transposed, c.transposed) << r.out;
    if (!transposed) {
      EXPECT_EQ(r.out, def.out);
    }
    EXPECT_EQ(r.status, def.status);
    EXPECT_EQ(biclique_set(read_file(in_work("o.txt"))), biclique_set(expected));
    expect_tmp_empty();
  }
}

// Graph data is its own transpose: the option changes no byte of the run.
TEST_F(Transpose, GraphModeIsUnchanged) {
  write_file(in_work("g.txt"), "2 3 4\n2 3 4\n0 1\n0 1 5\n0 1 5\n3 4\n");
  for (const char* type : {"1", "2", "-1"}) {
    SCOPED_TRACE(type);
    proc_result def = run({"g.txt", type, "1", "2", "o.txt"});
    const std::string expected = read_file(in_work("o.txt"));
    for (const char* mode : {"--transpose=yes", "--transpose=auto"}) {
      unlink(in_work("o.txt").c_str());
      proc_result r = run({mode, "g.txt", type, "1", "2", "o.txt"});
      EXPECT_EQ(r.out, def.out);
      EXPECT_EQ(r.status, def.status);
      EXPECT_EQ(read_file(in_work("o.txt")), expected);
    }
  }
  expect_tmp_empty();
}

// A random transaction file: rows as item masks over a set of numbers, some rows repeating an
// item on their line, blank and repeated rows, CRLF ends and an unfinished last line.
struct random_data {
  std::vector<uint32_t> rows;
  std::vector<int> value_of;
  std::string text;
};

random_data make_random_data(std::mt19937& rng) {
  random_data d;
  const int nitems = std::uniform_int_distribution<int>(1, 10)(rng);
  std::set<int> values;
  const int spread = rng() % 4 == 0 ? 60 : nitems + 1;
  while (static_cast<int>(values.size()) < nitems)
    values.insert(std::uniform_int_distribution<int>(0, spread)(rng));
  d.value_of.assign(values.begin(), values.end());
  // Few rows of many items make the transposed side the cheaper one.
  const int nrows = std::uniform_int_distribution<int>(1, rng() % 2 ? 5 : 12)(rng);
  std::bernoulli_distribution holds(std::uniform_real_distribution<double>(0.2, 0.9)(rng));
  const std::string end = rng() % 4 == 0 ? "\r\n" : "\n";
  for (int r = 0; r < nrows; r++) {
    uint32_t mask = 0;
    if (r > 0 && rng() % 5 == 0) {
      mask = d.rows[rng() % d.rows.size()];
    } else if (rng() % 8 != 0) {
      for (int i = 0; i < nitems; i++)
        if (holds(rng)) mask |= 1u << i;
    }
    d.rows.push_back(mask);
    std::vector<int> items;
    for (int i = 0; i < nitems; i++)
      if (mask >> i & 1u) items.push_back(d.value_of[i]);
    if (!items.empty() && rng() % 6 == 0) items.push_back(items[rng() % items.size()]);
    std::shuffle(items.begin(), items.end(), rng);
    for (size_t i = 0; i < items.size(); i++) d.text += (i ? " " : "") + std::to_string(items[i]);
    d.text += end;
  }
  if (rng() % 4 == 0) d.text += std::to_string(d.value_of[0]);
  return d;
}

// Every (X, rows holding X) with X closed, |X| >= nmin_size and at least nmin_sup rows.
std::set<biclique_t> brute(const random_data& d, int nmin_sup, int nmin_size) {
  const int nitems = static_cast<int>(d.value_of.size());
  std::set<biclique_t> out;
  for (uint32_t set = 1; set < (1u << nitems); set++) {
    if (__builtin_popcount(set) < nmin_size) continue;
    side_t rows;
    uint32_t closure = (1u << nitems) - 1;
    for (size_t r = 0; r < d.rows.size(); r++) {
      if ((d.rows[r] & set) != set) continue;
      rows.push_back(static_cast<int>(r));
      closure &= d.rows[r];
    }
    if (static_cast<int>(rows.size()) < nmin_sup || closure != set) continue;
    side_t items;
    for (int i = 0; i < nitems; i++)
      if (set >> i & 1u) items.push_back(d.value_of[i]);
    out.emplace(items, rows);
  }
  return out;
}

TEST_F(Transpose, RandomFilesGiveTheBruteForceSet) {
  size_t total = 0;
  int auto_transposed = 0, auto_kept = 0;
  for (int run_index = 0; run_index < 300; run_index++) {
    const uint32_t seed = 51000 + run_index;
    std::mt19937 rng(seed);
    random_data d = make_random_data(rng);
    const int sup = std::uniform_int_distribution<int>(1, 4)(rng);
    const int size = std::uniform_int_distribution<int>(1, 4)(rng);
    SCOPED_TRACE("seed " + std::to_string(seed) + ", support " + std::to_string(sup) +
                 ", size " + std::to_string(size) + ", data:\n" + d.text);
    write_file(in_work("d.txt"), d.text);
    const std::set<biclique_t> expected = brute(d, sup, size);
    total += expected.size();
    for (const char* mode : {"--transpose=no", "--transpose=yes", "--transpose=auto"}) {
      SCOPED_TRACE(mode);
      unlink(in_work("o.txt").c_str());
      proc_result r = run({mode, "d.txt", "0", std::to_string(sup), std::to_string(size), "o.txt"});
      const std::set<biclique_t> got = biclique_set(read_file(in_work("o.txt")));
      EXPECT_EQ(got, expected);
      const std::string count_line = "#Maximal bicliques: " + std::to_string(got.size()) + "\n";
      ASSERT_GE(r.out.size(), count_line.size()) << r.out;
      EXPECT_EQ(r.out.substr(r.out.size() - count_line.size()), count_line);
      EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
      EXPECT_EQ(r.status, static_cast<int>(got.size() & 0xff));
      if (std::string(mode) == "--transpose=auto") {
        (r.out.compare(0, 7 + tmp.size(), "ORXnew " + tmp) == 0 ? auto_transposed : auto_kept)++;
      }
    }
    expect_tmp_empty();
    if (HasFailure()) return;
  }
  EXPECT_GT(total, 450u);
  EXPECT_GT(auto_transposed, 20);
  EXPECT_GT(auto_kept, 20);
}

// The bipartite benchmark files at 1 1, 2 2 and 3 3 (and two uneven pairs on the small ones): the
// default gives the known count, and both other modes the same set. euall is left to
// bench/check_sides, which takes minutes on it.
TEST_F(Transpose, BipartiteFilesGiveTheDefaultSet) {
  struct file_case {
    const char* file;
    int counts[3];  // at 1 1, 2 2, 3 3
    bool uneven;    // also 1 3 and 3 1
  };
  const file_case cases[] = {{"unicode.rows", {460, 247, 42}, true},
                             {"ucforum.rows", {16261, 15216, 6127}, true},
                             {"movielens.rows", {140266, 129961, 66079}, false}};
  for (const file_case& c : cases) {
    const std::string data = std::string(SHARED_DATA_DIR) + "/" + c.file;
    if (!file_exists(data)) {
      GTEST_SKIP() << data << " is not present";
    }
    std::vector<std::pair<int, int>> thresholds = {{1, 1}, {2, 2}, {3, 3}};
    if (c.uneven) thresholds.insert(thresholds.end(), {{1, 3}, {3, 1}});
    for (size_t t = 0; t < thresholds.size(); t++) {
      const std::string sup = std::to_string(thresholds[t].first);
      const std::string size = std::to_string(thresholds[t].second);
      SCOPED_TRACE(std::string(c.file) + " " + sup + " " + size);
      proc_result def = run({data, "0", sup, size, "o.txt"});
      const std::set<biclique_t> expected = biclique_set(read_file(in_work("o.txt")));
      if (t < 3) {
        EXPECT_EQ(expected.size(), static_cast<size_t>(c.counts[t]));
      }
      for (const char* mode : {"--transpose=yes", "--transpose=auto"}) {
        SCOPED_TRACE(mode);
        unlink(in_work("o.txt").c_str());
        proc_result r = run({mode, data, "0", sup, size, "o.txt"});
        EXPECT_EQ(r.status, def.status);
        EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
        EXPECT_EQ(biclique_set(read_file(in_work("o.txt"))), expected);
      }
      expect_tmp_empty();
      if (HasFailure()) return;
    }
  }
}

// Every way a transposed run can end leaves TMPDIR empty; the messages are the default's.
TEST_F(Transpose, TemporaryFilesGoOnEveryPath) {
  write_file(in_work("d.txt"), "0 1 2 3\n0 1\n");
  const std::string yes = "--transpose=yes";
  struct path_case {
    const char* name;
    std::string miner;  // stand-in body; empty for the real miner
    std::vector<std::string> words;
    std::string out_tail;  // what standard output ends with
    int status;
  };
  const path_case cases[] = {
      {"success", "", {yes, "d.txt", "0", "1", "1", "o.txt"}, "#Maximal bicliques: 2\n", 2},
      {"no solution file", "exit 1\n", {yes, "d.txt", "0", "1", "1", "o.txt"},
       "Error: cannot open file temp.txt for read\n", 0},
      {"output cannot be opened", "", {yes, "d.txt", "0", "1", "1", "no/such/dir/o.txt"},
       "Error: cannot open file no/such/dir/o.txt for write\n", 0},
      {"output cannot be written", "", {yes, "d.txt", "0", "1", "1", "/dev/full"},
       "Error: cannot write file /dev/full\n", 255},
      {"output is the solution file", "", {yes, "d.txt", "0", "1", "1", "temp.txt"},
       "Error: output file is the solution file temp.txt\n", 255},
      {"miner killed", "printf '1 0 2\\n' > \"$5\"\nkill -KILL $$\n",
       {yes, "d.txt", "0", "1", "1", "o.txt"}, "Error: ORXnew ended by signal 9\n", 255},
      {"foreign solution file", "printf '1 7 1\\n2 0 1 2\\n' > \"$5\"\n",
       {yes, "d.txt", "0", "1", "1", "o.txt"}, "Error: item 7 out of range\n#Maximal bicliques: 1\n", 1},
      {"data file missing", "", {yes, "none.txt", "0", "1", "1", "o.txt"},
       "Error: cannot open file none.txt for read\n", 255},
      {"data file missing, auto", "", {"--transpose=auto", "none.txt", "0", "1", "1", "o.txt"},
       "Error: cannot open file none.txt for read\n", 255},
      {"number out of range", "", {yes, "big.txt", "0", "1", "1", "o.txt"},
       "Error: number out of range in file big.txt\n", 255},
  };
  write_file(in_work("big.txt"), "1 99999999999\n");
  for (const path_case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(in_work("temp.txt").c_str());
    if (!c.miner.empty()) stand_in(c.miner);
    proc_result r = run(c.words, c.miner.empty() ? "" : tools);
    ASSERT_GE(r.out.size(), c.out_tail.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - c.out_tail.size()), c.out_tail) << r.out;
    EXPECT_EQ(r.status, c.status);
    expect_tmp_empty();
  }
}

TEST_F(Transpose, TemporaryDirectoryThatCannotBeUsed) {
  write_file(in_work("d.txt"), "0 1\n");
  stand_in(": > ran\n");
  const std::string missing = path("no-such-dir");
  setenv("TMPDIR", missing.c_str(), 1);
  proc_result r = run({"--transpose=yes", "d.txt", "0", "1", "1", "o.txt"}, tools);
  EXPECT_EQ(r.out, "Error: cannot create a temporary file in " + missing + "\n");
  EXPECT_EQ(r.status, 255);
  EXPECT_FALSE(file_exists(in_work("ran")));
  EXPECT_FALSE(file_exists(in_work("o.txt")));
}

// A terminating signal to the driver while the miner runs: the temporary file is removed, the
// signal reaches the miner, and the driver ends by that signal.
TEST_F(Transpose, SignalsRemoveTheTemporaryFile) {
  write_file(in_work("d.txt"), "0 1 2\n1 2\n");
  stand_in(
      "trap 'echo caught > signalled; exit 1' INT TERM HUP\n"
      ": > started\n"
      "i=0\n"
      // The shell waits through `wait`, which a trapped signal interrupts at once; a shell that
      // receives SIGINT while a foreground child runs may wait for the child and then skip the trap.
      "while [ $i -lt 600 ]; do sleep 0.05 & wait $!; i=$((i + 1)); done\n");
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    unlink(in_work("started").c_str());
    unlink(in_work("signalled").c_str());
    pid_t pid = start_driver({"--transpose=yes", "d.txt", "0", "1", "1", "o.txt"}, work, tools,
                             path("driver.out"));
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(wait_for_file(in_work("started")));
    EXPECT_EQ(dir_entries(tmp).size(), 1u);
    ASSERT_EQ(kill(pid, sig), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status)) << status;
    if (WIFSIGNALED(status)) {
      EXPECT_EQ(WTERMSIG(status), sig);
    }
    expect_tmp_empty();
    EXPECT_TRUE(wait_for_file(in_work("signalled")));
  }
}

// Two runs at once, in two directories with one TMPDIR: each stand-in waits until both have
// started, so both transposed files exist together, then the real miner runs.
TEST_F(Transpose, ConcurrentRunsDoNotMeet) {
  const std::string a = path("a"), b = path("b");
  make_dir(a);
  make_dir(b);
  write_file(a + "/d.txt", "0 1 2 3 4 5\n0 1 2\n");
  write_file(b + "/d.txt", "5 4 3 2 1 0 9 8\n9 8\n9 0\n");
  write_script(bin, "ORXnew",
               ": > ready\n"
               "i=0\n"
               "while [ $i -lt 400 ] && ! { [ -e '" + a + "/ready' ] && [ -e '" + b +
                   "/ready' ]; }; do sleep 0.05; i=$((i + 1)); done\n"
               "cp \"$1\" seen.txt\n"
               "exec '" + std::string(ORXNEW_DIR) + "/ORXnew' \"$@\"\n");
  pid_t pa = start_driver({"--transpose=yes", "d.txt", "0", "1", "1", "o.txt"}, a, tools, a + "/out");
  pid_t pb = start_driver({"--transpose=yes", "d.txt", "0", "1", "1", "o.txt"}, b, tools, b + "/out");
  ASSERT_GT(pa, 0);
  ASSERT_GT(pb, 0);
  int sa = 0, sb = 0;
  ASSERT_EQ(waitpid(pa, &sa, 0), pa);
  ASSERT_EQ(waitpid(pb, &sb, 0), pb);
  EXPECT_TRUE(file_exists(a + "/ready") && file_exists(b + "/ready"));
  EXPECT_EQ(read_file(a + "/seen.txt"), "0 1 \n0 1 \n0 1 \n0 \n0 \n0 \n");
  EXPECT_EQ(read_file(b + "/seen.txt"), "0 2 \n0 \n0 \n0 \n0 \n0 \n\n\n0 1 \n0 1 2 \n");
  const std::string out_a = read_file(a + "/out"), out_b = read_file(b + "/out");
  EXPECT_NE(out_a.substr(0, out_a.find(' ', 7)), out_b.substr(0, out_b.find(' ', 7)));
  EXPECT_EQ(biclique_set(read_file(a + "/o.txt")),
            (std::set<biclique_t>{{{0, 1, 2}, {0, 1}}, {{0, 1, 2, 3, 4, 5}, {0}}}));
  EXPECT_EQ(biclique_set(read_file(b + "/o.txt")),
            (std::set<biclique_t>{{{9}, {0, 1, 2}},
                                  {{8, 9}, {0, 1}},
                                  {{0, 9}, {0, 2}},
                                  {{0, 1, 2, 3, 4, 5, 8, 9}, {0}}}));
  EXPECT_TRUE(WIFEXITED(sa) && WEXITSTATUS(sa) == 2) << out_a;
  EXPECT_TRUE(WIFEXITED(sb) && WEXITSTATUS(sb) == 4) << out_b;
  expect_tmp_empty();
}

}  // namespace

namespace {

// The exchange of the two lines of every pair, called directly: pairs longer than the read buffer,
// a last line without its partner or its newline, an empty file, and a full disk.
TEST_F(Transpose, ExchangeOfPairs) {
  std::string long_line = "150000 ";
  for (int v = 0; v < 150000; v++) long_line += std::to_string(1000000 + v) + " ";
  long_line += "\n";
  struct exchange_case {
    const char* name;
    std::string pairs;
    std::string exchanged;
  };
  const exchange_case cases[] = {
      {"empty", "", ""},
      {"two pairs", "1 5 \n2 0 1 \n2 3 4 \n1 7 \n", "2 0 1 \n1 5 \n1 7 \n2 3 4 \n"},
      {"a pair longer than the buffer", "1 5 \n" + long_line + "1 6 \n1 9 \n",
       long_line + "1 5 \n1 9 \n1 6 \n"},
      {"a last line alone", "1 5 \n1 6 \n1 7 \n", "1 6 \n1 5 \n1 7 \n"},
      {"a last line without newline", "1 5 \n1 6 \n1 7", "1 6 \n1 5 \n1 7"},
  };
  for (const exchange_case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(path("pairs"), c.pairs);
    int fd = open(path("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    std::string printed;
    bool ok = false;
    printed = capture_stdout([&] { ok = write_exchanged(path("pairs").c_str(), fd, "out"); });
    EXPECT_TRUE(ok);
    EXPECT_EQ(printed, "");
    EXPECT_TRUE(read_file(path("out")) == c.exchanged);
  }
  int full = open("/dev/full", O_WRONLY);
  if (full >= 0) {
    bool ok = true;
    std::string printed =
        capture_stdout([&] { ok = write_exchanged(path("pairs").c_str(), full, "/dev/full"); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(printed, "Error: cannot write file /dev/full\n");
  }
  bool ok = true;
  int fd = open(path("out").c_str(), O_WRONLY | O_TRUNC);
  std::string printed =
      capture_stdout([&] { ok = write_exchanged(path("none").c_str(), fd, "out"); });
  EXPECT_FALSE(ok);
  EXPECT_EQ(printed, "Error: cannot open file " + path("none") + " for read\n");
}

// The in-memory forms of the exchange and of the mapping back give the bytes of the file-to-file
// copies: the exchanged pairs and then the bytes left after the last complete pair; the mapped
// lines of edge lists and names.
TEST_F(Transpose, InMemoryFormsMatchTheCopies) {
  std::string long_line = "20000 ";
  for (int v = 0; v < 20000; v++) long_line += std::to_string(1000000 + v) + " ";
  long_line += "\n";
  const std::string exchange_cases[] = {"", "1 5 \n2 0 1 \n2 3 4 \n1 7 \n", "1 5 \n" + long_line + "1 6 \n1 9 \n",
                                        "1 5 \n1 6 \n1 7 \n", "1 5 \n1 6 \n1 7"};
  for (const std::string& pairs : exchange_cases) {
    write_file(path("pairs"), pairs);
    int fd = open(path("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    bool ok = false;
    capture_stdout([&] { ok = write_exchanged(path("pairs").c_str(), fd, "out"); });
    ASSERT_TRUE(ok);
    std::string text(pairs.size(), '\0');
    const size_t taken = exchange_pairs_text(pairs.data(), pairs.size(), &text[0]);
    EXPECT_TRUE(text.substr(0, taken) + pairs.substr(taken) == read_file(path("out")));
  }
  struct map_case {
    const char* name;
    input_options in;
    std::string data;
    std::string pairs;  // bicliques over the converted file's numbers
  };
  const map_case map_cases[] = {
      {"edges", {input_mode::edges, -1}, "# c\n70 9\n70 5\n12 9\n3000 5\n",
       "2 0 1 \n1 2 \n1 1 \n3 0 1 2 \n"},
      {"names", {input_mode::names, -1}, "milk,\"white bread\",eggs\neggs,jam\n",
       "2 0 2 \n1 0 \n1 2 \n2 0 1 \n3 0 1 3 \n0 \n"},
  };
  for (const map_case& c : map_cases) {
    SCOPED_TRACE(c.name);
    write_file(path("data"), c.data);
    const char* dense = nullptr;
    capture_stdout([&] { dense = convert_input(path("data").c_str(), c.in); });
    ASSERT_NE(dense, nullptr);
    write_file(path("pairs"), c.pairs);
    int fd = open(path("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    bool ok = false;
    capture_stdout([&] { ok = write_mapped(path("pairs").c_str(), fd, "out"); });
    ASSERT_TRUE(ok);
    std::string text;
    map_pairs_text(
        c.pairs.data(), c.pairs.size(),
        [](void* ctx, const char* bytes, size_t n) { static_cast<std::string*>(ctx)->append(bytes, n); },
        &text);
    EXPECT_EQ(text, read_file(path("out")));
    EXPECT_NE(text, c.pairs);  // the members were mapped
    remove_temp_file(dense);
    free_input_maps();
  }
}

}  // namespace
