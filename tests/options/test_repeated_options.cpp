// Option words given more than once, through the real ORXnew and bicdriver: an option given
// again with another value is refused with one message naming both words (bicdriver "Error: ..."
// and status 255, ORXnew "ORX_init:..." and status 1) before any file is written; given again
// with the same value (for --sep the same byte, however it is written) the run is byte for byte
// the run with the word given once.
#include <dirent.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/proc.h"

namespace {

const std::string kOrx = ORXNEW_PATH;
const std::string kDriver = BICDRIVER_PATH;
const std::string kMinerDir = MINER_DIR;

struct outcome {
  int status = -1;
  std::string out;                           // standard output, temporary names masked
  std::map<std::string, std::string> files;  // every file of the directory afterwards
};

// Runs program (kOrx or kDriver) with the option words, then data and the usual words, in a
// fresh directory holding the data files.
outcome run(const std::string& program, const std::vector<std::string>& options,
            const std::string& data) {
  const std::string dir = make_temp_dir();
  write_file(dir + "/e.txt", "10 1\n10 2\n11 2\n11 3\n12 1\n12 2\n12 3\n");
  write_file(dir + "/n.tsv", "milk\tbread\tjam\nbread\tjam\nmilk\tjam\n");
  write_file(dir + "/n.txt", "milk bread jam\nbread jam\nmilk jam\n");
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), options.begin(), options.end());
  for (const char* w : {"0", "1", "1"}) argv.insert(argv.end(), w);
  argv.push_back(program == kOrx ? "sol.txt" : "out.txt");
  argv.insert(argv.end() - 4, data);
  const proc_result p = run_proc(argv, dir, kMinerDir);
  outcome o;
  o.status = p.signaled ? -1 : p.status;
  // The driver's echo names its temporary data file, whose name differs from run to run.
  o.out = mask_temp_names(p.out);
  EXPECT_EQ(p.err, "");
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") o.files[name] = read_file(dir + "/" + name);
    }
    closedir(d);
  }
  remove_tree(dir);
  return o;
}

struct refusal_case {
  const char* name;
  std::vector<std::string> options;
  const char* data;
  const char* driver_text;  // bicdriver's message
  const char* miner_text;   // ORXnew's message, or nullptr where ORXnew takes no such word
};

const refusal_case refusals[] = {
    {"two inputs", {"--input=edges", "--input=names"}, "e.txt",
     "Error: --input=names conflicts with --input=edges\n",
     "ORX_init:--input=names conflicts with --input=edges\n"},
    {"rows then edges", {"--input=rows", "--input=edges"}, "e.txt",
     "Error: --input=edges conflicts with --input=rows\n",
     "ORX_init:--input=edges conflicts with --input=rows\n"},
    {"two separators", {"--input=names", "--sep=tab", "--sep=comma"}, "n.tsv",
     "Error: --sep=comma conflicts with --sep=tab\n",
     "ORX_init:--sep=comma conflicts with --sep=tab\n"},
    {"a tab byte then comma", {"--input=names", "--sep=\t", "--sep=comma"}, "n.tsv",
     "Error: --sep=comma conflicts with --sep=\t\n",
     "ORX_init:--sep=comma conflicts with --sep=\t\n"},
    {"the third word conflicts", {"--sep=comma", "--input=names", "--sep=comma", "--sep=;"},
     "n.tsv", "Error: --sep=; conflicts with --sep=comma\n",
     "ORX_init:--sep=; conflicts with --sep=comma\n"},
    {"two sides", {"--transpose=yes", "--transpose=no"}, "e.txt",
     "Error: --transpose=no conflicts with --transpose=yes\n", nullptr},
    {"auto then yes", {"--transpose=auto", "--input=edges", "--transpose=yes"}, "e.txt",
     "Error: --transpose=yes conflicts with --transpose=auto\n", nullptr},
    // The first refused word gives the message: here a bad value before the conflict.
    {"bad value first", {"--input=bogus", "--input=edges"}, "e.txt",
     "Error: --input=bogus: --input takes rows, edges or names\n",
     "ORX_init:--input takes rows, edges or names: --input=bogus\n"},
    // A repeated separator is still a separator without names.
    {"same separator, no names", {"--sep=tab", "--sep=tab", "--input=rows"}, "n.tsv",
     "Error: --sep needs --input=names\n", "ORX_init:--sep needs --input=names\n"},
};

TEST(RepeatedOptions, AnotherValueIsRefused) {
  for (const refusal_case& c : refusals) {
    SCOPED_TRACE(c.name);
    const outcome d = run(kDriver, c.options, c.data);
    EXPECT_EQ(d.status, 255);
    EXPECT_EQ(d.out, c.driver_text);
    EXPECT_EQ(d.files.size(), 3u) << "a file was written";
    if (!c.miner_text) continue;
    const outcome m = run(kOrx, c.options, c.data);
    EXPECT_EQ(m.status, 1);
    EXPECT_EQ(m.out, c.miner_text);
    EXPECT_EQ(m.files.size(), 3u) << "a file was written";
  }
}

struct repeat_case {
  const char* name;
  std::vector<std::string> repeated;  // an option given more than once with one value
  std::vector<std::string> once;      // the same options given once
  const char* data;
  bool miner;  // ORXnew takes these words too
};

const repeat_case repeats[] = {
    {"edges twice", {"--input=edges", "--input=edges"}, {"--input=edges"}, "e.txt", true},
    {"edges around a side", {"--input=edges", "--transpose=yes", "--input=edges"},
     {"--input=edges", "--transpose=yes"}, "e.txt", false},
    {"the side twice", {"--transpose=auto", "--transpose=auto", "--input=edges"},
     {"--transpose=auto", "--input=edges"}, "e.txt", false},
    {"tab as word and byte", {"--input=names", "--sep=tab", "--sep=\t", "--input=names"},
     {"--input=names", "--sep=tab"}, "n.tsv", true},
    {"blank as word and byte", {"--sep= ", "--input=names", "--sep=blank"},
     {"--input=names", "--sep=blank"}, "n.txt", true},
    {"rows twice", {"--input=rows", "--input=rows", "--"}, {"--input=rows", "--"}, "e.txt",
     true},
};

TEST(RepeatedOptions, SameValueRunsAsOnce) {
  for (const repeat_case& c : repeats) {
    SCOPED_TRACE(c.name);
    for (const std::string& program : {kDriver, kOrx}) {
      if (program == kOrx && !c.miner) continue;
      SCOPED_TRACE(program);
      const outcome once = run(program, c.once, c.data);
      const outcome repeated = run(program, c.repeated, c.data);
      EXPECT_NE(once.status, 255);
      EXPECT_GT(once.files.size(), 3u);  // the run wrote its files
      EXPECT_EQ(repeated.status, once.status);
      EXPECT_EQ(repeated.out, once.out);
      EXPECT_EQ(repeated.files, once.files);
    }
  }
}

}  // namespace
