// The driver that works beside its miner (more than one thread): the passes run while the miner
// does, and the assembly reads the solution file as it grows. Against the one-thread run, which
// does everything after the miner: every byte of standard output, of the biclique file (or its
// absence) and the exit status, for fresh, existing and null outputs, with the real miner and
// with stand-ins that write their solution file in pieces (cut inside lines) and then end well,
// fail or are killed midway.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "driver_fixture.h"
#include "miner/splitmix.h"

namespace {

// What a run leaves: its status and standard output, whether the output file exists, its bytes,
// and how many files it left in its TMPDIR.
struct outcome {
  proc_result r;
  bool exists = false;
  std::string output;
  int temp_files_left = 0;
};

// The entries of the directory at path other than . and ..
int entries_in(const std::string& path) {
  DIR* d = opendir(path.c_str());
  if (!d) return -1;
  int n = 0;
  while (dirent* e = readdir(d)) {
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) n++;
  }
  closedir(d);
  return n;
}

// The first position where a and b differ (the shorter one's size when one is the other's start).
size_t first_difference(const std::string& a, const std::string& b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) i++;
  return i;
}

// How the output file stands before a run.
enum class output_kind { fresh, existing, null_device };

class Follow : public temp_dir_test {
 protected:
  void SetUp() override {
    temp_dir_test::SetUp();
    bin = path("bin");
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
    tmp = path("tmp");
    ASSERT_EQ(mkdir(tmp.c_str(), 0755), 0);
    tmpdir_env.emplace("TMPDIR", tmp.c_str());
  }
  void TearDown() override {
    tmpdir_env.reset();
    temp_dir_test::TearDown();
  }

  // Runs bicdriver with words (the output file last) on threads, the output prepared as kind;
  // miner_dir is where ORXnew is found.
  outcome run(const char* threads, std::vector<std::string> words, output_kind kind,
              const std::string& miner_dir) {
    scoped_env env("ORX_THREADS", threads);
    const std::string out = path("out.txt");
    unlink(out.c_str());
    if (kind == output_kind::existing) write_file(out, "an older result\n");
    words.push_back(kind == output_kind::null_device ? "/dev/null" : "out.txt");
    std::vector<std::string> argv = {BICDRIVER_PATH};
    argv.insert(argv.end(), words.begin(), words.end());
    outcome o;
    o.r = run_proc(argv, dir, miner_dir + ":/usr/bin:/bin");
    o.r.out = mask_temp_names(o.r.out);
    o.exists = file_exists(out);
    o.output = read_file(out);
    o.temp_files_left = entries_in(tmp);
    return o;
  }

  // The run on one thread, then on 2, 3 and 8, which must give every byte of it; returns it.
  outcome expect_same(const std::vector<std::string>& words, output_kind kind,
                      const std::string& miner_dir) {
    const outcome one = run("1", words, kind, miner_dir);
    EXPECT_EQ(one.temp_files_left, 0);
    for (const char* threads : {"2", "3", "8"}) {
      SCOPED_TRACE(std::string("ORX_THREADS=") + threads);
      const outcome many = run(threads, words, kind, miner_dir);
      EXPECT_EQ(many.r.status, one.r.status);
      EXPECT_FALSE(many.r.signaled);
      // Compared whole, not through a diff, which would not fit in memory for long texts.
      EXPECT_TRUE(many.r.out == one.r.out) << "standard outputs differ from byte "
                                           << first_difference(many.r.out, one.r.out) << ":\n"
                                           << many.r.out.substr(0, 2000) << "\n---\n"
                                           << one.r.out.substr(0, 2000);
      EXPECT_EQ(many.exists, one.exists);
      EXPECT_EQ(many.temp_files_left, 0);
      EXPECT_TRUE(many.output == one.output) << "biclique files differ, sizes "
                                             << many.output.size() << " and "
                                             << one.output.size();
    }
    return one;
  }

