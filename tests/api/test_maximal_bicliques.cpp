// maximal_bicliques against the real bicdriver, byte for byte through the rendering of its
// output file, and against a brute force of maximal bicliques: the benchmark files, random
// transactions and graphs, edge lists and names files, for both data types and every side.
// Then the ways a call ends early: a visitor that says stop or throws, a stop flag, errors.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "api_helpers.h"
#include "bicliques/bicliques.hpp"
#include "common/proc.h"
#include "readers/formats.h"

namespace {

using namespace api_test;
using bicliques::Dataset;
using bicliques::Format;
using bicliques::Options;
using bicliques::Side;

// Pairs a side of the API with the bicdriver word that asks for the same orientation, so that both
// programs get the same request from one table entry.
struct side_word {
  Side side;
  const char* option;
};
// The order matters: the benchmark test picks entries by index, taking sides[0] and sides[2] for
// Items and Auto. The other tests walk the whole table.
const side_word sides[] = {{Side::Items, "--transpose=no"},
                           {Side::Rows, "--transpose=yes"},
                           {Side::Auto, "--transpose=auto"}};

// Sets threads to 1, so calls made directly with these options run on one thread. A test that
// wants more overwrites threads afterwards, as expect_as_bicdriver does for 1, 3 and 8.
Options options_of(int64_t min_support, int64_t min_size, Side side, bool graph) {
  Options o;
  o.min_support = min_support;
  o.min_size = min_size;
  o.side = side;
  o.graph = graph;
  o.threads = 1;
  return o;
}

// Gives each test a temporary directory of its own. Inputs and outputs have fixed names inside it,
// so rounds of one test reuse the same paths and a later round replaces the input of an earlier
// one.
class MaximalBicliques : public ::testing::Test {
 protected:
  void SetUp() override { dir = make_temp_dir(); }
  void TearDown() override { remove_tree(dir); }
  // Returns the full path, which goes to bicliques::read and to bicdriver alike, so both read the
  // very same bytes.
  std::string file(const std::string& name, const std::string& bytes) {
    write_file(dir + "/" + name, bytes);
    return dir + "/" + name;
  }
  // The API's bicliques of the file at path (read in format) rendered, against bicdriver's
  // output file for the same words; also the count against the bicliques visited.
  void expect_as_bicdriver(const std::string& path, Format format, char sep, int64_t sup,
                           int64_t size, const side_word& s, bool graph,
                           std::vector<std::string> words) {
    const Dataset d = bicliques::read(path, format, sep);
    // In graph mode bicdriver gets no side word, while the API still receives s.side below. Every
    // side is thus held to one and the same expected output. words is a by-value copy, so the word
    // added here does not pile up in the caller's list from one side to the next.
    if (!graph) words.push_back(s.option);
    // Run once, before the thread loop: the single result serves all three thread counts, so the
    // order of the bicliques may not depend on the number of threads.
    const std::string want = bicdriver_output(dir, words, path, graph ? 1 : 0, sup, size);
    char shown = sep;
    // Rendering names needs the separator really in force, and sep is 0 when the reader was left
    // to detect it. Detection is then repeated here on the same bytes, asked for with -1. The cast
    // to unsigned char keeps a separator byte above 127 from turning negative and being mistaken
    // for that -1. For rows and edges, shown stays as passed.
    if (format == Format::Names) {
      const std::string bytes = read_file(path);
      shown = static_cast<char>(INPUT_names_sep(bytes.data(), bytes.size(),
                                                sep ? static_cast<unsigned char>(sep) : -1));
    }
    for (const int threads : {1, 3, 8}) {
      SCOPED_TRACE("threads " + std::to_string(threads));
      Options o = options_of(sup, size, s.side, graph);
      o.threads = threads;
      const mined m = maximal(d, o);
      // The returned count must equal the number of visits, which the comparison of rendered text
      // alone would not show.
      EXPECT_EQ(m.count, static_cast<int64_t>(m.bicliques.size()));
      EXPECT_EQ(render(d, m.bicliques, shown), want);
    }
  }
  std::string dir;
};

TEST_F(MaximalBicliques, BenchmarkFilesAsBicdriver) {
  for (const char* name : {"unicode.rows", "ucforum.rows", "movielens.rows"}) {
    const std::string path = std::string(SHARED_DATA_DIR) + "/" + name;
    // Checked file by file, so one absent file leaves the others tested instead of skipping the
    // whole test.
    if (!file_exists(path)) {
      std::printf("skipped: %s is absent\n", path.c_str());
      continue;
    }
    // t serves as both the support and the size threshold, giving the runs 1 1 and 2 2.
    for (int t : {1, 2}) {
      for (const side_word& s : {sides[0], sides[2]}) {
        SCOPED_TRACE(std::string(name) + " at " + std::to_string(t) + " " + s.option);
        expect_as_bicdriver(path, Format::Rows, 0, t, t, s, false, {});
      }
    }
  }
}

TEST_F(MaximalBicliques, RandomTransactionsAsBruteForceAndBicdriver) {
  // The seed is fixed, so a failing round comes back on the next run. Rows and thresholds draw
  // from the same generator in turn, so an added or removed draw changes the data of all later
  // rounds.
  std::mt19937 rng(20240611);
  for (int round = 0; round < 60; round++) {
    // The two shapes overlap at times: round 2 has repeats only, round 4 is sparse only, round 14
    // is both.
    const bool repeats = round % 3 == 2, sparse = round % 5 == 4;
    const auto rows = random_transactions(rng, repeats, sparse);
    const std::string path = file("data.txt", rows_text(rows));
    // The remainder is 0 to 2, so each threshold lies between 1 and 3.
    const int sup = 1 + static_cast<int>(rng() % 3), size = 1 + static_cast<int>(rng() % 3);
    for (const side_word& s : sides) {
      SCOPED_TRACE("round " + std::to_string(round) + " " + s.option + " at " +
                   std::to_string(sup) + " " + std::to_string(size) + ":\n" + rows_text(rows));
      expect_as_bicdriver(path, Format::Rows, 0, sup, size, s, false, {});
      // Rounds with repeats are held against bicdriver alone; the brute force comparison below
      // covers the other rounds.
      if (repeats) continue;
      const mined m = maximal(bicliques::read(path), options_of(sup, size, s.side, false));
      // Compared in normalized form, since the brute force result has no visiting order to match.
      // The order itself is covered by the byte comparison above.
      EXPECT_EQ(normalized(m.bicliques), brute_transactions(rows, sup, size));
    }
  }
}

TEST_F(MaximalBicliques, RandomGraphsAsBruteForceAndBicdriver) {
  std::mt19937 rng(7);
  for (int round = 0; round < 60; round++) {
    const auto lines = random_graph(rng);
    const std::string path = file("graph.txt", rows_text(lines));
    const int sup = 1 + static_cast<int>(rng() % 3), size = 1 + static_cast<int>(rng() % 3);
    // A graph is its own transpose: the side changes nothing.
    for (const side_word& s : sides) {
      SCOPED_TRACE("round " + std::to_string(round) + " " + s.option + " at " +
                   std::to_string(sup) + " " + std::to_string(size) + ":\n" + rows_text(lines));
      expect_as_bicdriver(path, Format::Rows, 0, sup, size, s, true, {});
      const mined m = maximal(bicliques::read(path), options_of(sup, size, s.side, true));
      EXPECT_EQ(normalized(m.bicliques), brute_graph(lines, sup, size));
      // Random graphs must raise no notes at all; WarningsAsNotes covers a graph that does.
      EXPECT_TRUE(m.notes.empty());
    }
  }
}

TEST_F(MaximalBicliques, RandomEdgeListsAsBicdriver) {
  std::mt19937 rng(11);
  for (int round = 0; round < 40; round++) {
    const std::string text = random_edges(rng);
    const std::string path = file("edges.txt", text);
    const int sup = 1 + static_cast<int>(rng() % 3), size = 1 + static_cast<int>(rng() % 3);
    for (const side_word& s : sides) {
      SCOPED_TRACE("round " + std::to_string(round) + " " + s.option + ":\n" + text);
      // There is no brute force for edge lists: bicdriver, told the input format by its own word,
      // is the only reference.
      expect_as_bicdriver(path, Format::Edges, 0, sup, size, s, false, {"--input=edges"});
    }
  }
}

TEST_F(MaximalBicliques, RandomNamesFilesAsBicdriver) {
  std::mt19937 rng(13);
  for (int round = 0; round < 40; round++) {
    // Together with the parity test below, this fixes which separators are named: rounds 1 and 3
    // name tab and semicolon, rounds 0 and 2 leave comma and space to detection, and so on every
    // four rounds.
    const char sep = ",\t ;"[round % 4];
    const std::string text = random_names(rng, sep);
    const std::string path = file("names.txt", text);
    // Every other round names its separator, the others leave it to detection.
    const char given = round % 2 ? sep : 0;
    std::vector<std::string> words{"--input=names"};
    // Without this word bicdriver detects the separator too, so both programs are always given the
    // same amount of information.
    if (given) words.push_back(std::string("--sep=") + given);
    const int sup = 1 + static_cast<int>(rng() % 3), size = 1 + static_cast<int>(rng() % 3);
    for (const side_word& s : sides) {
      SCOPED_TRACE("round " + std::to_string(round) + " " + s.option + ":\n" + text);
      expect_as_bicdriver(path, Format::Names, given, sup, size, s, false, words);
    }
  }
}

// An asymmetric graph: bicdriver prints its warnings and writes the bicliques anyway; the API
// hands the same texts to the note visitor and visits the same bicliques.
TEST_F(MaximalBicliques, WarningsAsNotes) {
  // Line n lists the neighbours of vertex n, counted from 0. Vertex 2 lists 1 but 1 does not list
  // 2, and vertex 3 lists 0, 1 and 2 while none of them lists 3.
  const std::string path = file("graph.txt", "1 2\n0\n0 1\n2 0 1\n");
  const Dataset d = bicliques::read(path);
  const mined m = maximal(d, options_of(1, 1, Side::Items, true));
  write_file(dir + "/out.txt", "");
  const proc_result r = run_proc({BICDRIVER_PATH, path, "1", "1", "1", "out.txt"}, dir, ORXNEW_DIR);
  std::vector<std::string> warnings;
  for (size_t from = 0; from < r.out.size();) {
    const size_t to = r.out.find('\n', from);
    const std::string line = r.out.substr(from, to - from);
    // Only lines that begin with the prefix count as warnings; other output is passed over. The
    // prefix stays in the text, so the notes must carry it as well.
    if (line.rfind("Error: ", 0) == 0) warnings.push_back(line);
    from = to + 1;
  }
  // Without this check, two empty lists would pass the comparison below.
  EXPECT_FALSE(warnings.empty());
  EXPECT_EQ(m.notes, warnings);
  EXPECT_EQ(render(d, m.bicliques, 0), read_file(dir + "/out.txt"));
}

// Rows with several bicliques at 1 1.
const char* const kBaskets = "1 2 4\n0 2 4 5\n1 2 3 4\n0 1 2 4 5\n2 3\n";

TEST_F(MaximalBicliques, VisitorThatStopsEndsTheCall) {
  const Dataset d = bicliques::read(file("data.txt", kBaskets));
  const mined all = maximal(d, options_of(1, 1, Side::Items, false));
  // With at least five bicliques, stops at 1 and 2 come before the natural end, and the third
  // value of k is a stop at the very last visit.
  ASSERT_GE(all.bicliques.size(), 5u);
  for (size_t k : {size_t{1}, size_t{2}, all.bicliques.size()}) {
    SCOPED_TRACE("stop at visit " + std::to_string(k));
    std::vector<biclique> seen;
    const int64_t count = bicliques::maximal_bicliques(
        d, options_of(1, 1, Side::Items, false),
        [&](const int32_t* x, size_t nx, const int32_t* y, size_t ny) {
          seen.push_back(biclique{{x, x + nx}, {y, y + ny}});
          // The visit is recorded before the answer, so visit k is the one that returns false and
          // it still counts. For k = 2 the sizes are 1 and 2: true, then false, and the call
          // returns 2.
          return seen.size() < k;
        });
    EXPECT_EQ(count, static_cast<int64_t>(k));
    // The visits before the stop must be the first k of the full run, in the same order.
    EXPECT_EQ(seen, std::vector<biclique>(all.bicliques.begin(), all.bicliques.begin() + k));
  }
}

// Each bad argument is an Error with its message; the call after it works as ever.
TEST_F(MaximalBicliques, ErrorsThenASuccessfulCall) {
  const Dataset good = bicliques::read(file("data.txt", kBaskets));
  const std::string want = bicdriver_output(dir, {}, dir + "/data.txt", 0, 1, 1);
  Dataset bad_offsets = good;
  // The five rows hold 3, 4, 4, 5 and 2 items, so the offsets are 0 3 7 11 16 18. Making the last
  // one 17 breaks only the rule about the end.
  bad_offsets.offsets.back()--;
  Dataset decreasing = good;
  // Turns 0 3 7 into 0 8 7: start and end stay right and only the order is broken.
  decreasing.offsets[1] = decreasing.offsets[2] + 1;
  Dataset negative = good;
  negative.items[0] = -1;
  Dataset largest = good;
  // The largest int32_t value, so it fits the item type and must still be refused.
  largest.items[0] = 2147483647;
  // Each case holds its own copy of the data and options. A size of -1 expects the message that
  // speaks of the support threshold, the same text as for support 0.
  struct error_case {
    const char* name;
    Dataset data;
    Options options;
    const char* message;
  };
  Options negative_threads = options_of(1, 1, Side::Items, false);
  negative_threads.threads = -1;
  const char* const out_of_range = "TRSACT_file_count:number out of range (dataset)";
  const char* const bad_offsets_text =
      "Dataset: offsets must start at 0, never decrease and end at the number of items";
  // The texts are those closed_itemsets gives for the same options and rows.
  const error_case cases[] = {
      {"support 0", good, options_of(0, 1, Side::Items, false),
       "Please specify a native number for the minimum support threshold"},
      {"size -1", good, options_of(1, -1, Side::Items, false),
       "Please specify a native number for the minimum support threshold"},
      {"threads -1", good, negative_threads, "ORX_init:ORX_THREADS is not a positive number -1"},
      {"offsets short of the items", bad_offsets, options_of(1, 1, Side::Items, false),
       bad_offsets_text},
      {"offsets that decrease", decreasing, options_of(1, 1, Side::Items, false),
       bad_offsets_text},
      {"a negative item", negative, options_of(1, 1, Side::Rows, false), out_of_range},
      {"item 2147483647 in transactions", largest, options_of(1, 1, Side::Auto, false),
       out_of_range},
      {"item 2147483647 in a graph", largest, options_of(1, 1, Side::Items, true), out_of_range},
  };
  for (const error_case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      maximal(c.data, c.options);
      // Reached only when the call returned normally. It records the failure without throwing, so
      // the remaining checks of the case still run.
      ADD_FAILURE() << "no error";
    } catch (const bicliques::Error& e) {
      EXPECT_EQ(e.what(), std::string(c.message));
    }
    try {
      bicliques::closed_itemsets(c.data, c.options,
                                 [](const int32_t*, size_t, int64_t) { return true; });
      ADD_FAILURE() << "no error from closed_itemsets";
    } catch (const bicliques::Error& e) {
      EXPECT_EQ(e.what(), std::string(c.message));
    }
    // Comes after both failed calls of the case, so state left behind by either of them would show
    // here.
    const mined m = maximal(good, options_of(1, 1, Side::Items, false));
    EXPECT_EQ(render(good, m.bicliques, 0), want);
  }
}

