// Tests of the miner's containers: queue creation for zero elements, ARY growth by doubling,
// BARRAY word counts and clearing of bit ranges across the word boundary.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "containers/ary.h"
#include "containers/barray.h"
#include "containers/queue.h"

TEST(QueueInit, ZeroElementsStillGetOneSlot) {
  QUEUE Q;
  QUEUE_init(&Q, 0);
  EXPECT_EQ(Q.head, 0);
  EXPECT_EQ(Q.tail, 0);
  EXPECT_EQ(Q.limit, 1);
  ASSERT_NE(Q.q, nullptr);
  Q.q[0] = 7;  // the one slot is writable (the sanitizer build checks the bound)
  EXPECT_EQ(Q.q[0], 7);
  QUEUE_end(&Q);
  EXPECT_EQ(Q.q, nullptr);
}

TEST(QueueInit, LimitIsSizePlusOne) {
  QUEUE Q;
  QUEUE_init(&Q, 9);
  EXPECT_EQ(Q.limit, 10);
  for (int i = 0; i < 10; i++) Q.q[i] = i;
  EXPECT_EQ(Q.q[9], 9);
  QUEUE_end(&Q);
}

TEST(AryExp, GrowsToIndexThenDoublesAndKeepsContents) {
  struct step { int i; int cap; int used; };
  const step steps[] = {
      {4, 5, 5},     // empty: exactly i + 1
      {5, 10, 6},    // full: doubles
      {2, 10, 6},    // below used: nothing changes
      {-1, 10, 6},   // negative: nothing changes
      {9, 10, 10},   // inside cap: only used rises
      {25, 26, 26},  // i + 1 beats the doubling
  };
  ARY A;
  ARY_init(&A, static_cast<int>(sizeof(int)));
  EXPECT_EQ(A.h, nullptr);
  EXPECT_EQ(A.aux, -1);
  int written = 0;
  for (const step& s : steps) {
    SCOPED_TRACE(s.i);
    ARY_exp(&A, s.i);
    EXPECT_EQ(A.cap, s.cap);
    EXPECT_EQ(A.used, s.used);
    int* v = static_cast<int*>(A.h);
    for (int j = 0; j < written; j++) ASSERT_EQ(v[j], 1000 + j);  // kept through realloc
    for (int j = written; j < A.used; j++) v[j] = 1000 + j;
    written = A.used;
  }
  ARY_end(&A);
  EXPECT_EQ(A.h, nullptr);
  EXPECT_EQ(A.cap, 0);
}

TEST(AryExpDeath, IndexThatCannotBeCountedIsAMemoryError) {
  EXPECT_EXIT(
      {
        fflush(stdout);
        dup2(2, 1);
        ARY A;
        ARY_init(&A, 4);
        ARY_exp(&A, INT_MAX);
      },
      ::testing::ExitedWithCode(1), ::testing::StrEq("memory error, ARY_exp: A->h\n"));
}

TEST(BarrayWords, OneWordPer32Bits) {
  const int bits[] = {1, 31, 32, 33, 64, 65, 299, 600};
  const int words[] = {1, 1, 1, 2, 2, 3, 10, 19};
  for (int i = 0; i < 8; i++) {
    SCOPED_TRACE(bits[i]);
    EXPECT_EQ(BARRAY_words(bits[i]), words[i]);
    BARRAY A;
    BARRAY_init(&A, bits[i]);
    EXPECT_EQ(A.nbits, bits[i]);
    for (int w = 0; w < words[i]; w++) EXPECT_EQ(A.a[w], 0u) << "word " << w;
    free(A.a);
  }
}

TEST(BarrayClear, ClearsExactlyBitsZeroToX) {
  struct clear_case { int x; std::vector<uint32_t> words; };
  // 64 bits, all set before each clear.
  const clear_case cases[] = {
      {-1, {0xFFFFFFFFu, 0xFFFFFFFFu}},
      {0, {0xFFFFFFFEu, 0xFFFFFFFFu}},
      {5, {0xFFFFFFC0u, 0xFFFFFFFFu}},
      {31, {0u, 0xFFFFFFFFu}},         // word 0 cleared bit by bit, word 1 untouched
      {32, {0u, 0xFFFFFFFEu}},
      {40, {0u, 0xFFFFFE00u}},         // bits 32 .. 40 cleared, 41 .. 63 kept
      {63, {0u, 0u}},                  // position 31 of word 1: nothing above is kept
  };
  for (const clear_case& c : cases) {
    SCOPED_TRACE(c.x);
    BARRAY A;
    BARRAY_init(&A, 64);
    for (int b = 0; b < 64; b++) BARRAY_set(&A, b);
    BARRAY_clear(&A, c.x);
    EXPECT_EQ(A.a[0], c.words[0]);
    EXPECT_EQ(A.a[1], c.words[1]);
    for (int b = 0; b < 64; b++) EXPECT_EQ(BARRAY_test(&A, b), b > c.x) << "bit " << b;
    free(A.a);
  }
}

TEST(BarrayBits, SetTestResetUseLowBitFirst) {
  BARRAY A;
  BARRAY_init(&A, 33);
  BARRAY_set(&A, 0);
  BARRAY_set(&A, 32);
  EXPECT_EQ(A.a[0], 1u);
  EXPECT_EQ(A.a[1], 1u);
  EXPECT_TRUE(BARRAY_test(&A, 32));
  EXPECT_FALSE(BARRAY_test(&A, 31));
  BARRAY_reset(&A, 0);
  EXPECT_EQ(A.a[0], 0u);
  free(A.a);
}
