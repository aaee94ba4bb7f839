// closed_itemsets on Datasets read from edge lists and names files, against the real ORXnew run
// with --input=edges and --input=names on the same files: the visited itemsets, rendered as
// solution lines (right ids as numbers, names in the form the miner writes them), equal its
// solution file byte for byte, on one thread and on several.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "api_helpers.h"
#include "bicliques/bicliques.hpp"
#include "common/proc.h"
#include "readers/formats.h"

namespace {

using bicliques::Dataset;
using bicliques::Format;

// The solution lines of the itemsets closed_itemsets visits: item numbers, or the names they
// stand for in the miner's output form for the file's separator sep.
std::string solution_lines(const Dataset& d, int64_t sup, int64_t size, int threads, char sep) {
  bicliques::Options o;
  o.min_support = sup;
  o.min_size = size;
  o.threads = threads;
  std::string out;
  const int64_t count = bicliques::closed_itemsets(
      d, o, [&](const int32_t* items, size_t n, int64_t support) {
        out += std::to_string(n);
        for (size_t k = 0; k < n; k++) {
          out += ' ';
          if (d.item_names.empty()) {
            out += std::to_string(items[k]);
          } else {
            const std::string& name = d.item_names[static_cast<size_t>(items[k])];
            INPUT_put_name(&out, name.data(), name.size(), sep);
          }
        }
        out += ' ' + std::to_string(support) + '\n';
        return true;
      });
  EXPECT_GE(count, 0);
  return out;
}

class ClosedItemsetsFormats : public ::testing::Test {
 protected:
  void SetUp() override { dir = make_temp_dir(); }
  void TearDown() override { remove_tree(dir); }
  // ORXnew's solution file for the file at path read with the option words.
  std::string orxnew(const std::vector<std::string>& words, const std::string& path, int64_t sup,
                     int64_t size) {
    std::vector<std::string> argv{std::string(ORXNEW_DIR) + "/ORXnew"};
    argv.insert(argv.end(), words.begin(), words.end());
    argv.insert(argv.end(), {"--", path, "0", std::to_string(sup), std::to_string(size),
                             dir + "/sol.txt"});
    const proc_result r = run_proc(argv, dir);
    EXPECT_FALSE(r.signaled);
    EXPECT_EQ(r.err, "");
    return read_file(dir + "/sol.txt");
  }
  void expect_as_orxnew(const std::string& text, Format format, char given, char shown,
                        const std::vector<std::string>& words) {
    write_file(dir + "/data.txt", text);
    const Dataset d = bicliques::read(dir + "/data.txt", format, given);
    for (const auto& t : {std::pair<int64_t, int64_t>{1, 1}, {2, 1}, {2, 2}}) {
      const std::string want = orxnew(words, dir + "/data.txt", t.first, t.second);
      for (const int threads : {1, 3, 8}) {
        SCOPED_TRACE("thresholds " + std::to_string(t.first) + " " + std::to_string(t.second) +
                     ", threads " + std::to_string(threads) + ":\n" + text);
        EXPECT_EQ(solution_lines(d, t.first, t.second, threads, shown), want);
      }
    }
  }
  std::string dir;
};

TEST_F(ClosedItemsetsFormats, RandomEdgeListsAsOrxnew) {
  std::mt19937 rng(17);
  for (int round = 0; round < 30; round++) {
    SCOPED_TRACE("round " + std::to_string(round));
    expect_as_orxnew(api_test::random_edges(rng), Format::Edges, 0, 0, {"--input=edges"});
  }
}

TEST_F(ClosedItemsetsFormats, RandomNamesFilesAsOrxnew) {
  std::mt19937 rng(19);
  for (int round = 0; round < 30; round++) {
    SCOPED_TRACE("round " + std::to_string(round));
    const char sep = ",\t ;"[round % 4];
    const std::string text = api_test::random_names(rng, sep);
    // Every other round names its separator, the others leave it to detection.
    const char given = round % 2 ? sep : 0;
    std::vector<std::string> words{"--input=names"};
    if (given) words.push_back(std::string("--sep=") + given);
    const int shown = INPUT_names_sep(text.data(), text.size(),
                                      given ? static_cast<unsigned char>(given) : -1);
    expect_as_orxnew(text, Format::Names, given, static_cast<char>(shown), words);
  }
}

}  // namespace
