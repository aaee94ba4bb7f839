// Solution output: the digit writer, the line format, the flush rule at 99000 bytes, lines that do
// not fit in the room left or in the whole buffer, and the messages of failed opens and writes.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/proc.h"
#include "output/output.h"
#include "miner/state.h"

namespace {

// The solution in ORX_itemset / ORX_perm / ORX_cur_sup that ORX_output_itemset reads.
struct solution {
  std::vector<int> perm;   // item index -> data-file number
  std::vector<int> items;  // item indices in the order of addition
  int support;
};

// Points the program-wide state at s; s must outlive the calls that read it.
void install(solution& s) {
  ORX_perm = s.perm.data();
  ORX_itemset.q = s.items.data();
  ORX_itemset.head = 0;
  ORX_itemset.tail = static_cast<int>(s.items.size());
  ORX_cur_sup = s.support;
}

void output(solution& s) {
  install(s);
  ORX_output_itemset(ORX_itemset.tail);
}

std::string buffered() { return std::string(fprint_buf, fprint_ptr); }

long long file_size(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// The expected text of s's line, built independently of the writer.
std::string line_of(const solution& s) {
  std::string line = std::to_string(s.items.size()) + " ";
  for (int x : s.items) line += std::to_string(s.perm[x] > 0 ? s.perm[x] : 0) + " ";
  return line + std::to_string(s.support > 0 ? s.support : 0) + "\n";
}

// A 10-byte line "1 NNNNN 1\n" (number 10000 + k), used to fill the buffer to exact offsets.
solution ten_byte_line(int k) { return solution{{10000 + k % 90000}, {0}, 1}; }

struct child_result {
  int status = -1;
  std::string out;
};

// Runs body in a child process with standard output captured; the miner's failures exit there.
child_result run_in_child(void (*body)(const char*), const char* arg) {
  child_result r;
  int fds[2];
  if (pipe(fds) != 0) return r;
  fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    body(arg);
    fflush(stdout);
    _exit(0);
  }
  close(fds[1]);
  char buf[4096];
  ssize_t got;
  while ((got = read(fds[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<size_t>(got));
  close(fds[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
  return r;
}

class Output : public ::testing::Test {
 protected:
  void SetUp() override {
    fprint_release();
    dir_ = make_temp_dir();
    ASSERT_FALSE(dir_.empty());
    path_ = dir_ + "/sol.txt";
  }
  void TearDown() override {
    fprint_release();
    ORX_perm = nullptr;
    ORX_itemset = {0, 0, 0, nullptr};
    ORX_cur_sup = 0;
    remove_tree(dir_);
  }
  std::string dir_, path_;
};

TEST_F(Output, DigitWriterTable) {
  struct digit_case {
    int v;
    const char* text;
  };
  const digit_case cases[] = {
      {0, "0"},           {1, "1"},           {9, "9"},           {10, "10"},
      {12345, "12345"},   {1000000000, "1000000000"},            {INT_MAX, "2147483647"},
      {-1, "0"},          {-250, "0"},        {INT_MIN, "0"},
  };
  for (const digit_case& c : cases) {
    SCOPED_TRACE(c.text);
    fprint_ptr = fprint_buf;
    fprint_buf[20] = '#';
    fprint_int(c.v);
    EXPECT_EQ(buffered(), c.text);
    EXPECT_EQ(fprint_buf[20], '#');  // nothing written past the number
  }
}

TEST_F(Output, LineFormatTable) {
  struct line_case {
    const char* name;
    solution s;
    const char* line;
  };
  line_case cases[] = {
      {"one item: size, item, support", {{7}, {0}, 2}, "1 7 2\n"},
      {"data-file number 0", {{0}, {0}, 5}, "1 0 5\n"},
      {"items in order of addition, not sorted", {{250, 4, 17}, {2, 1, 0}, 12}, "3 17 4 250 12\n"},
      {"support of 0 or less is written as 0", {{3, 8}, {1, 0}, -4}, "2 8 3 0\n"},
      {"support 0", {{3}, {0}, 0}, "1 3 0\n"},
      {"largest numbers", {{INT_MAX}, {0}, INT_MAX}, "1 2147483647 2147483647\n"},
  };
  for (line_case& c : cases) {
    SCOPED_TRACE(c.name);
    fprint_ptr = fprint_buf;
    output(c.s);
    EXPECT_EQ(buffered(), c.line);
  }
}

// Lines are appended one after another; nothing reaches the file below the mark, and the close
// writes the buffered bytes.
TEST_F(Output, LinesAccumulateAndCloseWritesThem) {
  fprint_int_init(path_.c_str());
  solution a{{5, 9}, {1, 0}, 3}, b{{5, 9}, {0}, 4};
  output(a);
  output(b);
  EXPECT_EQ(buffered(), "2 9 5 3\n1 5 4\n");
  EXPECT_EQ(file_size(path_), 0);
  fprint_int_close();
  EXPECT_EQ(read_file(path_), "2 9 5 3\n1 5 4\n");
  EXPECT_EQ(fprint_fp, nullptr);
}

TEST_F(Output, OpenTruncatesAnOldFile) {
  write_file(path_, "stale solutions\n");
  fprint_int_init(path_.c_str());
  fprint_int_close();
  EXPECT_TRUE(file_exists(path_));
  EXPECT_EQ(read_file(path_), "");
}

// The flush rule: exactly 99000 buffered bytes stay; one more byte writes everything at once.
TEST_F(Output, FlushBoundaryTable) {
  struct flush_case {
    const char* name;
    int ten_byte_lines;    // lines of 10 bytes before the last line
    solution last;         // the last line
    long long file_after;  // file size after the last line
    long long kept_after;  // bytes still buffered after it
  };
  flush_case cases[] = {
      {"ends exactly at 99000: nothing written", 9899, ten_byte_line(1), 0, 99000},
      {"ends at 99001: everything written", 9899, {{123456}, {0}, 1}, 99001, 0},
      {"short of the mark", 9000, ten_byte_line(2), 0, 90010},
  };
  for (flush_case& c : cases) {
    SCOPED_TRACE(c.name);
    fprint_int_init(path_.c_str());
    std::string expected;
    for (int k = 0; k < c.ten_byte_lines; k++) {
      solution s = ten_byte_line(k);
      output(s);
      expected += line_of(s);
    }
    ASSERT_EQ(file_size(path_), 0);
    output(c.last);
    expected += line_of(c.last);
    EXPECT_EQ(file_size(path_), c.file_after);
    EXPECT_EQ(fprint_ptr - fprint_buf, c.kept_after);
    fprint_int_close();
    EXPECT_EQ(read_file(path_), expected);
  }
}

// After exactly 99000 buffered bytes the next line writes all of them and itself in one write.
TEST_F(Output, LineAfterTheMarkWritesEverything) {
  fprint_int_init(path_.c_str());
  std::string expected;
  for (int k = 0; k < 9900; k++) {
    solution s = ten_byte_line(k);
    output(s);
    expected += line_of(s);
  }
  ASSERT_EQ(fprint_ptr - fprint_buf, 99000);
  ASSERT_EQ(file_size(path_), 0);
  solution s{{42}, {0}, 7};
  output(s);
  expected += line_of(s);
  EXPECT_EQ(file_size(path_), 99000 + 7);
  EXPECT_EQ(fprint_ptr, fprint_buf);
  EXPECT_EQ(read_file(path_), expected);
  fprint_int_close();
  EXPECT_EQ(read_file(path_), expected);
}

// Lines that do not fit in the room left, or in the whole buffer, reach the file unchanged.
TEST_F(Output, LongLinesTable) {
  struct long_case {
    const char* name;
    int ten_byte_lines;  // buffered before the long line
    int items;           // items of the long line, each a 10-digit number
    long long file_after;  // file size right after the long line
  };
  const long_case cases[] = {
      // 1002 bytes of room: the line of about 5500 bytes is preceded by a flush of the 98990.
      {"does not fit in the room left", 9899, 500, 98990},
      {"fits in the room left", 9000, 50, 0},
      // About 132000 bytes: more than the whole buffer, written in pieces.
      {"longer than the whole buffer, empty buffer", 0, 12000, -2},
      {"longer than the whole buffer, nearly full buffer", 9899, 12000, -2},
      {"longer than two buffers", 3, 30000, -2},
  };
  for (const long_case& c : cases) {
    SCOPED_TRACE(c.name);
    fprint_int_init(path_.c_str());
    std::string expected;
    for (int k = 0; k < c.ten_byte_lines; k++) {
      solution s = ten_byte_line(k);
      output(s);
      expected += line_of(s);
    }
    solution big{{}, {}, 1234567890};
    for (int i = 0; i < c.items; i++) {
      big.perm.push_back(2000000000 + i * 7);
      big.items.push_back(c.items - 1 - i);
    }
    output(big);
    expected += line_of(big);
    if (c.file_after >= 0) {
      EXPECT_EQ(file_size(path_), c.file_after);
    } else {
      // Everything up to the end of the line that is not still buffered is in the file.
      EXPECT_EQ(file_size(path_) + (fprint_ptr - fprint_buf), static_cast<long long>(expected.size()));
    }
    EXPECT_LE(fprint_ptr - fprint_buf, FPRINT_FLUSH_MARK);
    solution tail_line{{3}, {0}, 1};
    output(tail_line);
    expected += line_of(tail_line);
    fprint_int_close();
    EXPECT_EQ(read_file(path_), expected);
  }
}

// Failed opens and writes end with a message naming the file and status 1.
TEST_F(Output, FailureMessagesTable) {
  struct failure_case {
    const char* name;
    void (*body)(const char*);
    const char* arg;
    const char* out;
  };
  const failure_case cases[] = {
      {"open fails", [](const char* p) { fprint_int_init(p); },
       "/nonexistent-dir/sol.txt", "fprint_int_init:file open error /nonexistent-dir/sol.txt\n"},
      {"open of a directory fails", [](const char* p) { fprint_int_init(p); },
       "/tmp", "fprint_int_init:file open error /tmp\n"},
      {"flush on a full device",
       [](const char* p) {
         fprint_int_init(p);
         for (int k = 0; k < 9901; k++) {
           solution s = ten_byte_line(k);
           output(s);
         }
       },
       "/dev/full", "ORX_output_itemset:file write error /dev/full\n"},
      {"final write on a full device",
       [](const char* p) {
         fprint_int_init(p);
         solution s{{1}, {0}, 2};
         output(s);
         fprint_int_close();
       },
       "/dev/full", "fprint_int_close:file write error /dev/full\n"},
      {"long line on a full device",
       [](const char* p) {
         fprint_int_init(p);
         solution big{{}, {}, 1};
         for (int i = 0; i < 20000; i++) {
           big.perm.push_back(1000000000 + i);
           big.items.push_back(i);
         }
         output(big);
       },
       "/dev/full", "ORX_output_itemset:file write error /dev/full\n"},
  };
  for (const failure_case& c : cases) {
    SCOPED_TRACE(c.name);
    child_result r = run_in_child(c.body, c.arg);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
  }
}

// An empty buffer closes to an empty file, and closing checks the write of what is left.
TEST_F(Output, EmptyCloseSucceedsOnFullDevice) {
  child_result r = run_in_child(
      [](const char* p) {
        fprint_int_init(p);
        fprint_int_close();
      },
      "/dev/full");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
}

}  // namespace
