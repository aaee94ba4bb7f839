// Edge lists and named items (--input=edges, --input=names) through both real programs: the
// results map one to one onto those of the equivalent dense file (same sets, same supports, the
// same bytes once ids and names are mapped back), on random graphs and baskets; a parsing table
// of layouts that must read as their plain form; the errors with their messages and statuses;
// and the driver's temporary files gone after every run. Each run gets its own TMPDIR.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/proc.h"

namespace {

struct run_out {
  proc_result r;
  std::string file;  // the solution or biclique file
};

class InputFormats : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = getenv("TMPDIR");
    had_tmpdir_ = old != nullptr;
    if (old) saved_tmpdir_ = old;
    dir_ = make_temp_dir();
    tmp_ = dir_ + "/tmp";
    ASSERT_EQ(mkdir(tmp_.c_str(), 0700), 0);
    setenv("TMPDIR", tmp_.c_str(), 1);
    path_ = std::string(ORXNEW_DIR) + ":/usr/bin:/bin";
  }
  void TearDown() override {
    if (had_tmpdir_) {
      setenv("TMPDIR", saved_tmpdir_.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
    remove_tree(dir_);
  }

  std::string put(const std::string& name, const std::string& bytes) {
    write_file(dir_ + "/" + name, bytes);
    return name;
  }
  // The temporary directory is empty again after every driver run.
  void expect_no_temp_files() {
    DIR* d = opendir(tmp_.c_str());
    ASSERT_NE(d, nullptr);
    int n = 0;
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
    EXPECT_EQ(n, 0) << "temporary files left behind";
  }
  // address_limit: as run_proc takes it (0: none).
  run_out miner(std::vector<std::string> words, long long address_limit = 0) {
    words.insert(words.begin(), std::string(ORXNEW_DIR) + "/ORXnew");
    unlink((dir_ + "/sol.txt").c_str());
    words.push_back("sol.txt");
    run_out o{run_proc(words, dir_, path_, address_limit), ""};
    o.file = read_file(dir_ + "/sol.txt");
    return o;
  }
  run_out driver(std::vector<std::string> words, long long address_limit = 0) {
    words.insert(words.begin(), BICDRIVER_PATH);
    unlink((dir_ + "/out.txt").c_str());
    words.push_back("out.txt");
    run_out o{run_proc(words, dir_, path_, address_limit), ""};
    o.file = read_file(dir_ + "/out.txt");
    expect_no_temp_files();
    return o;
  }

  std::string dir_, tmp_, path_, saved_tmpdir_;
  bool had_tmpdir_ = false;
};

// Standard output without its first line (the driver's echo, which names the file that runs).
std::string after_echo(const std::string& out) {
  size_t nl = out.find('\n');
  return nl == std::string::npos ? "" : out.substr(nl + 1);
}

// Rewrites every member of a two-line-per-biclique file (X lines through x_of, Y lines through
// y_of) or of a solution file (items through x_of; solution lines, y_of unused).
std::string map_members(const std::string& bytes, bool bicliques,
                        const std::vector<std::string>& x_of, const std::vector<std::string>& y_of) {
  std::string out;
  size_t pos = 0;
  bool x_line = true;
  while (pos < bytes.size()) {
    size_t end = bytes.find('\n', pos);
    std::vector<std::string> w;
    size_t i = pos;
    while (i < end) {
      size_t b = bytes.find(' ', i);
      if (b == std::string::npos || b > end) b = end;
      w.push_back(bytes.substr(i, b - i));
      i = b + 1;
    }
    if (bicliques) {
      out += w[0] + " ";
      for (size_t k = 1; k < w.size(); k++) {
        const std::vector<std::string>& m = x_line ? x_of : y_of;
        out += (m.empty() ? w[k] : m.at(std::stoul(w[k]))) + " ";
      }
      x_line = !x_line;
    } else {
      out += w[0] + " ";
      for (size_t k = 1; k + 1 < w.size(); k++) out += x_of.at(std::stoul(w[k])) + " ";
      out += w.back();
    }
    out += "\n";
    pos = end + 1;
  }
  return out;
}

const char* const kSeps[] = {" ", "\t", ",", "  ", " ,\t"};

// Random bipartite graphs as edge lists (sparse ids in random order, repeats, comments, further
// fields, CRLF) against the dense file of the left ids' neighbourhoods: the miner's bytes are
// equal as they stand (its items are the right ids), the driver's once X is mapped to the right
// ids and Y to the left ids; also on the other side.
TEST_F(InputFormats, EdgesMatchTheDenseFile) {
  std::mt19937 rng(1313);
  for (int round = 0; round < 40; round++) {
    SCOPED_TRACE(round);
    const int nl = 1 + rng() % 12, nr = 1 + rng() % 12;
    std::set<int> ls, rs;
    while (static_cast<int>(ls.size()) < nl) ls.insert(rng() % (round % 2 ? 2000000000 : 40));
    while (static_cast<int>(rs.size()) < nr) rs.insert(rng() % (round % 3 ? 2000000000 : 40));
    std::vector<int> lv(ls.begin(), ls.end()), rv(rs.begin(), rs.end());
    std::vector<std::pair<int, int>> edges;
    const int ne = 1 + rng() % (2 * nl * nr);
    for (int e = 0; e < ne; e++) edges.push_back({lv[rng() % nl], rv[rng() % nr]});
    std::string text = "% bipartite\n";
    for (auto& e : edges) {
      const char* sep = kSeps[rng() % 5];
      text += (rng() % 4 == 0 ? "0" : "") + std::to_string(e.first) + sep + std::to_string(e.second);
      if (rng() % 3 == 0) text += std::string(sep) + "1 1577836800";
      text += rng() % 5 == 0 ? "\r\n" : "\n";
      if (rng() % 7 == 0) text += "# note\n\n";
    }
    put("g.txt", text);
    // The dense forms: rows of the left ids ascending; items the ids (miner) or their ranks.
    std::map<int, std::set<int>> adj;
    for (auto& e : edges) adj[e.first].insert(e.second);
    std::vector<int> rights_present;
    for (auto& a : adj) rights_present.insert(rights_present.end(), a.second.begin(), a.second.end());
    std::sort(rights_present.begin(), rights_present.end());
    rights_present.erase(std::unique(rights_present.begin(), rights_present.end()), rights_present.end());
    std::string ids, ranks;
    std::vector<std::string> left_names, right_names;
    for (int r : rights_present) right_names.push_back(std::to_string(r));
    for (auto& a : adj) {
      left_names.push_back(std::to_string(a.first));
      std::string li, lr;
      for (int r : a.second) {
        li += (li.empty() ? "" : " ") + std::to_string(r);
        int rank = static_cast<int>(std::lower_bound(rights_present.begin(), rights_present.end(), r) -
                                    rights_present.begin());
        lr += (lr.empty() ? "" : " ") + std::to_string(rank);
      }
      ids += li + "\n";
      ranks += lr + "\n";
    }
    put("ids.txt", ids);
    put("ranks.txt", ranks);
    const std::string sup = std::to_string(1 + rng() % 3), size = std::to_string(1 + rng() % 3);

    run_out want = miner({"ids.txt", "0", sup, size});
    run_out got = miner({"--input=edges", "g.txt", "0", sup, size});
    EXPECT_EQ(got.r.out, want.r.out);
    EXPECT_EQ(got.r.status, want.r.status);
    EXPECT_EQ(got.file, want.file);

    for (const char* side : {"--transpose=no", "--transpose=yes", "--transpose=auto"}) {
      SCOPED_TRACE(side);
      run_out dense = driver({side, "ranks.txt", "0", sup, size});
      run_out edged = driver({"--input=edges", side, "g.txt", "0", sup, size});
      EXPECT_EQ(edged.r.status, dense.r.status);
      EXPECT_EQ(after_echo(edged.r.out), after_echo(dense.r.out));
      EXPECT_EQ(edged.file, map_members(dense.file, true, right_names, left_names));
    }
  }
}

// Random baskets of names (blanks, quotes, commas inside quoted cells, empty cells, blank lines)
// against the dense file numbering the names by first appearance: the same bytes once numbers
// are written as names, in both programs.
TEST_F(InputFormats, NamesMatchTheDenseFile) {
  const std::vector<std::string> pool = {"bread", "milk", "eggs", "i7",  "a b", "\"q\"",
                                         "x,y",   "tea",  "7",    "007", "Z", "long name here"};
  std::mt19937 rng(77);
  for (int round = 0; round < 40; round++) {
    SCOPED_TRACE(round);
    const char sep = ",\t,"[round % 3];
    std::string text;
    std::vector<std::vector<int>> rows;
    const int nrows = 1 + rng() % 10;
    for (int t = 0; t < nrows; t++) {
      std::vector<int> row;
      const int len = rng() % 6;
      std::string line;
      for (int k = 0; k < len; k++) {
        int d = rng() % pool.size();
        row.push_back(d);
        const std::string& n = pool[d];
        std::string cell = n;
        const bool must_quote = n.find(sep) != std::string::npos || n[0] == '"';
        if (must_quote || rng() % 4 == 0) {
          cell = "\"";
          for (char c : n) cell += c == '"' ? std::string("\"\"") : std::string(1, c);
          cell += "\"";
        }
        if (k > 0) line += sep;
        if (rng() % 5 == 0) line += sep;  // an empty cell
        line += cell;
      }
      text += line + (rng() % 4 == 0 ? "\r\n" : "\n");
      rows.push_back(row);
    }
    // A first line with a blank would make the detection choose differently: say the separator.
    const std::string sep_word = sep == ',' ? "--sep=comma" : "--sep=tab";
    put("n.txt", text);
    std::map<int, int> number_of;
    std::vector<std::string> shown;
    std::string dense;
    for (auto& row : rows) {
      std::string line;
      for (int d : row) {
        if (!number_of.count(d)) {
          number_of[d] = static_cast<int>(shown.size());
          const std::string& n = pool[d];
          std::string s = n;
          if (n.find_first_of(std::string(" \t\r\"") + sep) != std::string::npos) {
            s = "\"";
            for (char c : n) s += c == '"' ? std::string("\"\"") : std::string(1, c);
            s += "\"";
          }
          shown.push_back(s);
        }
        line += (line.empty() ? "" : " ") + std::to_string(number_of[d]);
      }
      dense += line + "\n";
    }
    put("d.txt", dense);
    const std::string sup = std::to_string(1 + rng() % 3), size = std::to_string(1 + rng() % 2);

    run_out want = miner({"d.txt", "0", sup, size});
    run_out got = miner({"--input=names", sep_word, "n.txt", "0", sup, size});
    EXPECT_EQ(got.r.out, want.r.out);
    EXPECT_EQ(got.r.status, want.r.status);
    EXPECT_EQ(got.file, map_members(want.file, false, shown, {}));

    for (const char* side : {"--transpose=no", "--transpose=yes"}) {
      SCOPED_TRACE(side);
      run_out dn = driver({side, "d.txt", "0", sup, size});
      run_out nm = driver({"--input=names", sep_word, side, "n.txt", "0", sup, size});
      EXPECT_EQ(nm.r.status, dn.r.status);
      EXPECT_EQ(after_echo(nm.r.out), after_echo(dn.r.out));
      EXPECT_EQ(nm.file, map_members(dn.file, true, shown, {}));
    }
  }
}

// The separator of a names file: detected from the first non-empty line (a tab before a comma
// before a blank) or set by --sep; the exact solution files.
TEST_F(InputFormats, Separators) {
  struct sep_case {
    const char* name;
    const char* sep_word;  // "--": detected
    std::string bytes, solutions;
  };
  const sep_case cases[] = {
      {"a tab before commas and blanks", "--", "\na b\tc,d\nc,d\te\n",
       "1 c,d 2\n2 \"a b\" c,d 1\n2 e c,d 1\n"},
      {"a comma before blanks", "--", "a b,c\nc,a b\n", "2 c \"a b\" 2\n"},
      {"a comma anywhere in the line", "--", "a,b c\nc a,b\n", "2 \"b c\" a 1\n2 b \"c a\" 1\n"},
      {"blanks", "--", "a b\n\nb c\n", "1 b 2\n2 a b 1\n2 c b 1\n"},
      {"--sep=blank", "--sep=blank", "a,b c\tx\nc a,b\n", "1 a,b 2\n2 \"c\tx\" a,b 1\n2 c a,b 1\n"},
      {"--sep=comma", "--sep=comma", "a b\tc,d\nd,a b\tc\n", "2 d \"a b\tc\" 2\n"},
      {"--sep=tab", "--sep=tab", "a b\tc\nc\ta b\n", "2 c \"a b\" 2\n"},
      {"--sep=;", "--sep=;", "a b;c\n;c;;a b;\n", "2 c \"a b\" 2\n"},
  };
  for (const sep_case& c : cases) {
    SCOPED_TRACE(c.name);
    put("x.txt", c.bytes);
    run_out m = miner({"--input=names", c.sep_word, "x.txt", "0", "1", "1"});
    EXPECT_EQ(m.file, c.solutions);
    EXPECT_EQ(m.r.status, 0 + static_cast<int>(std::count(c.solutions.begin(), c.solutions.end(), '\n')));
    // The driver reads the file the same way: its X lines hold the same names.
    run_out d = driver({"--input=names", c.sep_word, "x.txt", "0", "1", "1"});
    EXPECT_EQ(d.r.status, m.r.status);
  }
}

// Layouts that must read exactly as their plain form, in both programs.
TEST_F(InputFormats, ParsingTable) {
  struct layout {
    const char* name;
    const char* mode;
    std::string bytes, plain;
  };
  const layout cases[] = {
      {"comments and blank lines", "--input=edges", "% a\n# b\n\n1 2\n   \n1 3\n2 3\n", "1 2\n1 3\n2 3\n"},
      {"CRLF", "--input=edges", "1 2\r\n1 3\r\n2 3\r\n", "1 2\n1 3\n2 3\n"},
      {"tabs and commas", "--input=edges", "1\t2\n1,3\n2 ,\t3\n", "1 2\n1 3\n2 3\n"},
      {"further fields", "--input=edges", "1 2 0.5 99\n1 3 x\n2 3,7\n", "1 2\n1 3\n2 3\n"},
      {"repeated edges", "--input=edges", "1 2\n1 3\n1 2\n2 3\n2 3\n", "1 2\n1 3\n2 3\n"},
      {"no final newline", "--input=edges", "1 2\n1 3\n2 3", "1 2\n1 3\n2 3\n"},
      {"leading zeros", "--input=edges", "001 0002\n1 03\n02 3\n", "1 2\n1 3\n2 3\n"},
      {"largest id", "--input=edges", "2147483646 0\n2147483646 1\n5 1\n",
       "2147483646 0\n2147483646 1\n5 1\n"},
      {"edge order", "--input=edges", "9 1\n2 1\n9 4\n2 4\n5 4\n", "2 1\n2 4\n5 4\n9 1\n9 4\n"},
      {"CR line ends", "--input=edges", "1 2\r1 3\r2 3\r", "1 2\n1 3\n2 3\n"},
      {"CR, LF and CRLF mixed", "--input=edges", "% c\r1 2\r\n\r1 3\n\r\n# d\r2 3", "1 2\n1 3\n2 3\n"},
      {"names: commas", "--input=names", "a,b\nb,c\n\nc\n", "a b\nb c\n\nc\n"},
      {"names: tabs", "--input=names", "a\tb\nb\tc\n", "a b\nb c\n"},
      {"names: CRLF, no final newline", "--input=names", "a b\r\nb c\r\nc", "a b\nb c\nc\n"},
      {"names: empty cells", "--input=names", ",a,,b,\n,,\nb,,c\n", "a b\n\nb c\n"},
      {"names: quotes", "--input=names", "\"a\",\"b\"\n\"b\",c\n", "a b\nb c\n"},
      {"names: repeated blanks", "--input=names", "a   b\n  b c  \n", "a b\nb c\n"},
      {"names: repeats on a line", "--input=names", "a a b\nb c b\n", "a b\nb c\n"},
  };
  for (const layout& c : cases) {
    SCOPED_TRACE(c.name);
    put("x.txt", c.bytes);
    put("p.txt", c.plain);
    for (const char* sup : {"1", "2"}) {
      run_out a = miner({c.mode, "x.txt", "0", sup, "1"});
      run_out b = miner({c.mode, "p.txt", "0", sup, "1"});
      EXPECT_EQ(a.r.out, b.r.out);
      EXPECT_EQ(a.r.status, b.r.status);
      EXPECT_EQ(a.file, b.file);
      EXPECT_NE(a.file, "");
      run_out da = driver({c.mode, "x.txt", "0", sup, "1"});
      run_out db = driver({c.mode, "p.txt", "0", sup, "1"});
      EXPECT_EQ(after_echo(da.r.out), after_echo(db.r.out));
      EXPECT_EQ(da.r.status, db.r.status);
      EXPECT_EQ(da.file, db.file);
      EXPECT_NE(da.file, "");
    }
  }
}

// Exact bytes of small runs: ids and names written back, quotes around a name with a blank.
TEST_F(InputFormats, WrittenBack) {
  put("e.txt", "% left right\n30 7\n10 7\n10 500\n30 500\n20 500\n");
  run_out m = miner({"--input=edges", "e.txt", "0", "1", "1"});
  EXPECT_EQ(m.r.out, "2\n");
  EXPECT_EQ(m.file, "1 500 3\n2 7 500 2\n");
  run_out d = driver({"--input=edges", "e.txt", "0", "1", "1"});
  EXPECT_EQ(d.r.status, 2);
  EXPECT_EQ(d.file, "1 500 \n3 10 20 30 \n2 7 500 \n2 10 30 \n");
  EXPECT_EQ(after_echo(d.r.out), "2\n#Maximal bicliques: 2\n");
  put("n.txt", "bread,\"ice cream\"\nbread,milk\n\"say \"\"hi\"\"\",bread\n");
  m = miner({"--input=names", "n.txt", "0", "1", "1"});
  EXPECT_EQ(m.file, "1 bread 3\n2 \"ice cream\" bread 1\n2 milk bread 1\n2 \"say \"\"hi\"\"\" bread 1\n");
  d = driver({"--input=names", "n.txt", "0", "1", "1"});
  EXPECT_EQ(d.file,
            "1 bread \n3 0 1 2 \n2 \"ice cream\" bread \n1 0 \n2 milk bread \n1 1 \n"
            "2 \"say \"\"hi\"\"\" bread \n1 2 \n");
}

// Malformed data: the line and the file named, the status of a data-file error; nothing left.
TEST_F(InputFormats, Errors) {
  struct bad {
    const char* name;
    const char* mode;
    std::string bytes, miner_out, driver_out;
  };
  const bad cases[] = {
      {"a word", "--input=edges", "1 2\n# ok\nx 3\n", "TRSACT_read_edges:line 3 is not an edge x.txt\n",
       "Error: line 3 of x.txt is not an edge\n"},
      {"one field", "--input=edges", "1 2\n7\n", "TRSACT_read_edges:line 2 is not an edge x.txt\n",
       "Error: line 2 of x.txt is not an edge\n"},
      {"a negative id", "--input=edges", "1 -2\n", "TRSACT_read_edges:line 1 is not an edge x.txt\n",
       "Error: line 1 of x.txt is not an edge\n"},
      {"a decimal point", "--input=edges", "1.5 2\n", "TRSACT_read_edges:line 1 is not an edge x.txt\n",
       "Error: line 1 of x.txt is not an edge\n"},
      {"too large", "--input=edges", "1 2\n2147483647 1\n", "TRSACT_read_edges:number out of range x.txt\n",
       "Error: number out of range in file x.txt\n"},
      {"far too large", "--input=edges", "99999999999999999999999 1\n",
       "TRSACT_read_edges:number out of range x.txt\n", "Error: number out of range in file x.txt\n"},
      {"binary edges", "--input=edges", std::string("1 2\n3 4\x00\x01\xff\n", 10),
       "TRSACT_read_edges:line 2 is not an edge x.txt\n", "Error: line 2 of x.txt is not an edge\n"},
      {"lines ended by CRs", "--input=edges", "1 2\r# c\r\rx 3\r",
       "TRSACT_read_edges:line 4 is not an edge x.txt\n", "Error: line 4 of x.txt is not an edge\n"},
      {"a CRLF is one line end", "--input=edges", "1 2\r\n\r\n3 4\r\nx\r\n",
       "TRSACT_read_edges:line 4 is not an edge x.txt\n", "Error: line 4 of x.txt is not an edge\n"},
      {"a CR before a CRLF", "--input=edges", "1 2\r\r\nx\n",
       "TRSACT_read_edges:line 3 is not an edge x.txt\n", "Error: line 3 of x.txt is not an edge\n"},
      {"binary names", "--input=names", std::string("a b\n\x7f\x00\x01\n", 7),
       "TRSACT_read_names:line 2 is not text x.txt\n", "Error: line 2 of x.txt is not text\n"},
      {"missing file", "--input=edges", "", "TRSACT_read_edges:file open error nope.txt\n",
       "Error: cannot open file nope.txt for read\n"},
  };
  for (const bad& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = "x.txt";
    if (std::string(c.name) == "missing file") file = "nope.txt"; else put("x.txt", c.bytes);
    run_out m = miner({c.mode, file, "0", "1", "1"});
    EXPECT_EQ(m.r.out, c.miner_out);
    EXPECT_EQ(m.r.status, 1);
    run_out d = driver({c.mode, file, "0", "1", "1"});
    EXPECT_EQ(d.r.out, c.driver_out);
    EXPECT_EQ(d.r.status, 255);
  }
}

// Memory running out while a file is read, under an address-space limit that holds the file but
// not what reading it builds: the driver reports a line that is no edge wherever it lies, and its
// lack of memory before a NUL byte's line that comes later; the miner reports its lack of memory
// first, and a NUL byte's line before anything else.
TEST_F(InputFormats, MemoryRunningOut) {
#ifdef INPUT_SANITIZED
  GTEST_SKIP() << "the sanitizers reserve far more address space than the limit";
#endif
  std::string edges, names;
  for (int i = 0; i < 4000000; i++) edges += "1 2\n";  // 16 MB, 32 MB of edges before the merge
  for (int i = 0; i < 1000000; i++) names += "a" + std::to_string(1000000 + i) + "\n";
  struct low {
    const char* name;
    const char* mode;
    std::string bytes, miner_out, driver_out;
  };
  const low cases[] = {
      {"edges", "--input=edges", edges, "TRSACT_read_edges:memory error text", "Error: out of memory\n"},
      {"edges and a bad last line", "--input=edges", edges + "x\n", "TRSACT_read_edges:memory error text",
       "Error: line 4000001 of x.txt is not an edge\n"},
      {"names and a NUL byte in the last line", "--input=names", names + std::string("z\0\n", 3),
       "TRSACT_read_names:line 1000001 is not text x.txt\n", "Error: out of memory\n"},
  };
  const long long limit = 30LL << 20;
  for (const low& c : cases) {
    SCOPED_TRACE(c.name);
    put("x.txt", c.bytes);
    run_out m = miner({c.mode, "x.txt", "0", "1", "1"}, limit);
    EXPECT_EQ(m.r.out, c.miner_out);
    EXPECT_EQ(m.r.status, 1);
    run_out d = driver({c.mode, "x.txt", "0", "1", "1"}, limit);
    EXPECT_EQ(d.r.out, c.driver_out);
    EXPECT_EQ(d.r.status, 255);
  }
}

// An empty file, or one of comments only, is the empty result, as an empty dense file is.
TEST_F(InputFormats, EmptyFiles) {
  put("empty.txt", "");
  for (const char* bytes : {"", "% only\n# comments\n\n"}) {
    put("x.txt", bytes);
    for (const char* mode : {"--input=edges", "--input=names"}) {
      SCOPED_TRACE(mode);
      if (std::string(mode) == "--input=names" && bytes[0] != '\0') continue;
      run_out want = miner({"empty.txt", "0", "1", "1"});
      run_out m = miner({mode, "x.txt", "0", "1", "1"});
      EXPECT_EQ(m.r.out, want.r.out);
      EXPECT_EQ(m.r.status, want.r.status);
      EXPECT_EQ(m.file, "");
      run_out dwant = driver({"empty.txt", "0", "1", "1"});
      run_out d = driver({mode, "x.txt", "0", "1", "1"});
      EXPECT_EQ(after_echo(d.r.out), after_echo(dwant.r.out));
      EXPECT_EQ(d.r.status, dwant.r.status);
      EXPECT_EQ(d.file, dwant.file);
    }
  }
}

// The option words: refused values and combinations, the default that changes no byte, and the
// miner's four- and five-word forms, which read no option.
TEST_F(InputFormats, OptionWords) {
  put("d.txt", "0 1\n0 1\n2\n");
  run_out plain = miner({"d.txt", "0", "1", "1"});
  run_out rows = miner({"--input=rows", "d.txt", "0", "1", "1"});
  EXPECT_EQ(rows.r.out, plain.r.out);
  EXPECT_EQ(rows.file, plain.file);
  run_out drows = driver({"--input=rows", "d.txt", "0", "1", "1"});
  run_out dplain = driver({"d.txt", "0", "1", "1"});
  EXPECT_EQ(drows.r.out, dplain.r.out);
  EXPECT_EQ(drows.file, dplain.file);

  struct refused {
    std::vector<std::string> words;
    std::string miner_out, driver_out;
  };
  const refused cases[] = {
      {{"--input=graph", "d.txt", "0", "1", "1"},
       "ORX_init:--input takes rows, edges or names: --input=graph\n",
       "Error: --input=graph: --input takes rows, edges or names\n"},
      {{"--input=names", "--sep=ab", "d.txt", "0", "1", "1"},
       "ORX_init:--sep takes blank, tab, comma or one character: --sep=ab\n",
       "Error: --sep=ab: --sep takes blank, tab, comma or one character\n"},
      {{"--sep=tab", "d.txt", "0", "1", "1"}, "ORX_init:--sep needs --input=names\n",
       "Error: --sep needs --input=names\n"},
      {{"--input=edges", "d.txt", "1", "1", "1"}, "ORX_init:ntype must be 0 with --input=edges\n",
       "Error: --input=edges needs data type 0\n"},
      {{"--input=names", "d.txt", "2", "1", "1"}, "ORX_init:ntype must be 0 with --input=names\n",
       "Error: --input=names needs data type 0\n"},
  };
  for (const refused& c : cases) {
    SCOPED_TRACE(c.words[0]);
    run_out m = miner(c.words);
    EXPECT_EQ(m.r.out, c.miner_out);
    EXPECT_EQ(m.r.status, 1);
    run_out d = driver(c.words);
    EXPECT_EQ(d.r.out, c.driver_out);
    EXPECT_EQ(d.r.status, 255);
  }
  // Five words after the program: the data file is the first word, as it always was.
  proc_result five = run_proc({std::string(ORXNEW_DIR) + "/ORXnew", "--input=edges", "d.txt", "0",
                               "1", "1"}, dir_, path_);
  EXPECT_EQ(five.out, "TRSACT_file_count:file open error --input=edges\n");
  EXPECT_EQ(five.status, 1);
  // With four words, "--" ends the options.
  proc_result four = run_proc({std::string(ORXNEW_DIR) + "/ORXnew", "--input=rows", "--", "d.txt",
                               "0", "1", "1"}, dir_, path_);
  EXPECT_EQ(four.out, plain.r.out);
}

// The output file: one that cannot be created prints its message before the miner runs and ends
// with 0; a full device prints the write failure after the count line and ends with 255, on both
// sides; the temporary files are gone either way.
TEST_F(InputFormats, OutputFailures) {
  put("e.txt", "1 2\n1 3\n2 3\n");
  for (const char* side : {"--transpose=no", "--transpose=yes"}) {
    SCOPED_TRACE(side);
    proc_result full = run_proc({BICDRIVER_PATH, "--input=edges", side, "e.txt", "0", "1", "1",
                                 "/dev/full"}, dir_, path_);
    EXPECT_EQ(after_echo(full.out), "2\n#Maximal bicliques: 2\nError: cannot write file /dev/full\n");
    EXPECT_EQ(full.status, 255);
    expect_no_temp_files();
    proc_result none = run_proc({BICDRIVER_PATH, "--input=edges", side, "e.txt", "0", "1", "1",
                                 "no/such/dir/out.txt"}, dir_, path_);
    EXPECT_EQ(none.out, "Error: cannot open file no/such/dir/out.txt for write\n");
    EXPECT_EQ(none.status, 0);
    expect_no_temp_files();
  }
}

// The names of one line of a names file with separator sep, read by the rules of the README (the
// line without its newline; a CR right before it dropped): empty cells are skipped; a cell that
// starts with a quote runs to the next lone quote, "" standing for one, and takes what follows
// it up to the next separator.
std::vector<std::string> names_of_line(std::string line, char sep) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  std::vector<std::string> names;
  size_t i = 0;
  while (i <= line.size()) {
    std::string name;
    if (i < line.size() && line[i] == '"') {
      for (i++; i < line.size(); i++) {
        if (line[i] != '"') {
          name += line[i];
        } else if (i + 1 < line.size() && line[i + 1] == '"') {
          name += '"';
          i++;
        } else {
          i++;
          break;
        }
      }
    }
    for (; i < line.size() && line[i] != sep; i++) name += line[i];
    if (!name.empty()) names.push_back(name);
    i++;
  }
  return names;
}

