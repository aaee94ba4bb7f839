#!/bin/sh
# A machine with only CMake and a compiler: configures the project with GoogleTest hidden in a
# scratch directory, builds the two programs, and runs the README's first example there, which
# must print and write exactly the bytes the README shows. The configure step must say how to get
# GoogleTest, and a test run on that build must fail instead of passing on zero suites.
# Usage: build_without_gtest.sh SOURCE_DIR CMAKE CTEST [CXX_COMPILER]
set -u
src=$1
cmake=$2
ctest=$3
cxx=${4:-}
tmp=$(mktemp -d "${TMPDIR:-/tmp}/build_without_gtest.XXXXXX") || exit 1
trap 'rm -rf "$tmp"' EXIT
fail() {
  echo "build_without_gtest: $1"
  [ $# -gt 1 ] && cat "$2"
  exit 1
}

set -- -S "$src" -B "$tmp/build" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
[ -n "$cxx" ] && set -- "$@" "-DCMAKE_CXX_COMPILER=$cxx"
"$cmake" "$@" > "$tmp/configure.log" 2>&1 || fail "configure failed:" "$tmp/configure.log"
grep -q 'apt-get install libgtest-dev' "$tmp/configure.log" ||
  fail "configure did not say how to get GoogleTest:" "$tmp/configure.log"
"$cmake" --build "$tmp/build" -j4 --target ORXnew bicdriver > "$tmp/build.log" 2>&1 ||
  fail "build failed:" "$tmp/build.log"

# The example as the README runs it: from run/ next to examples/, both programs on PATH.
mkdir "$tmp/examples" "$tmp/run" && cp "$src/examples/graph.txt" "$tmp/examples/" || exit 1
cd "$tmp/run" || exit 1
unset ORX_PROGRESS ORX_THREADS
PATH="$tmp/build/bin:$PATH" bicdriver ../examples/graph.txt 1 2 2 bicliques.txt > out.txt 2> err.txt
status=$?
printf 'ORXnew ../examples/graph.txt 1 2 2 temp.txt\n2\n#Maximal bicliques: 2\n' > want_out.txt
printf '2 1 0 \n3 2 3 4 \n2 4 3 \n3 0 1 5 \n' > want_bicliques.txt
[ "$status" -eq 2 ] || fail "bicdriver ended with status $status, not 2; it printed:" out.txt
cmp -s out.txt want_out.txt || fail "bicdriver printed other bytes:" out.txt
cmp -s bicliques.txt want_bicliques.txt || fail "bicliques.txt holds other bytes:" bicliques.txt
[ -s err.txt ] && fail "bicdriver wrote to standard error:" err.txt

"$ctest" --test-dir "$tmp/build" -R '^gtest_suites_missing$' --output-on-failure > ctest.log 2>&1 &&
  fail "ctest passed on a build without the GoogleTest suites:" ctest.log
grep -q 'apt-get install libgtest-dev' ctest.log ||
  fail "the failing test did not say how to get GoogleTest:" ctest.log
echo "build_without_gtest: both programs built without GoogleTest and ran the example"