  // A stand-in ORXnew that reports as the real one does, writes the bytes of path("sol.txt")
  // into its solution file in pieces cut at the given offsets, a little apart, prints a line and
  // then ends as `ending` says: "E" reports its end and exits 0, "fail" exits 1 without the
  // report, "kill" kills itself after writing, "E kill" reports its end and then kills itself.
  void stand_in(const std::vector<long>& cuts, const std::string& ending) {
    std::string body =
        "ch=${ORX_DRIVER_CHANNEL%%:*}\n"
        "report() { printf \"$1\" >> /dev/fd/$ch; }\n"
        ": > \"$5\"\nreport L\n";
    long at = 0;
    const std::string sol = path("sol.txt");
    for (long cut : cuts) {
      body += "tail -c +" + std::to_string(at + 1) + " '" + sol + "' | head -c " +
              std::to_string(cut - at) + " >> \"$5\"\nsleep 0.03\n";
      at = cut;
    }
    body += "tail -c +" + std::to_string(at + 1) + " '" + sol + "' >> \"$5\"\n";
    body += "echo stand-in done\n";
    if (ending == "E" || ending == "E kill") body += "report E\n";
    if (ending == "fail") body += "exit 1\n";
    if (ending == "kill" || ending == "E kill") body += "kill -9 $$\n";
    body += "exit 0\n";
    write_script(bin, "ORXnew", body);
  }

  std::string bin, tmp;
  std::optional<scoped_env> tmpdir_env;
};

// The real miner: random files whose solution files take the threads, transactions and graphs,
// into a fresh file (written while the miner runs), the null device, and an existing file.
TEST_F(Follow, RealMinerGivesTheOneThreadBytes) {
  rng g{8128};
  struct data_case {
    bool graph;
    const char* sup;
    const char* size;
    const char* option;  // nullptr for none
  };
  const data_case cases[] = {{false, "1", "1", nullptr},
                             {true, "1", "1", nullptr},
                             {false, "2", "3", nullptr},
                             {true, "2", "1", nullptr},
                             {false, "1", "1", "--transpose=yes"},
                             {false, "3", "2", "--transpose=yes"},
                             {false, "1", "1", "--transpose=auto"},
                             {false, "1", "1", "--input=edges"},
                             {false, "2", "1", "--input=edges --transpose=yes"}};
  for (const data_case& c : cases) {
    std::string data = c.graph ? bipartite_graph(g, 3000, 14, 400)
                               : transactions(g, 3000, 16, 300);
    std::vector<std::string> words;
    const std::string options = c.option ? c.option : "";
    if (options.rfind("--input=edges", 0) == 0) {
      // The same rows as an edge list: left id 7 r + 3, right id the item.
      std::string edges;
      size_t at = 0;
      for (int r = 0; at < data.size(); r++) {
        const size_t end = data.find('\n', at);
        std::string item;
        for (size_t i = at; i <= end; i++) {
          if (data[i] >= '0' && data[i] <= '9') {
            item += data[i];
          } else if (!item.empty()) {
            edges += std::to_string(7 * r + 3) + " " + item + "\n";
            item.clear();
          }
        }
        at = end + 1;
      }
      data = edges;
      words.push_back("--input=edges");
      if (options.find("--transpose=yes") != std::string::npos) words.push_back("--transpose=yes");
    } else if (c.option) {
      words.push_back(c.option);
    }
    write_file(path("d.txt"), data);
    for (const char* w : {"d.txt", c.graph ? "1" : "0", c.sup, c.size}) words.push_back(w);
    for (output_kind kind :
         {output_kind::fresh, output_kind::null_device, output_kind::existing}) {
      SCOPED_TRACE(std::string(c.graph ? "graph " : "transactions ") + c.sup + " " + c.size +
                   (c.option ? std::string(" ") + c.option : "") + ", output " +
                   std::to_string(static_cast<int>(kind)));
      const outcome one = expect_same(words, kind, ORXNEW_DIR);
      EXPECT_NE(one.r.out.find("#Maximal bicliques: "), std::string::npos) << one.r.out;
      if (kind != output_kind::null_device) {
        EXPECT_GT(one.output.size(), size_t{100000});
      }
    }
  }
}

