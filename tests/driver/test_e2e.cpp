// The whole pipeline: the real bicdriver starting the real ORXnew, found on PATH, in a temporary
// directory. Checks the exact standard output of both programs, the files and the exit status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver_fixture.h"

namespace {

// Line v lists the neighbours of vertex v, so these three lines are a graph on vertices 0, 1 and 2
// with each edge given from both ends.
const char* triangle = "1 2\n0 2\n0 1\n";
// Two lines per biclique, X then Y, each a count followed by its members, with a blank after every
// number. The first pair reads X = {0}, Y = {1, 2}.
const char* triangle_output = "1 0 \n2 1 2 \n1 1 \n2 0 2 \n1 2 \n2 0 1 \n";

class Pipeline : public temp_dir_test {
 protected:
  // Puts the driver's path in front of the words as argv[0]. Relative file names in the words land
  // in the test's own directory, where path() finds them again.
  proc_result run(const std::vector<std::string>& words) {
    std::vector<std::string> argv = {BICDRIVER_PATH};
    argv.insert(argv.end(), words.begin(), words.end());
    return run_proc(argv, dir, ORXNEW_DIR);
  }
};

TEST_F(Pipeline, TriangleRun) {
  file("tri.txt", triangle);
  proc_result r = run({"tri.txt", "1", "1", "1", "out.txt"});
  // The first line is the driver's echo of the miner's command, the lone 3 comes from the miner,
  // and the last line is the driver's own count.
  EXPECT_EQ(r.out, "ORXnew tri.txt 1 1 1 temp.txt\n3\n#Maximal bicliques: 3\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(read_file(path("out.txt")), triangle_output);
  // Each solution line holds the size, the items and the support: "1 0 2" is one item, vertex 0,
  // with support 2.
  EXPECT_EQ(read_file(path("temp.txt")), "1 0 2\n1 1 2\n1 2 2\n");
}

TEST_F(Pipeline, GraphThresholdsAreExchanged) {
  // K(2,5): vertices 0 and 1 joined to 2..6. Support 2 and size 5 are passed on in that order;
  // both programs use 5 for the larger side and 2 for the smaller.
  file("k25.txt", "2 3 4 5 6\n2 3 4 5 6\n0 1\n0 1\n0 1\n0 1\n0 1\n");
  // With the thresholds exchanged, X needs 2 items and Y 5 rows, so only X = {0, 1} with Y =
  // {2..6} passes. Taken as given, support 2 and size 5 would select the mirrored pair instead.
  proc_result r = run({"k25.txt", "1", "2", "5", "out.txt"});
  EXPECT_EQ(r.out, "ORXnew k25.txt 1 2 5 temp.txt\n1\n#Maximal bicliques: 1\n");
  EXPECT_EQ(r.status, 1);
  std::string out = read_file(path("out.txt"));
  // The miner may list the two items of X in either order, so both texts are accepted; Y has one
  // accepted order.
  EXPECT_TRUE(out == "2 0 1 \n5 2 3 4 5 6 \n" || out == "2 1 0 \n5 2 3 4 5 6 \n") << out;
}

TEST_F(Pipeline, TransactionRun) {
  // Rows 0 to 2. Item 2 is on all three, item 1 on rows 0 and 1, item 3 on rows 1 and 2, which
  // gives the closed sets {2}, {1, 2}, {2, 3} and {1, 2, 3}.
  file("t.txt", "1 2\n1 2 3\n2 3\n");
  proc_result r = run({"t.txt", "0", "1", "1", "out.txt"});
  EXPECT_EQ(r.out, "ORXnew t.txt 0 1 1 temp.txt\n4\n#Maximal bicliques: 4\n");
  EXPECT_EQ(r.status, 4);
  // The bicliques in the miner's order; each Y is ascending.
  std::string out = read_file(path("out.txt"));
  // Searching for each pair leaves the order of the bicliques open but fixes the order of the
  // items inside each X.
  for (const char* pair : {"1 2 \n3 0 1 2 \n", "2 1 2 \n2 0 1 \n", "2 3 2 \n2 1 2 \n",
                           "3 3 2 1 \n1 1 \n"}) {
    EXPECT_NE(out.find(pair), std::string::npos) << pair;
  }
  // Each of the four pairs is 14 bytes long, and 4 * 14 = 56.
  EXPECT_EQ(out.size(), 56u);  // nothing else
}

TEST_F(Pipeline, UsageAndThresholdsStartNothing) {
  file("tri.txt", triangle);
  const std::string threshold = "Please specify a native number for the minimum support threshold\n";
  struct word_case {
    std::vector<std::string> words;
    std::string out;
  };
  // The first case is one word short. In the last the bad word is the minimum size, and the
  // message still names the support threshold.
  const word_case cases[] = {
      {{"tri.txt", "1", "1", "1"},
       std::string("Usage\n\t") + BICDRIVER_PATH +
           "  data_filename data_type nmin_sup  nmin_size output_filename\n"},
      {{"tri.txt", "1", "0", "1", "out.txt"}, threshold},
      {{"tri.txt", "1", "2", "abc", "out.txt"}, threshold},
  };
  for (const word_case& c : cases) {
    SCOPED_TRACE(c.out);
    proc_result r = run(c.words);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, 0);
    // The miner's solutions go to temp.txt, so its absence shows that no miner got as far as
    // writing.
    EXPECT_FALSE(file_exists(path("temp.txt")));
    EXPECT_FALSE(file_exists(path("out.txt")));
  }
}

TEST_F(Pipeline, DataFileFailures) {
  // No case names this file, so a run that read it by mistake would report bicliques instead of
  // the error.
  file("temp_data.txt", triangle);
  ASSERT_EQ(system(("mkdir '" + path("adir") + "'").c_str()), 0);
  struct data_case {
    const char* name;
    std::string data;
  };
  const data_case cases[] = {{"missing data file", "none.txt"}, {"a directory", "adir"}};
  for (const data_case& c : cases) {
    SCOPED_TRACE(c.name);
    proc_result r = run({c.data, "1", "1", "1", "out.txt"});
    const std::string echo = "ORXnew " + c.data + " 1 1 1 temp.txt\n";
    const std::string last = "Error: cannot open file " + c.data + " for read\n";
    EXPECT_EQ(r.out.substr(0, echo.size()), echo);
    // Must stay fatal: with a shorter output the unsigned subtraction below would wrap and substr
    // would throw. It also keeps the echo and the last message from overlapping.
    ASSERT_GE(r.out.size(), echo.size() + last.size());
    EXPECT_EQ(r.out.substr(r.out.size() - last.size()), last);  // the miner reports first
    EXPECT_EQ(r.status, 255);
    EXPECT_FALSE(file_exists(path("out.txt")));
  }
}

TEST_F(Pipeline, DataFileNamedTemp) {
  file("temp.txt", triangle);
  proc_result r = run({"temp.txt", "1", "1", "1", "out.txt"});
  // There is no echo line, so the refusal comes before the command is announced. The miner would
  // otherwise write its solutions over its own input.
  EXPECT_EQ(r.out, "Error: data file is the solution file temp.txt\n");
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(read_file(path("temp.txt")), triangle);
  EXPECT_FALSE(file_exists(path("out.txt")));
}

TEST_F(Pipeline, OutputFileFailures) {
  file("tri.txt", triangle);
  // Both cases get through the mining step, so the miner's 3 is printed before the output file
  // fails.
  const std::string echo = "ORXnew tri.txt 1 1 1 temp.txt\n3\n";
  struct output_case {
    std::string output, after;
    int status;
  };
  // The directory "no" does not exist, so opening fails and the status is 0. /dev/full opens but
  // refuses the data, which gives 255. Neither case prints a count line.
  const output_case cases[] = {
      {"no/out.txt", "Error: cannot open file no/out.txt for write\n", 0},
      {"/dev/full", "Error: cannot write file /dev/full\n", 255},
  };
  for (const output_case& c : cases) {
    SCOPED_TRACE(c.output);
    proc_result r = run({"tri.txt", "1", "1", "1", c.output});
    EXPECT_EQ(r.out, echo + c.after);
    EXPECT_EQ(r.status, c.status);
  }
}

TEST_F(Pipeline, StaleSolutionFileIsNeverRead) {
  // Solutions of another graph, which would name vertices this one does not have.
  const std::string stale = "1 7 3\n2 8 9 4\n";
  struct stale_case {
    const char* name;
    std::string data;
    std::string out, output;
  };
  // The larger threshold, 2, bounds the support. Each triangle vertex is on two lines and passes;
  // in the second data set every number occurs once, so nothing does.
  const stale_case cases[] = {
      {"the miner writes its own", triangle,
       "ORXnew data.txt 1 2 1 temp.txt\n3\n#Maximal bicliques: 3\n", triangle_output},
      {"no frequent item: an empty solution file", "0 1\n2 3\n",
       "ORXnew data.txt 1 2 1 temp.txt\n#Maximal bicliques: 0\n", ""},
  };
  for (const stale_case& c : cases) {
    SCOPED_TRACE(c.name);
    file("data.txt", c.data);
    // Written again for each case, because the previous run has replaced it.
    file("temp.txt", stale);
    proc_result r = run({"data.txt", "1", "2", "1", "out.txt"});
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, c.output.empty() ? 0 : 3);
    EXPECT_TRUE(file_exists(path("out.txt")));
    EXPECT_EQ(read_file(path("out.txt")), c.output);
  }
}