// The lines of a file, each read back by names_of_line with blanks as separators.
std::vector<std::vector<std::string>> read_back(const std::string& bytes) {
  std::vector<std::vector<std::string>> lines;
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t nl = bytes.find('\n', pos);
    if (nl == std::string::npos) nl = bytes.size();
    lines.push_back(names_of_line(bytes.substr(pos, nl - pos), ' '));
    pos = nl + 1;
  }
  return lines;
}

// A name as a cell of a names file with separator sep, quoted whenever it holds sep, a quote or
// a CR, and sometimes when it need not be.
std::string cell_of(const std::string& name, char sep, bool quote_anyway) {
  if (!quote_anyway && name.find_first_of(std::string("\"\r") + sep) == std::string::npos) return name;
  std::string cell = "\"";
  for (char c : name) cell += c == '"' ? std::string("\"\"") : std::string(1, c);
  return cell + "\"";
}

// Random names made of blanks, tabs, CRs, quotes, separators and bytes from 0x80 up, mined from a
// correctly quoted names file by both programs: every solution line and every X line, read back
// with blanks as separators, holds the size, the names of the dense run's items (numbered by
// first appearance) and the support, as the dense file's run gives them; Y lines are unchanged.
TEST_F(InputFormats, WrittenNamesReadBack) {
  const char alphabet[] = {'a', 'b', ' ', '\t', '\r', '"', ',', ';', '#', '7', '\xc3', '\xa9', '\xff'};
  struct sep_choice {
    const char* word;
    char sep;
  };
  const sep_choice seps[] = {{"--sep=blank", ' '}, {"--sep=tab", '\t'}, {"--sep=comma", ','}, {"--sep=;", ';'}};
  std::mt19937 rng(4242);
  for (int round = 0; round < 40; round++) {
    SCOPED_TRACE(round);
    const sep_choice& sc = seps[round % 4];
    std::set<std::string> distinct;
    while (distinct.size() < 8) {
      std::string n;
      for (int k = 1 + rng() % 4; k > 0; k--) n += alphabet[rng() % sizeof alphabet];
      distinct.insert(n);
    }
    std::vector<std::string> pool(distinct.begin(), distinct.end());
    std::shuffle(pool.begin(), pool.end(), rng);
    std::string text, dense;
    std::map<std::string, int> number_of;
    std::vector<std::string> name_of;
    for (int t = 1 + rng() % 8; t > 0; t--) {
      std::string line, dline;
      for (int k = rng() % 6; k > 0; k--) {
        const std::string& n = pool[rng() % pool.size()];
        if (!line.empty()) line += sc.sep;
        line += cell_of(n, sc.sep, rng() % 4 == 0);
        if (!number_of.count(n)) {
          number_of[n] = static_cast<int>(name_of.size());
          name_of.push_back(n);
        }
        dline += (dline.empty() ? "" : " ") + std::to_string(number_of[n]);
      }
      text += line + (rng() % 3 == 0 ? "\r\n" : "\n");
      dense += dline + "\n";
    }
    put("n.txt", text);
    put("d.txt", dense);
    const std::string sup = std::to_string(1 + rng() % 2);

    // The dense run's lines with every item number replaced by its name (solution lines keep
    // their last word, the support; Y lines stay as they are).
    auto named = [&](const std::string& bytes, bool bicliques) {
      std::vector<std::vector<std::string>> lines = read_back(bytes);
      for (size_t i = 0; i < lines.size(); i++) {
        if (bicliques && i % 2 == 1) continue;
        const size_t last = bicliques ? lines[i].size() : lines[i].size() - 1;
        for (size_t k = 1; k < last; k++) lines[i][k] = name_of.at(std::stoul(lines[i][k]));
      }
      return lines;
    };
    run_out want = miner({"d.txt", "0", sup, "1"});
    run_out got = miner({"--input=names", sc.word, "n.txt", "0", sup, "1"});
    EXPECT_EQ(got.r.out, want.r.out);
    EXPECT_EQ(read_back(got.file), named(want.file, false)) << got.file;
    run_out dwant = driver({"d.txt", "0", sup, "1"});
    run_out dgot = driver({"--input=names", sc.word, "n.txt", "0", sup, "1"});
    EXPECT_EQ(after_echo(dgot.r.out), after_echo(dwant.r.out));
    EXPECT_EQ(read_back(dgot.file), named(dwant.file, true)) << dgot.file;
  }
}