// Stand-ins that write a real solution file in pieces cut inside lines and numbers, then end in
// every way; the output kinds as above. A miner that fails or is killed after it opened the
// solution file leaves today's message and status, and no output: none when there was none, the
// older bytes when there were.
TEST_F(Follow, StandInsEndingEveryWayGiveTheOneThreadResult) {
  rng g{31337};
  write_file(path("d.txt"), transactions(g, 2000, 14, 250));
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{}, std::vector<std::string>{"--transpose=yes"}}) {
    std::vector<std::string> words = options;
    for (const char* w : {"d.txt", "0", "1", "1"}) words.push_back(w);
    // What the real miner's run gives, which a stand-in that ends well must give too; its
    // solution file is what the stand-ins write.
    const outcome real = run("1", words, output_kind::fresh, ORXNEW_DIR);
    ASSERT_GT(real.output.size(), size_t{100000});
    ASSERT_EQ(rename(path("temp.txt").c_str(), path("sol.txt").c_str()), 0);
    const std::string first_line = real.r.out.substr(0, real.r.out.find('\n') + 1);
    const std::string count_line = real.r.out.substr(real.r.out.find("#Maximal"));
    const std::string echo = first_line + "stand-in done\n";
    const long size = static_cast<long>(read_file(path("sol.txt")).size());
    ASSERT_GT(size, 100000);
    const std::vector<long> cuts = {1, 7, size / 3, size / 3 + 1, size / 2 + 5, size - 2};
    struct ending_case {
      const char* ending;
      std::string out;  // standard output, when it is known in full
      int status;
    };
    const ending_case endings[] = {
        {"E", "", -1},
        {"fail", echo + "Error: ORXnew failed\n", 255},
        {"kill", echo + "Error: ORXnew ended by signal 9\n", 255},
        {"E kill", echo + "Error: ORXnew ended by signal 9\n", 255},
    };
    for (const ending_case& e : endings) {
      stand_in(cuts, e.ending);
      for (output_kind kind :
           {output_kind::fresh, output_kind::null_device, output_kind::existing}) {
        SCOPED_TRACE(std::string(options.empty() ? "" : "transposed, ") + "ending \"" +
                     e.ending + "\", output " + std::to_string(static_cast<int>(kind)));
        const outcome one = expect_same(words, kind, bin);
        if (e.status < 0) {
          EXPECT_EQ(one.r.out, echo + count_line);
          EXPECT_EQ(one.r.status, real.r.status);
          if (kind != output_kind::null_device) {
            EXPECT_TRUE(one.output == real.output);
          }
          continue;
        }
        EXPECT_EQ(one.r.out, e.out);
        EXPECT_EQ(one.r.status, e.status);
        EXPECT_EQ(one.exists, kind == output_kind::existing);
        if (kind == output_kind::existing) {
          EXPECT_EQ(one.output, "an older result\n");
        }
      }
    }
  }
}

// Messages made while the miner runs come after everything it prints, in the one-thread order:
// a solution file whose every support is wrong (more message text than is held before the driver
// waits for its miner), and a data file the driver's passes refuse.
TEST_F(Follow, MessagesComeAfterTheMinerInTheOneThreadOrder) {
  rng g{2718};
  write_file(path("d.txt"), transactions(g, 6000, 12, 200));
  proc_result made = run_proc({std::string(ORXNEW_DIR) + "/ORXnew", "d.txt", "0", "1", "1",
                               "right.txt"},
                              dir);
  ASSERT_EQ(made.err, "");
  // Every support one too high: each solution is written with its message.
  proc_result wrong = run_proc(
      {"/bin/sh", "-c", "awk '{ $NF = $NF + 1; print }' right.txt > sol.txt"}, dir);
  ASSERT_EQ(wrong.status, 0);
  const long size = static_cast<long>(read_file(path("sol.txt")).size());
  stand_in({size / 4, size / 2 + 3}, "E");
  for (output_kind kind : {output_kind::fresh, output_kind::null_device}) {
    SCOPED_TRACE("output " + std::to_string(static_cast<int>(kind)));
    const outcome one = expect_same({"d.txt", "0", "1", "1"}, kind, bin);
    const std::string head = "ORXnew d.txt 0 1 1 temp.txt\nstand-in done\nError: ";
    EXPECT_EQ(one.r.out.rfind(head, 0), 0u) << one.r.out.substr(0, 200);
    EXPECT_NE(one.r.out.find("\n#Maximal bicliques: "), std::string::npos);
    EXPECT_GT(one.r.out.size(), size_t{1} << 20);
  }
  // A number out of range: the passes fail beside the miner, and say so after it.
  write_file(path("d.txt"), "0 1\n1 99999999999\n");
  write_file(path("sol.txt"), "1 0 2\n");
  stand_in({3}, "E");
  for (output_kind kind : {output_kind::fresh, output_kind::existing}) {
    const outcome one = expect_same({"d.txt", "0", "1", "1"}, kind, bin);
    EXPECT_EQ(one.r.out, "ORXnew d.txt 0 1 1 temp.txt\nstand-in done\n"
                         "Error: number out of range in file d.txt\n");
    EXPECT_EQ(one.r.status, 255);
    EXPECT_EQ(one.exists, kind == output_kind::existing);
  }
}

}  // namespace