// A visitor's exception ends the call as an Error with it nested, as closed_itemsets ends;
// an Error passes as it is; nothing of the call stays behind.
TEST_F(MaximalBicliques, VisitorThatThrows) {
  const Dataset d = bicliques::read(file("data.txt", kBaskets));
  const std::string want = bicdriver_output(dir, {}, dir + "/data.txt", 0, 1, 1);
  for (int threads : {1, 3}) {
    for (bool library_error : {false, true}) {
      SCOPED_TRACE("threads " + std::to_string(threads) + (library_error ? " Error" : ""));
      Options o = options_of(1, 1, Side::Items, false);
      o.threads = threads;
      int visits = 0;
      try {
        bicliques::maximal_bicliques(d, o, [&](const int32_t*, size_t, const int32_t*, size_t) {
          // The first visit goes on and the second throws. The count of exactly 2 checked below
          // then shows that no visit follows the exception, on three threads as on one.
          if (++visits < 2) return true;
          if (library_error) throw bicliques::Error("mine");
          throw std::logic_error("boom");
        });
        ADD_FAILURE() << "no error";
      } catch (const bicliques::Error& e) {
        EXPECT_EQ(e.what(), std::string(library_error ? "mine" : "visitor failed: boom"));
        bool nested = false;
        try {
          // Throws only if e carries a nested exception. For the visitor's own Error it does
          // nothing and nested stays false; for the logic_error it throws the original, whose text
          // is checked.
          std::rethrow_if_nested(e);
        } catch (const std::logic_error& inner) {
          nested = std::string(inner.what()) == "boom";
        }
        EXPECT_EQ(nested, !library_error);
      }
      EXPECT_EQ(visits, 2);
      // Uses the same Dataset and options as the call that failed, including its thread count.
      EXPECT_EQ(render(d, maximal(d, o).bicliques, 0), want);
    }
  }
}

// stop set from another thread ends the call soon with the number visited so far; a call from
// inside a visitor is refused; the next call is whole.
TEST_F(MaximalBicliques, StopAndCallsFromVisitors) {
  const Dataset d = all_subsets();
  Options o = options_of(1, 1, Side::Items, false);
  expect_stop_from_another_thread(d, o);
  // Cleared so that no stop condition carries over into the check of calls from a visitor.
  o.stop = nullptr;
  expect_call_from_visitor_refused(d, o);
}

}  // namespace
