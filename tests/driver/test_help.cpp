// bicdriver --help and --version through the real binary, with a stand-in miner that records
// whether it was started: the exact texts and status 0 when either word stands alone, and
// today's usage lines, messages and statuses for every other command line.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "driver_fixture.h"

namespace {

// Compared byte for byte with the driver's standard output, so a change to the help text, even in
// its blanks or line breaks, has to be made here as well.
const char* const kHelp =
    "Usage: bicdriver [--transpose=no|yes|auto] [--input=rows|edges|names]\n"
    "                 [--sep=blank|tab|comma|C] [--] data_filename data_type\n"
    "                 nmin_sup nmin_size output_filename\n"
    "       bicdriver --help | --version\n"
    "\n"
    "Writes every maximal biclique (X, Y) of a data file with at least nmin_sup\n"
    "rows in Y and nmin_size items in X. It runs the miner ORXnew, found on PATH,\n"
    "which leaves the closed itemsets X in temp.txt in the current directory, adds\n"
    "to each X the rows Y holding all of it, and prints the count.\n"
    "\n"
    "  data_filename    lines of non-negative decimal numbers\n"
    "  data_type        0: transactions (line r is row r, its numbers are its\n"
    "                   items); any other value: a symmetric graph (line v lists\n"
    "                   the neighbours of vertex v), where the larger minimum\n"
    "                   bounds the support and the smaller the size\n"
    "  nmin_sup         minimum support: least number of rows in Y (at least 1)\n"
    "  nmin_size        minimum size: least number of items in X (at least 1)\n"
    "  output_filename  two lines per biclique: the size of X and its members,\n"
    "                   then the size of Y and its members\n"
    "\n"
    "Options, before the five words:\n"
    "  --transpose=no|yes|auto  data type 0: which side the miner enumerates;\n"
    "                           no (the default): the items; yes: the rows;\n"
    "                           auto chooses the cheaper side from the data\n"
    "  --input=rows|edges|names data type 0: how the data file is read; rows (the\n"
    "                           default): as above; edges: lines \"left right\"\n"
    "                           of ids (further fields ignored, '%' or '#'\n"
    "                           starts a comment), X and Y written as the\n"
    "                           file's ids; names: one row of names per line,\n"
    "                           X written as the names\n"
    "  --sep=blank|tab|comma|C  names: the separator (default: a tab, else a\n"
    "                           comma, else a blank, as the first line shows)\n"
    "  --                       ends the options\n"
    "\n"
    "Environment (read by bicdriver; ORXnew inherits it):\n"
    "  ORX_THREADS   thread count, a positive decimal number (default: the CPUs\n"
    "                the process may run on; 1 runs the one-thread path)\n"
    "  ORX_PROGRESS  1 shows a status line on standard error even when it is not\n"
    "                a terminal (by default one is shown when it is a terminal);\n"
    "                0 never shows it\n"
    "\n"
    "Exit status: the number of bicliques written (its low byte); 0 after a usage\n"
    "or threshold message or when temp.txt or the output file cannot be opened;\n"
    "255 when the data file cannot be read or holds a number out of range, a write\n"
    "fails, the miner is killed by a signal, memory runs out, an option word is\n"
    "unknown or ORX_THREADS is not a positive number. Messages go to standard\n"
    "output, the status line to standard error.\n"
    "\n"
    "Example:\n"
    "  bicdriver examples/graph.txt 1 2 2 bicliques.txt\n"
    "  bicdriver --input=edges --transpose=auto examples/edges.txt 0 1 1 out.txt\n"
    "  bicdriver --input=names --sep=comma examples/baskets.csv 0 2 1 out.txt\n";

// Keeps the miner and the run in separate directories: bin is handed to run_proc as the place to
// find ORXnew, and work is the current directory where the data, the mark and the results lie.
// Tests can therefore tell from the files in work alone whether a miner was started.
class DriverHelp : public temp_dir_test {
 protected:
  void SetUp() override {
    temp_dir_test::SetUp();
    bin = path("bin");
    work = path("work");
    // A fatal failure here makes gtest skip the test body, so no test runs without its
    // directories. The script written next gets the solution file's name as its fifth argument,
    // temp.txt in the driver's echo.
    ASSERT_EQ(system(("mkdir '" + bin + "' '" + work + "'").c_str()), 0);
    // The stand-in miner leaves a mark and the triangle's three solutions.
    write_script(bin, "ORXnew", ": > ran\nprintf '1 0 2\\n1 1 2\\n1 2 2\\n' > \"$5\"\n");
    write_file(work + "/g.txt", "1 2\n0 2\n0 1\n");
  }
  // Works like a normal start of the driver, except that the script in bin takes the place of the
  // real ORXnew.
  proc_result run(const std::vector<std::string>& words) {
    std::vector<std::string> argv = {BICDRIVER_PATH};
    argv.insert(argv.end(), words.begin(), words.end());
    return run_proc(argv, work, bin);
  }
  // The script creates "ran" under a relative name, so it appears in the directory the driver was
  // started in. The mark is never removed, so it answers for all runs of one test together.
  bool miner_ran() { return file_exists(work + "/ran"); }
  std::string bin, work;
};

TEST_F(DriverHelp, HelpAndVersionAloneAnswerWithStatusZero) {
  struct answer_case {
    const char* word;
    std::string out;
  };
  // The version text is built from the same macro that names the release, so a new version number
  // needs no edit here.
  const answer_case cases[] = {
      {"--help", kHelp},
      {"--version", std::string("bicdriver ") + BICLIQUES_VERSION + "\n"},
  };
  for (const answer_case& c : cases) {
    SCOPED_TRACE(c.word);
    proc_result r = run({c.word});
    EXPECT_FALSE(r.signaled);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    // The mark shows a started miner even if it failed before writing solutions; the check of
    // temp.txt below covers a file made by the driver itself.
    EXPECT_FALSE(miner_ran());
    EXPECT_FALSE(file_exists(work + "/temp.txt"));
  }
}

// The words are recognised only alone: any other word or word count is what it was before.
TEST_F(DriverHelp, OtherCommandLinesAreUnchanged) {
  // The program name in the usage text is the path the driver was started with, here
  // BICDRIVER_PATH, and the two double blanks are part of the expected text.
  const std::string usage = std::string("Usage\n\t") + BICDRIVER_PATH +
                            "  data_filename data_type nmin_sup  nmin_size output_filename\n";
  struct words_case {
    const char* name;
    std::vector<std::string> words;
  };
  // The first five cases are single words that come close to a recognised one; the others hold a
  // recognised word among others. None has exactly five words, since that count is a real run, as
  // the next test shows.
  const words_case cases[] = {
      {"a short form", {"-h"}},
      {"another case", {"--HELP"}},
      {"a longer word", {"--versions"}},
      {"with a value", {"--help=1"}},
      {"a bare word", {"help"}},
      {"two words", {"--help", "--version"}},
      {"after another word", {"g.txt", "--help"}},
      {"four words", {"--help", "1", "1", "1"}},
      {"six words", {"g.txt", "1", "1", "1", "o.txt", "--help"}},
  };
  for (const words_case& c : cases) {
    SCOPED_TRACE(c.name);
    proc_result r = run(c.words);
    EXPECT_EQ(r.out, usage);
    EXPECT_EQ(r.err, "");
    // Even words that look like options end with the usage status 0 here, not with the 255 that
    // the help text gives for an unknown option word.
    EXPECT_EQ(r.status, 0);
    // Checked after each case, so the first command line that starts the miner is reported under
    // its own name; later cases would then fail too, as the mark stays.
    EXPECT_FALSE(miner_ran());
  }
}

TEST_F(DriverHelp, VersionAsTheOutputFileNameIsAFileName) {
  // Five words make a full command line, so the last one is taken by its position as the output
  // file's name and is not looked up as an option.
  proc_result r = run({"g.txt", "1", "1", "1", "--version"});
  // Unlike a run with the real miner, there is no line with a lone 3, because the script writes
  // only to its files and prints nothing.
  EXPECT_EQ(r.out, "ORXnew g.txt 1 1 1 temp.txt\n#Maximal bicliques: 3\n");
  EXPECT_EQ(r.status, 3);
  EXPECT_TRUE(miner_ran());
  // The X sets come from the script's three solutions and the Y sets from g.txt: for X = {0}, the
  // lines holding 0 are 1 and 2, which gives "1 0 " and "2 1 2 ".
  EXPECT_EQ(read_file(work + "/--version"), "1 0 \n2 1 2 \n1 1 \n2 0 2 \n1 2 \n2 0 1 \n");
}

TEST_F(DriverHelp, FullStandardOutputIsAFailedWrite) {
  // The device is not present on every platform, and without it the shell's redirection would not
  // test a failing write.
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  for (const char* word : {"--help", "--version"}) {
    SCOPED_TRACE(word);
    // Goes through the shell for the redirection, since run_proc captures standard output itself.
    // The single quotes keep a driver path with blanks in one piece.
    int st = system((std::string("'") + BICDRIVER_PATH + "' " + word + " > /dev/full").c_str());
    // system returns a wait status, not an exit code, and WEXITSTATUS has a meaning only when the
    // process ended normally, so this has to be checked first.
    ASSERT_TRUE(WIFEXITED(st));
    // Both words otherwise end with 0, so 255 shows that the driver noticed the lost text.
    // --version prints just one short line, so the failure must be noticed for small outputs too.
    EXPECT_EQ(WEXITSTATUS(st), 255);
  }
}

}  // namespace
