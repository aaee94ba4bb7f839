// A plain reading of edge lists and names files for the fuzz targets (see fuzz_input.h): one byte
// at a time, with no state shared with the programs' readers.
#include "fuzz_input.h"

#include <map>

fuzz_input_mode fuzz_input_decode(uint8_t byte) {
  static const int seps[7] = {-1, ' ', '\t', ',', ';', '\r', 'a'};
  // The low bit picks the mode, the other bits modulo 7 the separator: byte 9 is odd, so names,
  // and 9 >> 1 = 4 selects ';'.
  return {(byte & 1) != 0, seps[(byte >> 1) % 7]};
}

// The lines of an edge list: an LF, a CR or a CRLF ends one; bytes after the last end form one.
static std::vector<std::string> edge_list_lines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i < bytes.size(); i++) {
    const char c = bytes[i];
    if (c != '\n' && c != '\r') {
      line += c;
      continue;
    }
    // Steps over the LF of a CRLF; otherwise the pair would add an empty line and shift every
    // later line number.
    if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') i++;
    lines.push_back(line);
    line.clear();
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

static bool is_digits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Whether a digit string's value is above 2147483646.
static bool above_largest_id(const std::string& digits) {
  size_t i = 0;
  while (i + 1 < digits.size() && digits[i] == '0') i++;
  // With leading zeros gone, length decides first, and two strings of ten digits compare as text
  // just as they do as numbers. Nothing is converted, so a number of any length cannot overflow.
  const std::string v = digits.substr(i);
  return v.size() > 10 || (v.size() == 10 && v > "2147483646");
}

fuzz_edges fuzz_read_edges(const std::string& bytes) {
  fuzz_edges r;
  const std::vector<std::string> lines = edge_list_lines(bytes);
  for (size_t n = 0; n < lines.size(); n++) {
    const std::string& line = lines[n];
    std::vector<std::string> fields;
    std::string f;
    // The added blank closes the last field; runs of separators leave no empty fields.
    for (char c : line + ' ') {
      if (c == ' ' || c == '\t' || c == ',') {
        if (!f.empty()) fields.push_back(f);
        f.clear();
      } else {
        f += c;
      }
    }
    const bool nul = line.find('\0') != std::string::npos;
    // Blank and comment lines are skipped but still counted in n. A NUL byte makes even a comment
    // line bad.
    if (!nul && (fields.empty() || fields[0][0] == '%' || fields[0][0] == '#')) continue;
    if (nul || fields.size() < 2 || !is_digits(fields[0]) || !is_digits(fields[1])) {
      r.status = 1;
      r.line = static_cast<long long>(n + 1);
      return r;
    }
    // Comes after the digit check, so a malformed line gives status 1 even if its other id is too
    // large, and before std::stoll, which then cannot overflow.
    if (above_largest_id(fields[0]) || above_largest_id(fields[1])) {
      r.status = 2;
      return r;
    }
    r.edges.push_back({std::stoll(fields[0]), std::stoll(fields[1])});
  }
  return r;
}

std::vector<std::string> fuzz_names_of_line(const std::string& line, char sep) {
  std::vector<std::string> names;
  size_t i = 0;
  while (i <= line.size()) {
    std::string name;
    if (i < line.size() && line[i] == '"') {
      // A quote opens a quoted part only at the start of a name. Separators inside are kept, and
      // without a closing quote the part runs to the end of the line.
      for (i++; i < line.size(); i++) {
        if (line[i] != '"') {
          name += line[i];
        } else if (i + 1 < line.size() && line[i + 1] == '"') {
          name += '"';
          i++;
        } else {
          i++;
          break;
        }
      }
    }
    // Text after the closing quote joins the name: with ',' the line "a,b"c,d gives a,bc and d.
    for (; i < line.size() && line[i] != sep; i++) name += line[i];
    if (!name.empty()) names.push_back(name);
    i++;
  }
  return names;
}

fuzz_names fuzz_read_names(const std::string& bytes, int sep_option) {
  fuzz_names r;
  const size_t nul = bytes.find('\0');
  if (nul != std::string::npos) {
    r.bad = true;
    r.line = 1;
    // Only LF counts here, unlike in edge lists, where a lone CR also ends a line.
    for (size_t i = 0; i < nul; i++) r.line += bytes[i] == '\n';
    return r;
  }
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t nl = bytes.find('\n', pos);
    if (nl == std::string::npos) nl = bytes.size();
    std::string line = bytes.substr(pos, nl - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    pos = nl + 1;
  }
  r.sep = ' ';
  if (sep_option >= 0) {
    r.sep = static_cast<char>(sep_option);
  } else {
    for (const std::string& line : lines) {
      if (line.empty()) continue;
      // The first non-empty line alone decides, and a tab wins over a comma wherever they stand,
      // even inside quotes.
      r.sep = line.find('\t') != std::string::npos ? '\t' : line.find(',') != std::string::npos ? ',' : ' ';
      break;
    }
  }
  std::map<std::string, size_t> seen;
  for (const std::string& line : lines) {
    r.lines.push_back(fuzz_names_of_line(line, r.sep));
    for (const std::string& name : r.lines.back()) {
      // The size before the push is the new name's number; a repeat fails to insert and keeps its
      // first one.
      if (seen.emplace(name, r.names.size()).second) r.names.push_back(name);
    }
  }
  return r;
}

std::string fuzz_name_form(const std::string& name, char sep) {
  if (name.find_first_of(std::string(" \t\r\"") + sep) == std::string::npos) return name;
  std::string form = "\"";
  for (char c : name) form += c == '"' ? std::string("\"\"") : std::string(1, c);
  return form + "\"";
}

std::string fuzz_names_text(const fuzz_names& n) {
  std::map<std::string, size_t> number_of;
  for (size_t d = 0; d < n.names.size(); d++) number_of[n.names[d]] = d;
  std::string text;
  for (const std::vector<std::string>& line : n.lines) {
    for (size_t k = 0; k < line.size(); k++) {
      text += (k ? " " : "") + std::to_string(number_of[line[k]]);
    }
    // Written for a line without names too, so that row numbers stay in step with the file's
    // lines.
    text += '\n';
  }
  return text;
}
