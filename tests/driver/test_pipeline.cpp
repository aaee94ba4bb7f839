// The pipeline's own rules, called in process: atoi reading clamped to the int range, and the
// recognition of the solution file under any name.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "driver_fixture.h"
#include "bicdriver/pipeline.h"

namespace {

// Checks two functions through tables of cases, each looped over with a SCOPED_TRACE that names
// the failing entry. parse_int needs no setup. The is_solution_file cases use relative paths, so
// their fixture moves the whole process into a fresh directory and back again. One test creates
// temp.txt there first and the other leaves it absent.
struct parse_case {
  const char* text;
  int value;
};

TEST(ParseInt, AtoiReadingClamped) {
  // Clamping goes by value, not by digit count: 2147483648 becomes INT_MAX, while the long run of
  // zeros before 1 still reads as -1. A sign counts only directly before a digit, so " - 1" gives
  // 0.
  const parse_case cases[] = {
      {"007", 7},          {"+3", 3},           {"-3", -3},
      {"abc", 0},          {"", 0},             {"  12x", 12},
      {"\t\n 5", 5},       {"+", 0},            {"--1", 0},
      {"+-1", 0},          {" - 1", 0},         {"3.9", 3},
      {"2147483647", INT_MAX},                  {"2147483648", INT_MAX},
      {"99999999999999999999999", INT_MAX},     {"-2147483648", INT_MIN},
      {"-2147483649", INT_MIN},                 {"-000000000000000000001", -1},
  };
  for (const parse_case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    EXPECT_EQ(parse_int(c.text), c.value);
  }
}

class SolutionFileName : public temp_dir_test {
 protected:
  void SetUp() override {
    temp_dir_test::SetUp();
    char buf[4096];
    ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
    old_cwd = buf;
    ASSERT_EQ(chdir(dir.c_str()), 0);
    // sub/temp.txt shares only its last name with the solution file, so a check of the last path
    // component alone would wrongly accept it.
    ASSERT_EQ(system("mkdir sub && echo other > sub/temp.txt && echo data > other.txt"), 0);
  }
  void TearDown() override {
    // ADD_FAILURE does not return, so the base class teardown still runs when the way back fails.
    if (chdir(old_cwd.c_str()) != 0) ADD_FAILURE() << "cannot return to " << old_cwd;
    temp_dir_test::TearDown();
  }
  std::string old_cwd;
};

struct name_case {
  const char* name;
  std::string path;
  bool is_solution;
};

TEST_F(SolutionFileName, WhileItExists) {
  // Both links reach the same file under other names, which a comparison of path text would miss.
  ASSERT_EQ(system("echo 1 0 2 > temp.txt && ln temp.txt hard.txt && ln -s temp.txt sym.txt"), 0);
  const name_case cases[] = {
      {"its name", "temp.txt", true},
      {"dot slash", "./temp.txt", true},
      {"absolute path", dir + "/temp.txt", true},
      {"a hard link", "hard.txt", true},
      {"a symbolic link", "sym.txt", true},
      {"another file", "other.txt", false},
      {"the same name elsewhere", "sub/temp.txt", false},
      {"a missing file", "missing.txt", false},
  };
  for (const name_case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_solution_file(c.path.c_str()), c.is_solution);
  }
}

// With no temp.txt to compare by identity, the answer has to come from the directory and the last
// name; sub/../temp.txt leads back to the working directory.
TEST_F(SolutionFileName, BeforeItIsCreated) {
  const name_case cases[] = {
      {"its name", "temp.txt", true},
      {"dot slash", "./temp.txt", true},
      {"through a subdirectory", "sub/../temp.txt", true},
      {"absolute path", dir + "/temp.txt", true},
      {"the same name elsewhere", "sub/temp.txt", false},
      {"another existing file", "other.txt", false},
      {"another name", "out.txt", false},
  };
  for (const name_case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_solution_file(c.path.c_str()), c.is_solution);
  }
}

}  // namespace
