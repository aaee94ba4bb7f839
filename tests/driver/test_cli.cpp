// The real bicdriver, run as a process in a temporary directory with stand-in miners: small
// shell scripts named ORXnew that record their arguments, print, write a solution file, fail or
// kill themselves. Checks the exact standard output, files and exit status.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "driver_fixture.h"

namespace {

// Runs the bicdriver binary as a whole and compares what it prints, the files it leaves and its
// exit status. A test puts a script named ORXnew in a bin directory and data in a work directory,
// starts the driver there through run_proc, and then reads back what both programs left behind.
// The script gets the name temp.txt as its fifth argument and can write canned solutions to it, so
// results do not depend on a real miner. Tests of refusals use a script that only creates the file
// ran, whose absence shows that the miner was not started.
const char* triangle = "1 2\n0 2\n0 1\n";
const char* triangle_solutions = "1 0 2\n1 1 2\n1 2 2\n";
const char* triangle_output = "1 0 \n2 1 2 \n1 1 \n2 0 2 \n1 2 \n2 0 1 \n";

class DriverCli : public temp_dir_test {
 protected:
  void SetUp() override {
    temp_dir_test::SetUp();
    bin = path("bin");
    ASSERT_EQ(system(("mkdir '" + bin + "' '" + path("work") + "'").c_str()), 0);
    work = path("work");
  }
  // A stand-in miner: records its arguments one per line in args.txt, then runs body.
  void miner(const std::string& body) {
    // args.txt lands in the work directory, where the driver was started. One argument per line
    // tells a name with spaces from two arguments.
    write_script(bin, "ORXnew", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > args.txt\n" + body);
  }
  // Runs bicdriver in the work directory with the stand-in miners on PATH.
  proc_result run(const std::vector<std::string>& words, const std::string& path_env = "") {
    std::vector<std::string> argv = {BICDRIVER_PATH};
    argv.insert(argv.end(), words.begin(), words.end());
    // By default PATH holds bin alone, so script bodies must make do with shell builtins such as
    // printf, echo and kill.
    return run_proc(argv, work, path_env.empty() ? bin : path_env);
  }
  std::string in_work(const std::string& name) const { return work + "/" + name; }
  std::string bin, work;
};

TEST_F(DriverCli, UsageAndThresholds) {
  miner(": > ran\n");
  write_file(in_work("g.txt"), triangle);
  const std::string usage = std::string("Usage\n\t") + BICDRIVER_PATH +
                            "  data_filename data_type nmin_sup  nmin_size output_filename\n";
  const std::string threshold = "Please specify a native number for the minimum support threshold\n";
  struct word_case {
    const char* name;
    std::vector<std::string> words;
    std::string out;
  };
  // Exactly five words are accepted, and support and size must both be at least 1. Each refusal
  // exits with 0, the same status as a run that found nothing, so the text tells them apart.
  const word_case cases[] = {
      {"no words", {}, usage},
      {"four words", {"g.txt", "1", "1", "1"}, usage},
      {"six words", {"g.txt", "1", "1", "1", "o.txt", "x"}, usage},
      {"support 0", {"g.txt", "1", "0", "1", "o.txt"}, threshold},
      {"support -3", {"g.txt", "1", "-3", "1", "o.txt"}, threshold},
      {"support abc", {"g.txt", "1", "abc", "1", "o.txt"}, threshold},
      {"size 0", {"g.txt", "1", "1", "0", "o.txt"}, threshold},
      {"size below the int range", {"g.txt", "1", "1", "-99999999999", "o.txt"}, threshold},
  };
  for (const word_case& c : cases) {
    SCOPED_TRACE(c.name);
    proc_result r = run(c.words);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(file_exists(in_work("ran")));
    EXPECT_FALSE(file_exists(in_work("o.txt")));
  }
}

TEST_F(DriverCli, ArgumentsReachTheMinerAsConverted) {
  miner("printf '" + std::string(triangle_solutions) + "' > \"$5\"\n");
  write_file(in_work("g.txt"), triangle);
  struct echo_case {
    const char* name;
    std::vector<std::string> words;  // type, support, size
    std::string converted;           // as echoed and passed on
  };
  // 007 becomes 7, x becomes 0 and 99999999999 becomes INT_MAX, 2147483647. The converted values,
  // not the words as typed, are echoed and passed on.
  const echo_case cases[] = {
      {"leading zeros and plus", {"007", "+1", "01"}, "7 1 1"},
      {"graph with support 2 and size 1 keeps their order", {"1", "2", "1"}, "1 2 1"},
      {"a word that is no number is type 0", {"x", "1", "1"}, "0 1 1"},
      {"type -1 and 2 pass unchanged", {"-1", "1", "1"}, "-1 1 1"},
      {"numbers clamped to the int range", {"2", "1", "99999999999"}, "2 1 2147483647"},
  };
  for (const echo_case& c : cases) {
    SCOPED_TRACE(c.name);
    proc_result r = run({"g.txt", c.words[0], c.words[1], c.words[2], "o.txt"});
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), "ORXnew g.txt " + c.converted + " temp.txt\n");
    std::string args = "g.txt\n" + c.converted + "\ntemp.txt\n";
    // Turns "7 1 1" into one value per line to match args.txt; the file names here hold no spaces
    // that this could change.
    for (char& ch : args) if (ch == ' ') ch = '\n';
    EXPECT_EQ(read_file(in_work("args.txt")), args);
  }
}