// The written form of single names: in quotes, an inner quote doubled, exactly when the name
// holds a blank, a tab, a CR, a quote or the file's separator; the exact bytes of both programs.
TEST_F(InputFormats, NamesQuotedWhenWritten) {
  struct form_case {
    const char* name;
    const char* sep_word;
    std::string bytes, solutions, x_line;  // one line of two names: the one solution, its X line
  };
  // Two names of equal support are written the later one first.
  const form_case cases[] = {
      {"a blank", "--sep=comma", "a b,c\n", "2 c \"a b\" 1\n", "2 c \"a b\" \n"},
      {"a tab", "--sep=comma", "a\tb,c\n", "2 c \"a\tb\" 1\n", "2 c \"a\tb\" \n"},
      {"a CR inside", "--sep=comma", "a\rb,c\n", "2 c \"a\rb\" 1\n", "2 c \"a\rb\" \n"},
      {"a CR before the CRLF", "--sep=comma", "c,a\r\r\n", "2 \"a\r\" c 1\n", "2 \"a\r\" c \n"},
      {"quotes around a name", "--sep=comma", "\"\"\"ab\"\"\",ab\n", "2 ab \"\"\"ab\"\"\" 1\n",
       "2 ab \"\"\"ab\"\"\" \n"},
      {"a quote inside", "--sep=comma", "a\"b,c\n", "2 c \"a\"\"b\" 1\n", "2 c \"a\"\"b\" \n"},
      {"a lone quote", "--sep=comma", "\"\"\"\",c\n", "2 c \"\"\"\" 1\n", "2 c \"\"\"\" \n"},
      {"the comma separator", "--sep=comma", "\"x,y\",z\n", "2 z \"x,y\" 1\n", "2 z \"x,y\" \n"},
      {"the ; separator", "--sep=;", "\"x;y\";z\n", "2 z \"x;y\" 1\n", "2 z \"x;y\" \n"},
      {"a comma, the tab separator", "--sep=tab", "x,y\tz\n", "2 z x,y 1\n", "2 z x,y \n"},
      {"bytes from 0x80 up", "--sep=comma", "\xc3\xa9t\xc3\xa9,\xff\n", "2 \xff \xc3\xa9t\xc3\xa9 1\n",
       "2 \xff \xc3\xa9t\xc3\xa9 \n"},
      {"a comment sign and digits", "--sep=comma", "#1,%2\n", "2 %2 #1 1\n", "2 %2 #1 \n"},
  };
  for (const form_case& c : cases) {
    SCOPED_TRACE(c.name);
    put("x.txt", c.bytes);
    run_out m = miner({"--input=names", c.sep_word, "x.txt", "0", "1", "1"});
    EXPECT_EQ(m.file, c.solutions);
    EXPECT_EQ(m.r.status, 1);
    run_out d = driver({"--input=names", c.sep_word, "x.txt", "0", "1", "1"});
    EXPECT_EQ(d.file, c.x_line + "1 0 \n");
    EXPECT_EQ(d.r.status, 1);
  }
}

}  // namespace
