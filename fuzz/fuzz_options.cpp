// Fuzz target: the option words of both programs (bicdriver's parse_options, ORXnew's
// INPUT_scan_options) and their --help and --version, in-process, on arbitrary word lists.
// Input: byte 0 says how many usual words (0 to 7) follow the option words; the other bytes are
// the option words, split at NUL bytes (a word of argv holds none). Checks, on the driver:
//   - five words or fewer after the program name parse, first 1, every value its default;
//   - a parse leaves first in 1 .. argc, the words before it all option words ('-' and more),
//     a "--" among them only as the last;
//   - the verdict and the values follow from the words one by one: each option word parsed
//     alone (a --sep word beside --input=names) gives its value; the list parses exactly when
//     every word parses alone, the words of one option agree, and --sep comes with
//     --input=names; the values are then those of the words, defaults for options not given;
// on the miner, against the driver: without a --transpose word the same verdict, first index,
// input mode and separator; with one a refusal; a refused word (and, for a conflict, the earlier
// word of the same option with another value) points into argv; the scan changes no state;
// and each help reply is given exactly for the lone word --help or --version.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bicdriver/help.h"
#include "bicdriver/pipeline.h"
#include "fuzz_util.h"
#include "ORXnew/help.h"
#include "readers/input.h"

namespace {

struct driver_parse {
  bool ok = false;
  int first = 0;
  transpose_mode mode = transpose_mode::no;
  input_options in{input_mode::rows, -1};
};

// argv of the words behind a program name; the strings stay owned by words.
std::vector<char*> argv_of(std::vector<std::string>& words) {
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  return argv;
}

driver_parse parse_driver(std::vector<std::string> words) {
  std::vector<char*> argv = argv_of(words);
  driver_parse p;
  p.ok = parse_options(static_cast<int>(words.size()), argv.data(), p.first, p.mode, p.in);
  return p;
}

bool is_option_word(const std::string& w) { return w.size() > 1 && w[0] == '-'; }
bool starts(const std::string& w, const char* prefix) { return w.compare(0, strlen(prefix), prefix) == 0; }

enum kind { k_input, k_sep, k_transpose, k_other };
kind kind_of(const std::string& w) {
  if (starts(w, "--input=")) return k_input;
  if (starts(w, "--sep=")) return k_sep;
  if (starts(w, "--transpose=")) return k_transpose;
  return k_other;
}

// The one value word gives when it is the only option (a --sep word beside --input=names), or
// -1 when it is refused alone.
int value_alone(const std::string& w) {
  std::vector<std::string> words{"bicdriver"};
  if (kind_of(w) == k_sep) words.push_back("--input=names");
  words.insert(words.end(), {w, "--", "d", "0", "1", "1", "o"});
  const driver_parse p = parse_driver(words);
  if (!p.ok) return -1;
  switch (kind_of(w)) {
    case k_input: return static_cast<int>(p.in.mode);
    case k_sep: return p.in.sep;
    case k_transpose: return static_cast<int>(p.mode);
    case k_other: break;
  }
  return -2;  // an unknown word parsed: reported by the caller
}

std::string describe(const std::vector<std::string>& words) {
  std::string d = "words:";
  for (const std::string& w : words) d += " " + fuzz_quote(w);
  return d;
}

// The option words at the front of words (after the program name), up to and with a "--".
size_t option_prefix(const std::vector<std::string>& words) {
  size_t n = 1;
  while (n < words.size() && is_option_word(words[n])) {
    if (words[n++] == "--") break;
  }
  return n;
}

void check_driver(const std::vector<std::string>& words, const driver_parse& p) {
  const std::string where = describe(words);
  const int argc = static_cast<int>(words.size());
  if (argc - 1 <= 5) {
    FUZZ_CHECK(p.ok && p.first == 1 && p.mode == transpose_mode::no &&
                   p.in.mode == input_mode::rows && p.in.sep == -1,
               where + "\nfive words or fewer did not parse as the plain form");
    return;
  }
  const size_t end = option_prefix(words);
  int value[3] = {-1, -1, -1};  // per kind: the value of its words, -1 while none is given
  bool expect_ok = true;
  for (size_t i = 1; i < end; i++) {
    if (words[i] == "--") continue;
    const kind k = kind_of(words[i]);
    const int v = value_alone(words[i]);
    FUZZ_CHECK(v != -2, where + "\nunknown word parsed alone: " + fuzz_quote(words[i]));
    if (k == k_other) {
      expect_ok = false;
      continue;
    }
    if (v < 0 || (value[k] >= 0 && value[k] != v)) expect_ok = false;
    if (v >= 0 && value[k] < 0) value[k] = v;
  }
  if (value[k_sep] >= 0 && value[k_input] != static_cast<int>(input_mode::names)) expect_ok = false;
  FUZZ_CHECK(p.ok == expect_ok, where + "\nparse_options gave " + std::to_string(p.ok));
  if (!p.ok) return;
  FUZZ_CHECK(p.first == static_cast<int>(end), where + "\nfirst " + std::to_string(p.first));
  FUZZ_CHECK(static_cast<int>(p.in.mode) == (value[k_input] < 0 ? 0 : value[k_input]) &&
                 p.in.sep == value[k_sep] &&
                 static_cast<int>(p.mode) == (value[k_transpose] < 0 ? 0 : value[k_transpose]),
             where + "\nvalues differ from those of the words alone");
}

// The index i in 1 .. argc - 1 with argv[i] == p, or 0 when p is none of them.
int index_in_argv(const char* p, char** argv, int argc) {
  for (int i = 1; i < argc; i++) {
    if (argv[i] == p) return i;
  }
  return 0;
}

void check_miner(std::vector<std::string> words, const driver_parse& d) {
  const std::string where = describe(words);
  std::vector<char*> argv = argv_of(words);
  const int argc = static_cast<int>(words.size());
  const INPUT_OPTIONS o = INPUT_scan_options(argc, argv.data());
  FUZZ_CHECK(INPUT_mode == INPUT_ROWS && INPUT_sep == -1, where + "\nthe scan changed state");
  const size_t end = option_prefix(words);
  bool transpose = false;
  for (size_t i = 1; i < end && argc - 1 > 5; i++) transpose |= kind_of(words[i]) == k_transpose;
  if (transpose) {
    FUZZ_CHECK(o.verdict != INPUT_PARSED, where + "\nthe miner took a --transpose word");
  } else {
    FUZZ_CHECK((o.verdict == INPUT_PARSED) == d.ok, where + "\nthe programs disagree");
  }
  if (o.verdict == INPUT_PARSED) {
    FUZZ_CHECK(!transpose && o.first == d.first && o.mode == static_cast<int>(d.in.mode) &&
                   o.sep == d.in.sep && !o.word && !o.earlier,
               where + "\nthe miner's parse differs from the driver's");
    return;
  }
  const int word_at = o.word ? index_in_argv(o.word, argv.data(), argc) : 0;
  FUZZ_CHECK(o.verdict == INPUT_SEP_NEEDS_NAMES ? !o.word : word_at > 0,
             where + "\nrefused word not in argv");
  if (o.verdict != INPUT_CONFLICT) {
    FUZZ_CHECK(!o.earlier, where + "\nearlier word without a conflict");
    return;
  }
  const int earlier_at = o.earlier ? index_in_argv(o.earlier, argv.data(), argc) : 0;
  FUZZ_CHECK(earlier_at > 0 && earlier_at < word_at, where + "\nearlier word not before it");
  const std::string word = o.word, earlier = o.earlier;
  FUZZ_CHECK(kind_of(word) == kind_of(earlier) && kind_of(word) != k_transpose &&
                 value_alone(word) >= 0 && value_alone(earlier) >= 0 &&
                 value_alone(word) != value_alone(earlier),
             where + "\nconflict between " + fuzz_quote(earlier) + " and " + fuzz_quote(word));
}

void check_help(std::vector<std::string> words) {
  const std::string where = describe(words);
  std::vector<char*> argv = argv_of(words);
  const int argc = static_cast<int>(words.size());
  const bool help = argc == 2 && (words[1] == "--help" || words[1] == "--version");
  const int driver = help_reply(argc, argv.data());
  const int miner = HELP_reply(argc, argv.data());
  FUZZ_CHECK(help ? driver == 0 || driver == 255 : driver == -1, where + "\nhelp_reply");
  FUZZ_CHECK(help ? miner == 0 || miner == 1 : miner == -1, where + "\nHELP_reply");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const char* const usual[] = {"d.txt", "0", "1", "1", "out.txt", "-", "--"};
  std::vector<std::string> words{"prog"};
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  // Every NUL ends a word, so "a\0" is the words "a" and "": argv may hold empty words.
  for (size_t at = 0; !rest.empty();) {
    const size_t nul = rest.find('\0', at);
    words.push_back(rest.substr(at, nul == std::string::npos ? std::string::npos : nul - at));
    if (nul == std::string::npos) break;
    at = nul + 1;
  }
  for (int i = 0; i < data[0] % 8; i++) words.push_back(usual[i % 7]);
  const driver_parse d = parse_driver(words);
  check_driver(words, d);
  check_miner(words, d);
  check_help(words);
  return 0;
}