// Driver and miner write to the same pipe, so the echo has to leave the driver before the miner
// starts, or MINER would come first. The exit status 3 is the number of bicliques.
TEST_F(DriverCli, EchoComesBeforeTheMinersOutput) {
  miner("echo MINER\nprintf '" + std::string(triangle_solutions) + "' > \"$5\"\n");
  write_file(in_work("g.txt"), triangle);
  proc_result r = run({"g.txt", "1", "1", "1", "o.txt"});
  EXPECT_EQ(r.out, "ORXnew g.txt 1 1 1 temp.txt\nMINER\n#Maximal bicliques: 3\n");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(read_file(in_work("o.txt")), triangle_output);
}

TEST_F(DriverCli, MinerThatDoesNotDeliver) {
  write_file(in_work("g.txt"), triangle);
  const std::string echo = "ORXnew g.txt 1 1 1 temp.txt\n";
  const std::string no_solutions = echo + "Error: cannot open file temp.txt for read\n";
  struct miner_case {
    const char* name;
    std::string body;       // empty: no miner on PATH at all
    std::string out;
    int status;
  };
  // A miner that is missing, fails or cannot be executed ends in a missing temp.txt and status 0.
  // Death by a signal gives 255, and the solutions written up to then are not used.
  const miner_case cases[] = {
      {"no miner on PATH", "", no_solutions, 0},
      {"a miner that fails", "exit 1\n", no_solutions, 0},
      {"a miner that cannot be executed", "NOEXEC", no_solutions, 0},
      {"a miner that ends without a file after a stale one was left", "exit 0\n", no_solutions, 0},
      {"a miner that kills itself", "printf '1 0 2\\n1 1' > \"$5\"\nkill -KILL $$\n",
       echo + "Error: ORXnew ended by signal 9\n", 255},
      {"a miner that crashes", "printf '1 0 2\\n' > \"$5\"\nkill -SEGV $$\n",
       echo + "Error: ORXnew ended by signal 11\n", 255},
  };
  for (const miner_case& c : cases) {
    SCOPED_TRACE(c.name);
    // If the driver did not remove this file before starting the miner, the first four cases would
    // report three bicliques from it.
    write_file(in_work("temp.txt"), triangle_solutions);  // stale, from another run
    std::string path_env = bin;
    if (c.body.empty()) {
      path_env = path("empty");
      ASSERT_EQ(system(("mkdir -p '" + path_env + "'").c_str()), 0);
    } else if (c.body == "NOEXEC") {
      miner("exit 0\n");
      // Without an execute bit the script cannot be started; the next call of miner sets the mode
      // to 0755 again.
      chmod((bin + "/ORXnew").c_str(), 0644);
    } else {
      miner(c.body);
    }
    proc_result r = run({"g.txt", "1", "1", "1", "o.txt"}, path_env);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, c.status);
    EXPECT_FALSE(file_exists(in_work("o.txt")));
  }
}

TEST_F(DriverCli, SolutionFileIsNeverDataOrOutput) {
  miner(": > ran\n");
  ASSERT_EQ(system(("cd '" + work + "' && ln -s temp.txt link.txt").c_str()), 0);
  const std::string data_refused = "Error: data file is the solution file temp.txt\n";
  const std::string output_refused = "Error: output file is the solution file temp.txt\n";
  struct refuse_case {
    const char* name;
    std::string data, output, out;
  };
  const refuse_case cases[] = {
      {"data file named temp.txt", "temp.txt", "o.txt", data_refused},
      {"data file reached through ./", "./temp.txt", "o.txt", data_refused},
      {"data file reached through a link", "link.txt", "o.txt", data_refused},
      {"output file named temp.txt", "g.txt", "temp.txt", output_refused},
      {"output file as an absolute path", "g.txt", work + "/temp.txt", output_refused},
      {"output file reached through a link", "g.txt", "link.txt", output_refused},
  };
  for (const refuse_case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(in_work("g.txt"), triangle);
    write_file(in_work("temp.txt"), triangle);
    proc_result r = run({c.data, "1", "1", "1", c.output});
    // No echo line is expected, because the check comes before the miner is announced.
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, 255);
    // The check must also come before the stale temp.txt is removed, or data kept under that name
    // would be lost.
    EXPECT_EQ(read_file(in_work("temp.txt")), triangle);
    EXPECT_FALSE(file_exists(in_work("ran")));
    EXPECT_FALSE(file_exists(in_work("o.txt")));
  }
}

