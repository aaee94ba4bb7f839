// The fast paths of the assembly's number I/O: short tokens read eight bytes at a time next to
// tokens that cross the end of the scanner's block, and output lines written through the table
// of number texts next to numbers beyond it. Both must give exactly what "%d" and "%d " give.
// Whole solutions read a window of bytes at a time must give what reading them number by number
// gives, on odd files too.
#include <gtest/gtest.h>
#include <fcntl.h>

#include <climits>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "driver_fixture.h"
#include "assembly/textio.h"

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

// A solution read number by number, as scan_solution must read it.
bool solution_by_numbers(token_scanner& s, int* X, int cap, int& n, int& support) {
  if (!scan_int(s, n)) return false;
  for (int i = 0; i < n; i++) {
    int item;
    if (!scan_int(s, item)) return false;
    if (i < cap) X[i] = item;
  }
  return scan_int(s, support);
}

// Solutions as the miner writes them, now and then with something odd in place of a number or a
// blank: signs, a letter, long digit runs, values at and past the int range, long blank runs.
std::string odd_solutions(std::mt19937& rng, int count, int odd_percent) {
  const std::string long_blank(70, ' ');
  const char* odd[] = {"-5", "+7", "x", "0007", "123456789", "2147483647", "2147483648",
                       "99999999999", long_blank.c_str(), "\v\f", "12a", "-", "00000000000012"};
  const char* gaps[] = {" ", " ", " ", "\t", "  ", "\r"};
  std::uniform_int_distribution<int> pct(0, 99);
  std::string text;
  auto gap = [&]() {
    if (pct(rng) < odd_percent) return std::string(odd[rng() % 13]) + " ";
    return std::string(gaps[rng() % 6]);
  };
  for (int i = 0; i < count; i++) {
    const int n = static_cast<int>(rng() % 12);
    text += std::to_string(n);
    for (int j = 0; j < n; j++) {
      text += gap();
      text += std::to_string(rng() % (j % 3 == 0 ? 100000000 : 100000));
    }
    text += gap() + std::to_string(rng() % 10000) + "\n";
  }
  return text;
}

// Reads every solution of the scanners a and b, by numbers and whole; they must agree call by
// call, and after each solution both must stand at the same byte.
void expect_same_solutions(token_scanner& a, token_scanner& b, int cap) {
  std::vector<int> xa(static_cast<size_t>(cap) + 1), xb(static_cast<size_t>(cap) + 1);
  for (int call = 0;; call++) {
    int na = -7, nb = -7, sa = -7, sb = -7;
    const bool ra = solution_by_numbers(a, xa.data(), cap, na, sa);
    const bool rb = scan_solution(b, xb.data(), cap, nb, sb);
    ASSERT_EQ(rb, ra) << "call " << call;
    if (!ra) return;
    ASSERT_EQ(nb, na) << "call " << call;
    ASSERT_EQ(sb, sa) << "call " << call;
    const int kept = na < cap ? na : cap;
    for (int i = 0; i < kept; i++) ASSERT_EQ(xb[i], xa[i]) << "call " << call << ", item " << i;
    if (!a.fp) {
      ASSERT_EQ(b.p, a.p) << "call " << call;
    }
  }
}

TEST(FastIoBytes, WholeSolutionsAsNumberByNumber) {
  std::mt19937 rng(2026);
  for (int odd_percent : {0, 1, 5, 30}) {
    for (int cap : {0, 3, 20}) {
      for (int round = 0; round < 20; round++) {
        SCOPED_TRACE("odd " + std::to_string(odd_percent) + "%, cap " + std::to_string(cap) +
                     ", round " + std::to_string(round));
        std::string text = odd_solutions(rng, 200, odd_percent);
        // Cut anywhere, so that a solution, a number or a blank run may end the bytes.
        text.resize(text.size() - rng() % 40);
        std::vector<char> exact(text.begin(), text.end());
        token_scanner* a = new token_scanner;
        token_scanner* b = new token_scanner;
        scanner_init_bytes(*a, exact.data(), exact.size());
        scanner_init_bytes(*b, exact.data(), exact.size());
        expect_same_solutions(*a, *b, cap);
        delete a;
        delete b;
      }
    }
  }
}

TEST_F(FastIo, WholeSolutionsAcrossTheBlockEnd) {
  std::mt19937 rng(2027);
  const std::string body = odd_solutions(rng, 6000, 1);
  const size_t block = sizeof(token_scanner{}.block);
  for (size_t lead = block - 80; lead <= block + 2; lead += 3) {
    SCOPED_TRACE("leading blanks " + std::to_string(lead));
    const std::string p = file("s.txt", std::string(lead, ' ') + body);
    FILE* fa = fopen(p.c_str(), "r");
    FILE* fb = fopen(p.c_str(), "r");
    ASSERT_NE(fa, nullptr);
    ASSERT_NE(fb, nullptr);
    token_scanner* a = new token_scanner;
    token_scanner* b = new token_scanner;
    scanner_init_stream(*a, fa);
    scanner_init_stream(*b, fb);
    expect_same_solutions(*a, *b, 20);
    delete a;
    delete b;
    fclose(fa);
    fclose(fb);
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
