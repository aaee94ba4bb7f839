// bicliques::read: a data file in one of its three layouts as a Dataset, read as bicdriver reads
// it. Rows go through the driver's own line reader; edge lists and names through the readers'
// buffer-level functions, so that every layout has one reader and one set of messages.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "api/driver_text.h"
#include "assembly/reader.h"
#include "bicliques/bicliques.hpp"
#include "readers/formats.h"

namespace bicliques {
namespace {

[[noreturn]] void fail_file(const std::string& path) {
  throw FileError(detail::driver_message([&] { msg_cannot_read(path.c_str()); }));
}

[[noreturn]] void fail_out_of_range(const std::string& path) {
  throw Error(detail::driver_message([&] { msg_out_of_range(path.c_str()); }));
}

// The rows of a dense file through the driver's line reader. Its messages are captured: a
// failed open or read is a FileError, exhausted memory std::bad_alloc, anything else (a number
// above 2147483647) an Error with its text.
Dataset read_rows(const std::string& path) {
  Dataset data;
  data.offsets.push_back(0);
  std::string said;
  bool failed;
  {
    detail::message_capture capture;
    line_reader reader(path.c_str());
    while (const int_list* line = reader.read_line()) {
      data.items.insert(data.items.end(), line->items, line->items + line->count);
      data.offsets.push_back(static_cast<int64_t>(data.items.size()));
    }
    failed = reader.failed();
    said = detail::without_line_end(capture.text());
  }
  if (!failed) return data;
  if (said == detail::driver_message([&] { msg_cannot_read(path.c_str()); })) fail_file(path);
  if (said == detail::driver_message([] { msg_out_of_memory(); })) throw std::bad_alloc();
  throw Error(said);
}

// The whole file; a file that cannot be opened or read is a FileError.
std::string file_bytes(const std::string& path) {
  FILE* fp = fopen(path.c_str(), "r");
  if (!fp) fail_file(path);
  std::string bytes;
  char block[1 << 16];
  for (;;) {
    const size_t got = fread(block, 1, sizeof block, fp);
    if (ferror(fp)) {
      fclose(fp);
      fail_file(path);
    }
    try {
      bytes.append(block, got);
    } catch (...) {
      fclose(fp);
      throw;
    }
    if (got < sizeof block) break;
  }
  fclose(fp);
  return bytes;
}

// Edges (left << 32 | right) sorted and each once: the rows are the runs of one left id.
Dataset read_edges(const std::string& path) {
  std::vector<uint64_t> edges;
  long long line = 0;
  {
    const std::string bytes = file_bytes(path);
    switch (INPUT_read_edges(bytes.data(), bytes.size(), &edges, &line)) {
      case INPUT_SCAN_BAD_LINE:
        throw Error(detail::driver_message([&] { msg_not_an_edge(line, path.c_str()); }));
      case INPUT_SCAN_TOO_LARGE:
        fail_out_of_range(path);
    }
  }
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  Dataset data;
  data.offsets.push_back(0);
  data.items.reserve(edges.size());
  for (size_t i = 0; i < edges.size(); i++) {
    const uint64_t left = edges[i] >> 32;
    if (i == 0 || edges[i - 1] >> 32 != left) {
      if (i > 0) data.offsets.push_back(static_cast<int64_t>(i));
      data.row_ids.push_back(static_cast<int64_t>(left));
    }
    data.items.push_back(static_cast<int32_t>(edges[i] & 0xffffffffu));
  }
  if (!edges.empty()) data.offsets.push_back(static_cast<int64_t>(edges.size()));
  return data;
}

// The names reader gives line r of the file as line r of a dense text of item numbers (single
// blanks between them, every line ended by a newline) and the names in order of first appearance.
Dataset read_names(const std::string& path, char sep) {
  std::string text, names;
  std::vector<size_t> at;
  long long line = 0;
  {
    const std::string bytes = file_bytes(path);
    const int byte = INPUT_names_sep(bytes.data(), bytes.size(),
                                     sep ? static_cast<unsigned char>(sep) : -1);
    switch (INPUT_read_names(bytes.data(), bytes.size(), static_cast<char>(byte), &text, &names,
                             &at, &line)) {
      case INPUT_SCAN_BAD_LINE:
        throw Error(detail::driver_message([&] { msg_not_text(line, path.c_str()); }));
      case INPUT_SCAN_TOO_LARGE:
        fail_out_of_range(path);
    }
  }
  Dataset data;
  data.offsets.push_back(0);
  int32_t value = 0;
  bool in_number = false;
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      // Item numbers are below 2147483646, so no prefix of one overflows.
      value = in_number ? value * 10 + (c - '0') : c - '0';
      in_number = true;
      continue;
    }
    if (in_number) data.items.push_back(value);
    in_number = false;
    if (c == '\n') data.offsets.push_back(static_cast<int64_t>(data.items.size()));
  }
  data.item_names.reserve(at.empty() ? 0 : at.size() - 1);
  for (size_t d = 0; d + 1 < at.size(); d++) {
    data.item_names.push_back(names.substr(at[d], at[d + 1] - at[d]));
  }
  return data;
}

}  // namespace

Dataset read(const std::string& path, Format format, char sep) {
  if (sep != 0 && format != Format::Names) {
    throw Error(detail::driver_message([] { msg_sep_needs_names(); }));
  }
  if (sep == '\n' || sep == '"') {
    const std::string word = std::string("--sep=") + sep;
    throw Error(detail::driver_message([&] { msg_bad_sep(word.c_str()); }));
  }
  switch (format) {
    case Format::Edges:
      return read_edges(path);
    case Format::Names:
      return read_names(path, sep);
    case Format::Rows:
      break;
  }
  return read_rows(path);
}

}  // namespace bicliques