TEST_F(DriverCli, OutputFileIsNeverTheDataFile) {
  miner(": > ran\n");
  ASSERT_EQ(system(("cd '" + work + "' && ln -s g.txt data-link.txt").c_str()), 0);
  // Three ways to name one file: comparing the words alone would catch only the first.
  const char* names[] = {"g.txt", "./g.txt", "data-link.txt"};
  for (const char* output : names) {
    SCOPED_TRACE(output);
    write_file(in_work("g.txt"), triangle);
    proc_result r = run({"g.txt", "1", "1", "1", output});
    EXPECT_EQ(r.out, "Error: output file is the data file g.txt\n");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(read_file(in_work("g.txt")), triangle);
    EXPECT_FALSE(file_exists(in_work("ran")));
  }
}

// With no temp.txt on disk there is no existing file to compare the output with, so the name
// itself has to be recognised.
TEST_F(DriverCli, OutputNamedTempBeforeItExists) {
  miner(": > ran\n");
  write_file(in_work("g.txt"), triangle);
  proc_result r = run({"g.txt", "1", "1", "1", "temp.txt"});
  EXPECT_EQ(r.out, "Error: output file is the solution file temp.txt\n");
  EXPECT_EQ(r.status, 255);
  EXPECT_FALSE(file_exists(in_work("ran")));
}

TEST_F(DriverCli, StaleSolutionFileThatCannotBeRemoved) {
  miner(": > ran\n");
  write_file(in_work("g.txt"), triangle);
  // A directory that is not empty cannot be removed by unlink or rmdir, so temp.txt stays in the
  // way.
  ASSERT_EQ(system(("mkdir -p '" + in_work("temp.txt/inner") + "'").c_str()), 0);
  proc_result r = run({"g.txt", "1", "1", "1", "o.txt"});
  EXPECT_EQ(r.out, "Error: cannot remove file temp.txt\n");
  EXPECT_EQ(r.status, 255);
  EXPECT_FALSE(file_exists(in_work("ran")));
}

TEST_F(DriverCli, DataAndOutputFileFailures) {
  miner("printf '" + std::string(triangle_solutions) + "' > \"$5\"\n");
  write_file(in_work("g.txt"), triangle);
  ASSERT_EQ(system(("mkdir '" + in_work("adir") + "'").c_str()), 0);
  struct file_case {
    const char* name;
    std::string data, output, after_echo;
    int status;
    bool output_exists;
  };
  // The echo comes first in all six cases, so even a missing data file is reported only after it.
  // Bad data and a failed write end with 255; an output file that cannot be opened ends with 0.
  const file_case cases[] = {
      {"missing data file", "none.txt", "o.txt",
       "Error: cannot open file none.txt for read\n", 255, false},
      {"a directory as the data file", "adir", "o.txt",
       "Error: cannot open file adir for read\n", 255, false},
      {"output in a missing directory", "g.txt", "no/o.txt",
       "Error: cannot open file no/o.txt for write\n", 0, false},
      {"a directory as the output file", "g.txt", "adir",
       "Error: cannot open file adir for write\n", 0, false},
      {"full disk", "g.txt", "/dev/full", "Error: cannot write file /dev/full\n", 255, false},
      {"number out of range", "big.txt", "o.txt",
       "Error: number out of range in file big.txt\n", 255, false},
  };
  // 4294967296 is 2 to the power of 32, which would wrap to a valid 0 in 32 bits, so the range
  // check must come before any narrowing.
  write_file(in_work("big.txt"), "1 2\n0 4294967296\n");
  for (const file_case& c : cases) {
    SCOPED_TRACE(c.name);
    proc_result r = run({c.data, "1", "1", "1", c.output});
    EXPECT_EQ(r.out, "ORXnew " + c.data + " 1 1 1 temp.txt\n" + c.after_echo);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(file_exists(in_work("o.txt")), c.output_exists);
  }
}