TEST_F(Pipeline, FileNameReachesTheMinerUnchanged) {
  // Passed through a shell, this name would be split at blanks, expand *.txt, and create pwned,
  // pwned2 and x. It has no slash, so it is still a single file name.
  const std::string name = "a b 'c\" ;$(: > pwned) `: > pwned2` *.txt & | > x";
  file(name, triangle);
  // A match for *.txt with different contents, so an expanded pattern would change the echo or the
  // result.
  file("decoy.txt", "9 9\n");
  proc_result r = run({name, "1", "1", "1", "out.txt"});
  EXPECT_EQ(r.out, "ORXnew " + name + " 1 1 1 temp.txt\n3\n#Maximal bicliques: 3\n");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(read_file(path("out.txt")), triangle_output);
  EXPECT_FALSE(file_exists(path("pwned")));
  EXPECT_FALSE(file_exists(path("pwned2")));
  EXPECT_FALSE(file_exists(path("x")));
}

TEST_F(Pipeline, BenchmarkGraphsGiveTheirKnownCounts) {
  struct bench_case {
    const char* file;
    int count;
  };
  const bench_case cases[] = {{"unicode.rows", 460}, {"ucforum.rows", 16261}};
  for (const bench_case& c : cases) {
    SCOPED_TRACE(c.file);
    std::string data = std::string(SHARED_DATA_DIR) + "/" + c.file;
    // GTEST_SKIP returns from the whole test body, so a missing first file also leaves the second
    // one unchecked.
    if (!file_exists(data)) GTEST_SKIP() << data << " is not present";
    proc_result r = run({data, "0", "1", "1", "out.txt"});
    std::string tail = "#Maximal bicliques: " + std::to_string(c.count) + "\n";
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
    EXPECT_EQ(r.out.find("Error"), std::string::npos);
    // An exit status keeps only the low byte: 460 becomes 204 and 16261 becomes 133.
    EXPECT_EQ(r.status, c.count & 0xff);
  }
}

}  // namespace
