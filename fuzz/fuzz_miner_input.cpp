// Fuzz target: the miner's edge-list and names readers and its name writer, on buffers in process.
// Input: byte 0 chooses edges or names and the --sep value (fuzz_input.h), then the data file.
// Checks, against a plain reading of the bytes:
//   edges - the result (read, the number of a line that is no edge, an id out of range), the
//           edges of every line before a failing one in file order, and the dense text: one line
//           per left id ascending, its right ids ascending and once each;
//   names - the separator detected, a NUL byte's line, the distinct names by first appearance
//           and the dense text; every name's written form as the README gives it, and the forms
//           joined by blanks (or by the separator) read back, by the plain reading and by the
//           miner's own reader, as the same names in the same order.
#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "fuzz_util.h"
#include "readers/input.h"

namespace {

std::string describe(const fuzz_input_mode& m, const std::string& data) {
  return std::string(m.names ? "names, sep " + std::to_string(m.sep_option) : "edges") + "\ndata (" +
         std::to_string(data.size()) + " bytes): " + fuzz_quote(data);
}

void check_edges(const std::string& data, const std::string& where) {
  const fuzz_edges want = fuzz_read_edges(data);
  std::vector<uint64_t> edges;
  long long line = 0;
  const int r = INPUT_read_edges(data.data(), data.size(), &edges, &line);
  FUZZ_CHECK(r == want.status, where + "\nresult " + std::to_string(r) + ", want " +
                                   std::to_string(want.status));
  if (r == INPUT_SCAN_BAD_LINE) {
    FUZZ_CHECK(line == want.line, where + "\nbad line " + std::to_string(line) + ", want " +
                                      std::to_string(want.line));
  }
  FUZZ_CHECK(edges.size() == want.edges.size(), where + "\n" + std::to_string(edges.size()) +
                                                    " edges, want " + std::to_string(want.edges.size()));
  for (size_t i = 0; i < edges.size(); i++) {
    const auto& e = want.edges[i];
    FUZZ_CHECK(edges[i] == (static_cast<uint64_t>(e.first) << 32 | static_cast<uint64_t>(e.second)),
               where + "\nedge " + std::to_string(i) + " differs");
  }
  if (r != INPUT_SCAN_OK) return;
  std::map<long long, std::set<long long>> rights_of;
  for (const auto& e : want.edges) rights_of[e.first].insert(e.second);
  std::string text_want;
  for (const auto& row : rights_of) {
    std::string line_text;
    for (long long right : row.second) line_text += (line_text.empty() ? "" : " ") + std::to_string(right);
    text_want += line_text + "\n";
  }
  std::string text;
  INPUT_edges_text(&edges, &text);
  FUZZ_CHECK(text == text_want, where + "\ndense text " + fuzz_quote(text) + ", want " + fuzz_quote(text_want));
}

// The names of a names reading, one string each.
std::vector<std::string> split_names(const std::string& names, const std::vector<size_t>& at) {
  std::vector<std::string> v;
  for (size_t d = 0; d + 1 < at.size(); d++) v.push_back(names.substr(at[d], at[d + 1] - at[d]));
  return v;
}

// The forms joined by joint, read back with joint as separator: the same names, numbered in order.
void check_read_back(const std::vector<std::string>& names, const std::vector<std::string>& forms,
                     char joint, const std::string& where) {
  std::string line;
  for (const std::string& f : forms) line += f + joint;
  FUZZ_CHECK(fuzz_names_of_line(line, joint) == names,
             where + "\nplain reading of the written line " + fuzz_quote(line) + " differs");
  line += '\n';
  std::string text, back;
  std::vector<size_t> at;
  long long bad = 0;
  const int r = INPUT_read_names(line.data(), line.size(), joint, &text, &back, &at, &bad);
  std::string numbers;
  for (size_t d = 0; d < names.size(); d++) numbers += (d ? " " : "") + std::to_string(d);
  FUZZ_CHECK(r == INPUT_SCAN_OK && split_names(back, at) == names && text == numbers + "\n",
             where + "\nthe written line " + fuzz_quote(line) + " reads back as " + fuzz_quote(text));
}

void check_names(const std::string& data, int sep_option, const std::string& where) {
  const fuzz_names want = fuzz_read_names(data, sep_option);
  const int sep = INPUT_names_sep(data.data(), data.size(), sep_option);
  std::string text, names;
  std::vector<size_t> at;
  long long line = 0;
  const int r = INPUT_read_names(data.data(), data.size(), static_cast<char>(sep), &text, &names,
                                 &at, &line);
  if (want.bad) {
    FUZZ_CHECK(r == INPUT_SCAN_BAD_LINE && line == want.line,
               where + "\nresult " + std::to_string(r) + " line " + std::to_string(line));
    return;
  }
  FUZZ_CHECK(sep == static_cast<unsigned char>(want.sep), where + "\nseparator " + std::to_string(sep));
  FUZZ_CHECK(r == INPUT_SCAN_OK, where + "\nresult " + std::to_string(r));
  FUZZ_CHECK(split_names(names, at) == want.names, where + "\nthe names differ");
  const std::string text_want = fuzz_names_text(want);
  FUZZ_CHECK(text == text_want, where + "\ndense text " + fuzz_quote(text) + ", want " + fuzz_quote(text_want));
  std::vector<std::string> forms;
  for (const std::string& n : want.names) {
    std::string form;
    INPUT_put_name(&form, n.data(), n.size(), want.sep);
    FUZZ_CHECK(form == fuzz_name_form(n, want.sep), where + "\nname " + fuzz_quote(n) + " written " + fuzz_quote(form));
    forms.push_back(form);
  }
  check_read_back(want.names, forms, ' ', where);
  check_read_back(want.names, forms, want.sep, where);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const fuzz_input_mode m = fuzz_input_decode(data[0]);
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string where = describe(m, bytes);
  if (m.names) {
    check_names(bytes, m.sep_option, where);
  } else {
    check_edges(bytes, where);
  }
  return 0;
}
