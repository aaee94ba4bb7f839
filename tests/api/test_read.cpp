// bicliques::read: every layout of a data file as a Dataset, and every error with its text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bicliques/bicliques.hpp"
#include "common/proc.h"

namespace {

using bicliques::Dataset;
using bicliques::Format;

// Table-driven tests of bicliques::read. The bytes of a table row go into one file in the test's
// own temporary directory, are read back with the row's format and separator, and the four vectors
// of the returned Dataset are compared with the expected ones. A second table holds input that
// read must refuse with a plain Error and an exact message. The last test keeps FileError apart,
// for paths that cannot be read as a file.
struct read_case {
  const char* name;
  Format format;
  // 0 means that no separator is given; for names the reader then picks comma, tab or blank from
  // the data.
  char sep;
  std::string bytes;
  // Row i is items[offsets[i]] up to, but not including, items[offsets[i + 1]], so there is one
  // entry more than rows and an empty file still gives {0}. "1 2\n\n3\n" gives {0, 2, 2, 3}: the
  // equal pair is the blank line, kept as an empty row.
  std::vector<int64_t> offsets;
  // The numbers themselves for rows, right ids for edges, and indexes into item_names for names.
  std::vector<int32_t> items;
  // Filled for names only, in order of first appearance: "bread,milk" makes bread 0 and milk 1.
  std::vector<std::string> item_names;
  // Filled for edges only: the left id of each row, ascending.
  std::vector<int64_t> row_ids;
};

// The formats differ at the end of the file: rows drops what follows the last newline ("1\n2 3"
// gives only the row 1), while edges and names accept a last line without one. Edges are grouped
// and sorted: "5 9\n1 7\n5 3\n" gives row_ids {1, 5} and items {7, 3, 9}, as left id 1 has 7 and
// left id 5 has 3 and 9.
const read_case cases[] = {
    {"rows: empty file", Format::Rows, 0, "", {0}, {}, {}, {}},
    {"rows: lines and blank lines", Format::Rows, 0, "1 2\n\n3\n", {0, 2, 2, 3}, {1, 2, 3}, {}, {}},
    {"rows: no comment syntax", Format::Rows, 0, "# 1 2\n", {0, 2}, {1, 2}, {}, {}},
    {"rows: CRLF", Format::Rows, 0, "1 2\r\n3\r\n", {0, 2, 3}, {1, 2, 3}, {}, {}},
    {"rows: CR ends no line", Format::Rows, 0, "1 2\r3\r", {0}, {}, {}, {}},
    {"rows: tabs, commas, signs and points separate", Format::Rows, 0, "1\t2,-3 4.5\n",
     {0, 5}, {1, 2, 3, 4, 5}, {}, {}},
    {"rows: quotes separate", Format::Rows, 0, "\"7\" 8\n", {0, 2}, {7, 8}, {}, {}},
    {"rows: repeats kept", Format::Rows, 0, "4 4 1\n", {0, 3}, {4, 4, 1}, {}, {}},
    {"rows: numbers after the last newline", Format::Rows, 0, "1\n2 3", {0, 1}, {1}, {}, {}},
    {"rows: leading zeros", Format::Rows, 0, "007 0 08\n", {0, 3}, {7, 0, 8}, {}, {}},
    {"rows: the largest number", Format::Rows, 0, "2147483647 0\n", {0, 2}, {2147483647, 0}, {},
     {}},
    {"edges: empty file", Format::Edges, 0, "", {0}, {}, {}, {}},
    {"edges: comments and blank lines only", Format::Edges, 0, "% c\n\n  # c\n", {0}, {}, {}, {}},
    {"edges: rows by left id, right ids ascending", Format::Edges, 0, "% c\n5 9\n1 7\n5 3\n",
     {0, 1, 3}, {7, 3, 9}, {}, {1, 5}},
    {"edges: CRLF and CR line ends", Format::Edges, 0, "1 2\r\n1 3\r2 4\r", {0, 2, 3}, {2, 3, 4},
     {}, {1, 2}},
    {"edges: tabs, commas and further fields", Format::Edges, 0, "1\t2\n1 , 3 x 9\n",
     {0, 2}, {2, 3}, {}, {1}},
    {"edges: a repeated edge counts once", Format::Edges, 0, "1 2\n1 2\n1 2\n", {0, 1}, {2}, {},
     {1}},
    {"edges: no line end after the last line", Format::Edges, 0, "1 2\n3 4", {0, 1, 2}, {2, 4},
     {}, {1, 3}},
    {"edges: leading zeros", Format::Edges, 0, "007 0008\n", {0, 1}, {8}, {}, {7}},
    {"edges: the largest id", Format::Edges, 0, "2147483646 2147483646\n", {0, 1}, {2147483646},
     {}, {2147483646}},
    {"names: empty file", Format::Names, 0, "", {0}, {}, {}, {}},
    {"names: quotes, commas detected", Format::Names, 0, "bread,milk,\"ice cream\"\nbread,eggs\n",
     {0, 3, 5}, {0, 1, 2, 0, 3}, {"bread", "milk", "ice cream", "eggs"}, {}},
    {"names: a doubled quote and a separator inside quotes", Format::Names, 0,
     "\"x\"\"y\",\"a,b\"\n", {0, 2}, {0, 1}, {"x\"y", "a,b"}, {}},
    {"names: tabs detected, blanks are part of names", Format::Names, 0, "a b\tc\n", {0, 2},
     {0, 1}, {"a b", "c"}, {}},
    {"names: blanks, a blank line is a row", Format::Names, 0, "a  b\n\nb c\n", {0, 2, 2, 4},
     {0, 1, 1, 2}, {"a", "b", "c"}, {}},
    {"names: empty cells", Format::Names, 0, ",a,,b,\n", {0, 2}, {0, 1}, {"a", "b"}, {}},
    {"names: repeats kept", Format::Names, 0, "a a b\n", {0, 3}, {0, 0, 1}, {"a", "b"}, {}},
    {"names: CRLF, a CR elsewhere is part of a name", Format::Names, 0, "a\rb,c\r\n", {0, 2},
     {0, 1}, {"a\rb", "c"}, {}},
    {"names: no line end after the last line", Format::Names, 0, "a\nb", {0, 1, 2}, {0, 1},
     {"a", "b"}, {}},
    {"names: digits and hashes are names", Format::Names, 0, "007 7\n# x\n", {0, 2, 4},
     {0, 1, 2, 3}, {"007", "7", "#", "x"}, {}},
    {"names: a separator given", Format::Names, ';', "a;b c\n", {0, 2}, {0, 1}, {"a", "b c"},
     {}},
};

class Read : public ::testing::Test {
 protected:
  void SetUp() override { dir = make_temp_dir(); }
  void TearDown() override { remove_tree(dir); }
  // Each call reuses the name "data" and replaces its content, so a returned path stands for the
  // bytes of the latest call only.
  std::string file(const std::string& bytes) {
    write_file(dir + "/data", bytes);
    return dir + "/data";
  }
  std::string dir;
};

TEST_F(Read, TableOfLayouts) {
  for (const read_case& c : cases) {
    SCOPED_TRACE(c.name);
    // An exception here leaves the loop, and the cases after it do not run.
    const Dataset d = bicliques::read(file(c.bytes), c.format, c.sep);
    EXPECT_EQ(d.offsets, c.offsets);
    EXPECT_EQ(d.items, c.items);
    EXPECT_EQ(d.item_names, c.item_names);
    EXPECT_EQ(d.row_ids, c.row_ids);
  }
}

// Each error's message is the text bicdriver prints for it, without the line end.
TEST_F(Read, ErrorsWithTheirMessages) {
  struct error_case {
    const char* name;
    Format format;
    char sep;
    std::string bytes;
    std::string message;  // P stands for the file's path
  };
  const error_case errors[] = {
      {"rows: above 2147483647", Format::Rows, 0, "1\n2147483648\n",
       "Error: number out of range in file P"},
      {"edges: one field", Format::Edges, 0, "1 2\n3\n", "Error: line 2 of P is not an edge"},
      {"edges: a sign, counting comments", Format::Edges, 0, "% c\n\n-3 4\n",
       "Error: line 3 of P is not an edge"},
      {"edges: a word", Format::Edges, 0, "1 2x\n", "Error: line 1 of P is not an edge"},
      {"edges: a NUL byte", Format::Edges, 0, std::string("1 2\n1\0 2\n", 8),
       "Error: line 2 of P is not an edge"},
      {"edges: an id above 2147483646", Format::Edges, 0, "2147483647 1\n",
       "Error: number out of range in file P"},
      {"names: a NUL byte", Format::Names, 0, std::string("a\nb\0\n", 5),
       "Error: line 2 of P is not text"},
      {"a separator for rows", Format::Rows, ',', "1\n", "Error: --sep needs --input=names"},
      {"a separator for edges", Format::Edges, '\t', "1 2\n", "Error: --sep needs --input=names"},
      {"a quote as separator", Format::Names, '"', "a\n",
       "Error: --sep=\": --sep takes blank, tab, comma or one character"},
      {"a newline as separator", Format::Names, '\n', "a\n",
       "Error: --sep=\n: --sep takes blank, tab, comma or one character"},
  };
  for (const error_case& c : errors) {
    SCOPED_TRACE(c.name);
    const std::string path = file(c.bytes);
    std::string message = c.message;
    // The blank keeps the search from matching a P inside a word, and at + 1 leaves it in place.
    // Messages about --sep hold no path and stay as they are.
    const size_t at = message.find(" P");
    if (at != std::string::npos) message.replace(at + 1, 1, path);
    try {
      bicliques::read(path, c.format, c.sep);
      ADD_FAILURE() << "no error";
    } catch (const bicliques::FileError& e) {
      // The file itself opens well in all these cases, so a FileError would be the wrong kind even
      // with the right text.
      ADD_FAILURE() << "a file error: " << e.what();
    } catch (const bicliques::Error& e) {
      EXPECT_EQ(e.what(), message);
    }
  }
}

TEST_F(Read, MissingFileOrDirectoryIsAFileError) {
  for (const Format f : {Format::Rows, Format::Edges, Format::Names}) {
    // The directory is a case of its own because opening one for reading can succeed on POSIX
    // systems, with only the read failing; it must still give the message of a file that cannot be
    // opened.
    for (const std::string& path : {dir + "/none", dir}) {
      SCOPED_TRACE(path + " as format " + std::to_string(static_cast<int>(f)));
      try {
        bicliques::read(path, f);
        ADD_FAILURE() << "no error";
      } catch (const bicliques::FileError& e) {
        EXPECT_EQ(e.what(), "Error: cannot open file " + path + " for read");
      }
    }
  }
}

}  // namespace
