// The fast paths of the assembly's number I/O: short tokens read eight bytes at a time next to
// tokens that cross the end of the scanner's block, and output lines written through the table
// of number texts next to numbers beyond it. Both must give exactly what "%d" and "%d " give.
#include <gtest/gtest.h>
#include <fcntl.h>

#include <climits>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "driver_fixture.h"
#include "textio.h"

namespace {

class FastIo : public temp_dir_test {};

// Numbers of every length, with blank runs of every kind between them.
std::string numbers_text(const std::vector<long long>& values, std::mt19937& rng) {
  const char* gaps[] = {" ", "\n", "  ", "\r\n", "\t", " \n "};
  std::uniform_int_distribution<int> gap(0, 5);
  std::string text;
  for (long long v : values) text += std::to_string(v) + gaps[gap(rng)];
  return text;
}

TEST_F(FastIo, TokensAcrossTheBlockEnd) {
  std::mt19937 rng(7);
  std::vector<long long> values;
  const long long fixed[] = {0, 7, 12, 999, 1234567, 12345678, 123456789, 2147483647, -5, -2147483648LL};
  for (int i = 0; i < 40000; i++) {
    int kind = i % 4;
    long long v = kind == 0 ? fixed[(i / 4) % 10] : kind == 1 ? static_cast<long long>(rng() % 100000)
                                                              : static_cast<long long>(rng() % 10);
    values.push_back(v);
  }
  const size_t block = sizeof(token_scanner{}.block);
  // Leading blanks of every length around the block size move every token across the end.
  for (size_t lead = block - 24; lead <= block + 2; lead += 1) {
    SCOPED_TRACE("leading blanks " + std::to_string(lead));
    std::string text = std::string(lead, ' ') + numbers_text(values, rng) + "x 5";
    FILE* fp = fopen(file("s.txt", text).c_str(), "r");
    ASSERT_NE(fp, nullptr);
    token_scanner* s = new token_scanner;
    scanner_init_stream(*s, fp);
    std::vector<long long> got;
    int v;
    while (scan_int(*s, v)) got.push_back(v);
    delete s;
    fclose(fp);
    ASSERT_EQ(got, values);
  }
}

// The eight-byte read must not see past the end of the bytes: digits stored after them are not
// part of the last token, and bytes in a block of exactly their size are never read beyond it
// (the sanitizer build reports such a read).
TEST(FastIoBytes, LastTokenEndsAtTheEndOfTheBytes) {
  const std::string storage = "1 22 333 4444 55555 666666 7777777 999999999";
  for (size_t size = 1; size <= 35; size++) {
    SCOPED_TRACE("size " + std::to_string(size));
    std::vector<long long> want;
    std::string text = storage.substr(0, size);
    for (size_t start = 0; start < text.size();) {
      size_t end = text.find(' ', start);
      if (end == std::string::npos) end = text.size();
      if (end > start) want.push_back(std::stoll(text.substr(start, end - start)));
      start = end + 1;
    }
    std::vector<char> exact(storage.begin(), storage.begin() + static_cast<long>(size));
    for (const char* bytes : {storage.data(), static_cast<const char*>(exact.data())}) {
      token_scanner* s = new token_scanner;
      scanner_init_bytes(*s, bytes, size);
      std::vector<long long> got;
      int v;
      while (scan_int(*s, v)) got.push_back(v);
      delete s;
      EXPECT_EQ(got, want);
    }
  }
}

TEST_F(FastIo, LinesThroughTheTextTable) {
  std::mt19937 rng(11);
  // Values below the table, at its end, beyond it, and the extremes of the int range.
  const int table = 1000;
  std::vector<int> special = {0, 1, 9, 10, 99, 100, 999, 1000, 1001, 9999999, 10000000, -1, INT_MIN,
                              INT_MAX};
  std::string p = path("out.txt");
  out_writer* w = new out_writer;
  writer_init(*w, open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666), p.c_str());
  writer_make_texts(*w, table);
  ASSERT_EQ(w->ntexts, table);
  std::string expected;
  char text[16];
  // Enough lines, some long, to cross the writer's buffer many times.
  for (int line = 0; line < 3000; line++) {
    std::vector<int> values(static_cast<size_t>(line % 50 == 0 ? 3000 : rng() % 12));
    for (int& v : values) {
      v = rng() % 3 == 0 ? special[rng() % special.size()] : static_cast<int>(rng() % 1500);
    }
    put_line(*w, static_cast<int>(values.size()), values.data());
    snprintf(text, sizeof text, "%d ", static_cast<int>(values.size()));
    expected += text;
    for (int v : values) {
      snprintf(text, sizeof text, "%d ", v);
      expected += text;
    }
    expected += "\n";
  }
  EXPECT_TRUE(writer_close(*w));
  EXPECT_EQ(w->ntexts, 0);
  delete w;
  EXPECT_EQ(read_file(p), expected);
}

}  // namespace
