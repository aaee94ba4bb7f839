// ORXnew --help and --version through the real binary: the exact texts and status 0 when either
// word stands alone, and today's usage line, messages and statuses for every other command line.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/proc.h"

namespace {

// The path comes from the build as a macro. It is held as a std::string so that it can both start
// an argument vector and be joined into a shell command.
const std::string kOrx = ORXNEW_PATH;
const char* const kUsage = "ORX: input-filename ntype min_sup min_size [output-filename]\n";

// Adjacent literals join into one string that is compared byte for byte with standard output, so a
// change in the program's help text, even in its spacing, has to be repeated here.
const char* const kHelp =
    "Usage: ORXnew input-filename ntype min_sup min_size [output-filename]\n"
    "       ORXnew [--input=rows|edges|names] [--sep=blank|tab|comma|C] [--]\n"
    "              input-filename ntype min_sup min_size [output-filename]\n"
    "       ORXnew --help | --version\n"
    "\n"
    "Finds every closed itemset of a transaction file whose support (the number of\n"
    "lines holding all of its items) is at least min_sup and whose size is at least\n"
    "min_size, writes them to output-filename and prints how many there are.\n"
    "\n"
    "  input-filename   lines of non-negative decimal numbers: each line is a\n"
    "                   transaction, its numbers are its items\n"
    "  ntype            0: transactions; 1: a symmetric graph (line v lists the\n"
    "                   neighbours of vertex v): the larger minimum bounds the\n"
    "                   support, and an itemset is kept only when its size does\n"
    "                   not exceed its support\n"
    "  min_sup          minimum support\n"
    "  min_size         minimum number of items\n"
    "  output-filename  solution file, created or truncated; one line per itemset:\n"
    "                   its size, its items, its support; without it only the\n"
    "                   count is printed\n"
    "\n"
    "Options, before the usual words; read only when more than five words follow\n"
    "the program name (with four words, end the options with --):\n"
    "  --input=rows|edges|names  rows (the default): as above; edges: lines\n"
    "                            \"left right\" of ids (further fields ignored,\n"
    "                            '%' or '#' starts a comment), transaction r is\n"
    "                            the right ids of the r-th smallest left id;\n"
    "                            names: one transaction of names per line,\n"
    "                            solutions written with the names (ntype 0)\n"
    "  --sep=blank|tab|comma|C   names: the separator (default: a tab, else a\n"
    "                            comma, else a blank, as the first line shows)\n"
    "\n"
    "Environment:\n"
    "  ORX_THREADS   thread count, a positive decimal number (default: the CPUs\n"
    "                the process may run on; 1 runs the one-thread path)\n"
    "  ORX_PROGRESS  1 shows a status line on standard error even when it is not\n"
    "                a terminal (by default one is shown when it is a terminal);\n"
    "                0 never shows it\n"
    "\n"
    "Exit status: the number of itemsets found (its low byte); 0 when no item is\n"
    "frequent; 1 after a wrong number of words or any failure, with a message on\n"
    "standard output.\n"
    "\n"
    "Example:\n"
    "  ORXnew examples/baskets.dat 0 2 2 sol.txt\n"
    "  ORXnew --input=names examples/baskets.csv 0 2 1 sol.txt\n";

// Each test gets its own temporary directory, which is handed to every run. Relative words such as
// d.txt name files in it, so solution files disappear with it in TearDown.
class MinerHelp : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir();
    // A fatal failure here keeps the test body from running, so no test builds file paths on an
    // empty directory name.
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override { remove_tree(dir_); }
  proc_result run(const std::vector<std::string>& words) {
    std::vector<std::string> argv = {kOrx};
    argv.insert(argv.end(), words.begin(), words.end());
    return run_proc(argv, dir_);
  }
  std::string dir_;
};

