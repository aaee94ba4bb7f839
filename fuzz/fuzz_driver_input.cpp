// Fuzz target: the driver's edge-list and names conversion and its mapping of bicliques back, on
// buffers in process. Input: byte 0 chooses edges or names and the --sep value (fuzz_input.h),
// then the data file. Checks, against a plain reading of the bytes:
//   edges - the result (converted, the number of a line that is no edge, an id out of range) and
//           the dense text: one line per left id ascending, holding the ranks of its right ids
//           among all right ids, ascending, once each; an X line of every item maps back to the
//           right ids ascending, a Y line of every row to the left ids ascending;
//   names - a NUL byte's line, the dense text (names numbered by first appearance); an X line of
//           every item maps back to the names' forms as the README gives them, which read back,
//           by the plain reading and by the driver's own conversion, as the same names in order.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "fuzz_util.h"
#include "readers/input_convert.h"

namespace {

void append_to(void* ctx, const char* text, size_t n) { static_cast<std::string*>(ctx)->append(text, n); }

std::string describe(const fuzz_input_mode& m, const std::string& data) {
  return std::string(m.names ? "names, sep " + std::to_string(m.sep_option) : "edges") + "\ndata (" +
         std::to_string(data.size()) + " bytes): " + fuzz_quote(data);
}

// What map_pairs_text makes of the text.
std::string mapped(const std::string& pairs) {
  std::string out;
  map_pairs_text(pairs.data(), pairs.size(), append_to, &out);
  return out;
}

// A biclique line listing the members 0 .. n - 1.
std::string all_members(size_t n) {
  std::string line = std::to_string(n);
  for (size_t i = 0; i < n; i++) line += " " + std::to_string(i);
  return line + "\n";
}

void check_edges(const std::string& data, const std::string& where) {
  const fuzz_edges want = fuzz_read_edges(data);
  std::string text;
  long long line = 0;
  const input_scan r =
      convert_input_bytes(data.data(), data.size(), {input_mode::edges, -1}, append_to, &text, &line);
  const input_scan r_want = want.status == 0   ? input_scan::ok
                            : want.status == 1 ? input_scan::bad_line
                                               : input_scan::too_large;
  FUZZ_CHECK(r == r_want, where + "\nresult " + std::to_string(static_cast<int>(r)));
  if (r == input_scan::bad_line) {
    FUZZ_CHECK(line == want.line, where + "\nbad line " + std::to_string(line) + ", want " +
                                      std::to_string(want.line));
  }
  if (r != input_scan::ok) return;
  std::map<long long, std::set<long long>> rights_of;
  std::set<long long> rights;
  for (const auto& e : want.edges) {
    rights_of[e.first].insert(e.second);
    rights.insert(e.second);
  }
  std::map<long long, size_t> rank_of;
  std::string x_want = std::to_string(rights.size()) + " ", y_want = std::to_string(rights_of.size()) + " ";
  for (long long right : rights) {
    rank_of.emplace(right, rank_of.size());
    x_want += std::to_string(right) + " ";
  }
  std::string text_want;
  for (const auto& row : rights_of) {
    std::string line_text;
    for (long long right : row.second) {
      line_text += (line_text.empty() ? "" : " ") + std::to_string(rank_of[right]);
    }
    text_want += line_text + "\n";
    y_want += std::to_string(row.first) + " ";
  }
  FUZZ_CHECK(text == text_want, where + "\ndense text " + fuzz_quote(text) + ", want " + fuzz_quote(text_want));
  if (rights.empty()) return;
  const std::string back = mapped(all_members(rights.size()) + all_members(rights_of.size()));
  FUZZ_CHECK(back == x_want + "\n" + y_want + "\n", where + "\nmapped back " + fuzz_quote(back));
}

// The X line of every name mapped back: its forms, as written for separator sep, read back.
void check_forms(const std::vector<std::string>& names, char sep, const std::string& where) {
  const std::string back = mapped(all_members(names.size()) + "0\n");
  std::string x_want = std::to_string(names.size()) + " ";
  for (const std::string& n : names) x_want += fuzz_name_form(n, sep) + " ";
  FUZZ_CHECK(back == x_want + "\n0\n", where + "\nmapped back " + fuzz_quote(back) + ", want " + fuzz_quote(x_want));
  const std::string written = x_want.substr(x_want.find(' ') + 1);
  FUZZ_CHECK(fuzz_names_of_line(written, ' ') == names,
             where + "\nplain reading of the written line " + fuzz_quote(written) + " differs");
}

void check_names(const std::string& data, int sep_option, const std::string& where) {
  const fuzz_names want = fuzz_read_names(data, sep_option);
  std::string text;
  long long line = 0;
  const input_scan r = convert_input_bytes(data.data(), data.size(), {input_mode::names, sep_option},
                                           append_to, &text, &line);
  if (want.bad) {
    FUZZ_CHECK(r == input_scan::bad_line && line == want.line,
               where + "\nresult " + std::to_string(static_cast<int>(r)) + " line " + std::to_string(line));
    return;
  }
  FUZZ_CHECK(r == input_scan::ok, where + "\nresult " + std::to_string(static_cast<int>(r)));
  const std::string text_want = fuzz_names_text(want);
  FUZZ_CHECK(text == text_want, where + "\ndense text " + fuzz_quote(text) + ", want " + fuzz_quote(text_want));
  if (want.names.empty()) return;
  check_forms(want.names, want.sep, where);
  // The written forms as a names file of their own, blanks between them: the same names again.
  std::string written = mapped(all_members(want.names.size()) + "0\n");
  written = written.substr(written.find(' ') + 1, written.find('\n') - written.find(' '));
  std::string again;
  const input_scan r2 = convert_input_bytes(written.data(), written.size(), {input_mode::names, ' '},
                                            append_to, &again, &line);
  FUZZ_CHECK(r2 == input_scan::ok && again == all_members(want.names.size()).substr(
                                                  all_members(want.names.size()).find(' ') + 1),
             where + "\nthe written line " + fuzz_quote(written) + " reads back as " + fuzz_quote(again));
  check_forms(want.names, ' ', where);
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
  free_input_maps();
  return 0;
}