// Runs the driver with its memory limited to limit_kb: an address-space limit in the normal
// build; under the sanitizers, which reserve far more address space than that, a limit on each
// single allocation, with failed allocations returned to the driver instead of ending it.
proc_result run_limited(const std::string& cwd, const std::string& path_env, long limit_kb,
                        const std::vector<std::string>& words) {
#ifdef DRIVER_SANITIZED
  std::string options = "allocator_may_return_null=1:max_allocation_size_mb=" +
                        std::to_string(limit_kb / 1024);
  const char* old = getenv("ASAN_OPTIONS");
  // The value is copied because setenv may invalidate the pointer from getenv. run_proc hands on
  // the environment of this process, so the variable is set before that call and put back after
  // it.
  std::string saved = old ? old : "";
  setenv("ASAN_OPTIONS", options.c_str(), 1);
  std::vector<std::string> argv = {BICDRIVER_PATH};
  argv.insert(argv.end(), words.begin(), words.end());
  proc_result r = run_proc(argv, cwd, path_env);
  if (old) {
    setenv("ASAN_OPTIONS", saved.c_str(), 1);
  } else {
    unsetenv("ASAN_OPTIONS");
  }
  return r;
#else
  // The shell sets the limit in KiB and exec then replaces it with the driver, so the limit
  // carries over and the exit status is the driver's own. The path becomes $0 and the words become
  // $@, which keeps each argument whole.
  std::vector<std::string> argv = {"/bin/sh", "-c",
                                   "ulimit -v " + std::to_string(limit_kb) + " && exec \"$0\" \"$@\"",
                                   BICDRIVER_PATH};
  argv.insert(argv.end(), words.begin(), words.end());
  return run_proc(argv, cwd, path_env);
#endif
}

TEST_F(DriverCli, OutOfMemoryIsReported) {
  // The miner writes no solutions, yet the expected error is about memory, as the data passes must
  // fail before temp.txt is needed.
  miner("exit 0\n");
  // Two million numbers justify a per-item array of six million entries, and the item 5999999
  // makes the passes build it: its counts, lists and list pointers take about 100 MB in all, far
  // beyond the limit. (A lone large item no longer needs such an array.)
  std::string data;
  for (int i = 0; i < 2000000; i++) data += "0\n";
  write_file(in_work("t.txt"), data + "5999999\n");
  proc_result r = run_limited(work, bin, 40000, {"t.txt", "0", "1", "1", "o.txt"});
  EXPECT_EQ(r.out, "ORXnew t.txt 0 1 1 temp.txt\nError: out of memory\n");
  EXPECT_EQ(r.status, 255);
}

TEST_F(DriverCli, OneVertexOfHugeDegree) {
  // A star: vertex 0 joined to 1..100000. The cache must not be sized by both dimensions at once.
  const int leaves = 100000;
  std::string data = "", expected = "1 0 \n" + std::to_string(leaves) + " ";
  for (int v = 1; v <= leaves; v++) {
    data += std::to_string(v) + (v < leaves ? " " : "\n");
    expected += std::to_string(v) + " ";
  }
  expected += "\n";
  for (int v = 1; v <= leaves; v++) data += "0\n";
  write_file(in_work("star.txt"), data);
  // Item 0 with support 100000 is the whole star as one biclique, hence the status 1.
  miner("printf '1 0 100000\\n' > \"$5\"\n");
  // 300000 KiB is about 293 MiB. The longest line and the longest list both have 100000 entries,
  // so a cache of one times the other would need 10000000000 entries.
  proc_result r = run_limited(work, bin, 300000, {"star.txt", "1", "1", "1", "o.txt"});
  EXPECT_EQ(r.out, "ORXnew star.txt 1 1 1 temp.txt\n#Maximal bicliques: 1\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(in_work("o.txt")), expected);
}

TEST_F(DriverCli, FileNameIsNeverCommandSyntax) {
  miner("printf '" + std::string(triangle_solutions) + "' > \"$5\"\n");
  // Quotes, a semicolon, substitutions, a wildcard, a pipe and redirections in one valid file
  // name. If a shell parsed it, files named pwned, pwned2 or x could appear.
  const std::string name = "a b 'c\" ;$(: > pwned) `: > pwned2` *.txt & | > x";
  write_file(in_work(name), triangle);
  // Gives *.txt something to match if the name were expanded.
  write_file(in_work("decoy.txt"), "");
  proc_result r = run({name, "1", "1", "1", "o.txt"});
  EXPECT_EQ(r.out, "ORXnew " + name + " 1 1 1 temp.txt\n#Maximal bicliques: 3\n");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(read_file(in_work("args.txt")), name + "\n1\n1\n1\ntemp.txt\n");
  EXPECT_EQ(read_file(in_work("o.txt")), triangle_output);
  EXPECT_FALSE(file_exists(in_work("pwned")));
  EXPECT_FALSE(file_exists(in_work("pwned2")));
  EXPECT_FALSE(file_exists(in_work("x")));
}

}  // namespace