TEST_F(MinerHelp, HelpAndVersionAloneAnswerWithStatusZero) {
  struct answer_case {
    const char* word;
    std::string out;
  };
  // The version line is built from the same macro that VersionIsThreeNumbers checks, so a new
  // version number needs no edit here.
  const answer_case cases[] = {
      {"--help", kHelp},
      {"--version", std::string("ORXnew ") + BICLIQUES_VERSION + "\n"},
  };
  for (const answer_case& c : cases) {
    SCOPED_TRACE(c.word);
    proc_result r = run({c.word});
    EXPECT_FALSE(r.signaled);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

// Three decimal numbers joined by dots, each at least one digit.
TEST_F(MinerHelp, VersionIsThreeNumbers) {
  const std::string v = BICLIQUES_VERSION;
  // numbers starts at 1 because a dot only opens a further number; digits counts those of the
  // current number. "1.20.3" ends with numbers 3 and digits 1. "1..3" fails at its second dot,
  // where digits is 0.
  int numbers = 1, digits = 0;
  bool ok = !v.empty();
  for (char ch : v) {
    if (ch >= '0' && ch <= '9') {
      digits++;
    } else if (ch == '.' && digits > 0) {
      numbers++;
      digits = 0;
    } else {
      ok = false;
    }
  }
  // The last number has no dot after it to check it, so digits is tested here: "1.2." reaches
  // numbers 3 but leaves digits at 0.
  EXPECT_TRUE(ok && numbers == 3 && digits > 0) << v;
}

// The words are recognised only alone: any other word or word count is what it was before.
TEST_F(MinerHelp, OtherCommandLinesAreUnchanged) {
  // With both minimums at 1 this data has two closed itemsets: {0, 1} on two lines and {2} on one.
  // {0} and {1} are not closed, as each occurs only with the other.
  write_file(dir_ + "/d.txt", "0 1\n0 1\n2\n");
  struct words_case {
    const char* name;
    std::vector<std::string> words;
    std::string out;
    int status;
  };
  // With four or five words, --help and --version are plain file names. The last row is the one
  // that succeeds, and its status 2 is the number of itemsets, not an error.
  const words_case cases[] = {
      {"a short form", {"-h"}, kUsage, 1},
      {"another case", {"--HELP"}, kUsage, 1},
      {"a longer word", {"--versions"}, kUsage, 1},
      {"with a value", {"--help=1"}, kUsage, 1},
      {"a bare word", {"help"}, kUsage, 1},
      {"two words", {"--help", "--version"}, kUsage, 1},
      {"after another word", {"d.txt", "--help"}, kUsage, 1},
      {"six words", {"--help", "0", "1", "1", "s.txt", "x"}, kUsage, 1},
      {"as the data file name", {"--help", "0", "1", "1"},
       "TRSACT_file_count:file open error --help\n", 1},
      {"as the solution file name", {"d.txt", "0", "1", "1", "--version"}, "2\n", 2},
  };
  for (const words_case& c : cases) {
    SCOPED_TRACE(c.name);
    proc_result r = run(c.words);
    EXPECT_FALSE(r.signaled);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, c.status);
  }
  // Written by the last row: size, items, support. "2 1 0 2" is the itemset of 1 and 0 with
  // support 2, and "1 2 1" is item 2 alone with support 1.
  EXPECT_EQ(read_file(dir_ + "/--version"), "2 1 0 2\n1 2 1\n");
}

// Writes to /dev/full fail for lack of space. Output this short may sit in a buffer until it is
// flushed, so the program has to notice a failure that late and still exit with 1.
TEST_F(MinerHelp, FullStandardOutputIsAFailure) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  for (const char* word : {"--help", "--version"}) {
    SCOPED_TRACE(word);
    // A shell is needed for the redirection, and its status is that of the command it ran. The
    // quotes keep a path with blanks in one word.
    int st = system(("'" + kOrx + "' " + word + " > /dev/full").c_str());
    // WEXITSTATUS has a meaning only after a normal exit, so this check must come first and stop
    // the test.
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 1);
  }
}

}  // namespace
