// The real bicdriver with the real ORXnew under ORX_THREADS: every byte of the biclique file,
// of temp.txt and of standard output, and the exit status, are the same for 1, 2, 3 and 8
// threads, on tiny random files and on wide ones whose solution files take the threaded
// assembly; also for a full disk and a run short of memory. A value of ORX_THREADS that is not
// a positive number is refused before anything is started or written.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "driver_fixture.h"
#include "miner/splitmix.h"

namespace {

struct pipeline_run {
  proc_result r;
  std::string output;    // the biclique file
  std::string solution;  // temp.txt
};

class ThreadsPipeline : public temp_dir_test {
 protected:
  pipeline_run run(const char* threads, const std::vector<std::string>& words) {
    scoped_env env("ORX_THREADS", threads);
    std::vector<std::string> argv = {BICDRIVER_PATH};
    argv.insert(argv.end(), words.begin(), words.end());
    pipeline_run p;
    p.r = run_proc(argv, dir, ORXNEW_DIR);
    p.output = words.size() == 5 && words[4] != "/dev/full" ? read_file(path(words[4])) : "";
    p.solution = read_file(path("temp.txt"));
    return p;
  }
  // Runs words with 1, 2, 3 and 8 threads and expects every byte the same; returns the first.
  pipeline_run expect_same_for_all(const std::vector<std::string>& words) {
    const pipeline_run one = run("1", words);
    for (const char* threads : {"2", "3", "8"}) {
      SCOPED_TRACE(std::string("ORX_THREADS=") + threads);
      const pipeline_run many = run(threads, words);
      EXPECT_EQ(many.r.status, one.r.status);
      EXPECT_EQ(many.r.out, one.r.out);
      EXPECT_TRUE(many.output == one.output) << "biclique files differ, sizes "
                                             << many.output.size() << " and " << one.output.size();
      EXPECT_TRUE(many.solution == one.solution) << "solution files differ";
    }
    return one;
  }
};

TEST_F(ThreadsPipeline, EveryThreadCountGivesTheSameBytes) {
  rng g{424242};
  size_t threaded = 0;  // runs whose solution file is large enough for the threads
  for (int run_no = 0; run_no < 40; run_no++) {
    const bool graph = g.chance(50);
    const bool wide = run_no % 8 == 0;
    std::string data;
    if (graph) {
      data = wide ? bipartite_graph(g, 3500, 14, 400) : bipartite_graph(g, g.between(1, 12), 5, 8);
    } else {
      data = wide ? transactions(g, 3000, 16, 300) : transactions(g, g.between(1, 20), 6, 10);
    }
    write_file(path("data.txt"), data);
    const std::string sup = std::to_string(wide ? 1 : g.between(1, 3));
    const std::string size = std::to_string(wide ? 1 : g.between(1, 3));
    SCOPED_TRACE("run " + std::to_string(run_no) + (graph ? ", graph " : ", transactions ") +
                 sup + " " + size + (wide ? ", wide" : ", data:\n" + data));
    const pipeline_run one = expect_same_for_all({"data.txt", graph ? "1" : "0", sup, size, "out.txt"});
    EXPECT_NE(one.r.out.find("#Maximal bicliques: "), std::string::npos) << one.r.out;
    if (one.solution.size() >= (1u << 19)) threaded++;
    if (HasFailure()) return;
  }
  EXPECT_GE(threaded, 3u);
}

TEST_F(ThreadsPipeline, FullDiskGivesTheOneThreadMessageAndStatus) {
  rng g{99};
  write_file(path("data.txt"), transactions(g, 3000, 16, 300));
  const pipeline_run one = expect_same_for_all({"data.txt", "0", "1", "1", "/dev/full"});
  EXPECT_EQ(one.r.status, 255);
  EXPECT_NE(one.r.out.find("Error: cannot write file /dev/full\n"), std::string::npos) << one.r.out;
  EXPECT_EQ(one.r.out.find("#Maximal"), std::string::npos) << one.r.out;
}

// Not under the sanitizers, which reserve more address space than any such limit.
#if !defined(DRIVER_SANITIZED) && !defined(DRIVER_TSAN)
// A star whose one biclique needs most of the memory the limit leaves: with too little, every
// thread count ends with the one-thread message and status; with enough, with its result. The
// solution file is padded with blanks so that the threads take it.
TEST_F(ThreadsPipeline, ShortOfMemoryGivesTheOneThreadResult) {
  const int leaves = 1000000;
  std::string data;
  for (int v = 1; v <= leaves; v++) data += std::to_string(v) + (v < leaves ? " " : "\n");
  for (int v = 1; v <= leaves; v++) data += "0\n";
  write_file(path("star.txt"), data);
  const std::string bin = path("bin");
  ASSERT_EQ(system(("mkdir '" + bin + "'").c_str()), 0);
  write_script(bin, "ORXnew",
               "printf '1 0 1000000\\n' > \"$5\"; head -c 600000 /dev/zero | tr '\\0' ' ' >> \"$5\"\n");
  struct limit_case {
    long kb;
    const char* out;
    int status;
  };
  const limit_case cases[] = {
      {30000, "ORXnew star.txt 1 1 1 temp.txt\nError: out of memory\n", 255},
      {200000, "ORXnew star.txt 1 1 1 temp.txt\n#Maximal bicliques: 1\n", 1},
  };
  for (const limit_case& c : cases) {
    for (const char* threads : {"1", "2", "8"}) {
      SCOPED_TRACE(std::to_string(c.kb) + " kB, ORX_THREADS=" + threads);
      scoped_env env("ORX_THREADS", threads);
      proc_result r = run_proc({"/bin/sh", "-c",
                                "ulimit -v " + std::to_string(c.kb) + " && exec \"$0\" \"$@\"",
                                BICDRIVER_PATH, "star.txt", "1", "1", "1", "o.txt"},
                               dir, bin);
      EXPECT_EQ(r.out, c.out);
      EXPECT_EQ(r.status, c.status);
    }
  }
}
#endif

TEST_F(ThreadsPipeline, BadThreadCountIsRefusedBeforeAnythingStarts) {
  const std::string bin = path("bin");
  ASSERT_EQ(system(("mkdir '" + bin + "'").c_str()), 0);
  write_script(bin, "ORXnew", ": > ran; : > \"$5\"\n");
  write_file(path("g.txt"), "1 2\n0 2\n0 1\n");
  const std::string message = "Error: ORX_THREADS must be a positive number\n";
  for (const char* value : {"0", "", "-1", "+2", " 3", "3 ", "1.5", "abc", "0x10", "000"}) {
    SCOPED_TRACE(std::string("ORX_THREADS=\"") + value + "\"");
    scoped_env env("ORX_THREADS", value);
    proc_result r = run_proc({BICDRIVER_PATH, "g.txt", "1", "1", "1", "o.txt"}, dir, bin);
    EXPECT_EQ(r.out, message);
    EXPECT_EQ(r.status, 255);
    EXPECT_FALSE(file_exists(path("ran")));
    EXPECT_FALSE(file_exists(path("temp.txt")));
    EXPECT_FALSE(file_exists(path("o.txt")));
  }
  // The usage and threshold checks come first, with their own messages and status.
  scoped_env env("ORX_THREADS", "x");
  proc_result usage = run_proc({BICDRIVER_PATH, "g.txt"}, dir, bin);
  EXPECT_EQ(usage.out.rfind("Usage\n", 0), 0u) << usage.out;
  EXPECT_EQ(usage.status, 0);
  proc_result threshold = run_proc({BICDRIVER_PATH, "g.txt", "1", "0", "1", "o.txt"}, dir, bin);
  EXPECT_EQ(threshold.out, "Please specify a native number for the minimum support threshold\n");
  EXPECT_EQ(threshold.status, 0);
  // A good value runs as usual.
  scoped_env good("ORX_THREADS", "4");
  proc_result ok = run_proc({BICDRIVER_PATH, "g.txt", "1", "1", "1", "o.txt"}, dir, bin);
  EXPECT_EQ(ok.out, "ORXnew g.txt 1 1 1 temp.txt\n#Maximal bicliques: 0\n");
  EXPECT_TRUE(file_exists(path("ran")));
}

}  // namespace
