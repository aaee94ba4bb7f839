#!/bin/sh
# The installed library as an outside project uses it: installs the build into a scratch prefix,
# then builds the example consumer project examples/library against it twice, once through
# find_package(bicliques) and once through pkg-config, and runs both on examples/baskets.dat. Each
# must print ORXnew's solution lines for that file at the example's thresholds, then their number.
# Usage: install_test.sh SOURCE_DIR BUILD_DIR CMAKE ORXNEW
set -u
src=$1
build=$2
cmake=$3
orxnew=$4
name=install_test
. "$src/tests/install/scratch.sh"

"$cmake" --install "$build" --prefix "$tmp/prefix" > "$tmp/install.log" 2>&1 ||
  fail "install failed:" "$tmp/install.log"
for f in include/bicliques/bicliques.hpp; do
  [ -f "$tmp/prefix/$f" ] || fail "not installed: $f"
done
pc=$(find "$tmp/prefix" -name bicliques.pc | head -n 1)
[ -n "$pc" ] || fail "no bicliques.pc installed"
find "$tmp/prefix" -name 'libbicliques.a' | grep -q . || fail "no static library installed"
find "$tmp/prefix" -name 'libbicliques.so*' | grep -q . || fail "no shared library installed"

# What the example must print: ORXnew's solution file, then the count.
data="$src/examples/baskets.dat"
(cd "$tmp" && "$orxnew" "$data" 0 2 1 expected.txt > /dev/null)
wc -l < "$tmp/expected.txt" | tr -d ' ' >> "$tmp/expected.txt"

# 1. find_package(bicliques), the shared library.
"$cmake" -S "$src/examples/library" -B "$tmp/consumer" -DCMAKE_PREFIX_PATH="$tmp/prefix" \
  > "$tmp/configure.log" 2>&1 || fail "consumer configure failed:" "$tmp/configure.log"
"$cmake" --build "$tmp/consumer" > "$tmp/build.log" 2>&1 || fail "consumer build failed:" "$tmp/build.log"
exe=$(find "$tmp/consumer" -maxdepth 2 -type f -name closed_itemsets -perm -u+x | head -n 1)
[ -n "$exe" ] || fail "consumer program not found"
"$exe" "$data" > "$tmp/cmake.out" 2>&1 || fail "consumer (find_package) failed:" "$tmp/cmake.out"
cmp -s "$tmp/cmake.out" "$tmp/expected.txt" || {
  diff "$tmp/expected.txt" "$tmp/cmake.out"
  fail "consumer (find_package) printed other lines"
}

# 2. pkg-config, when the machine has it.
if command -v pkg-config > /dev/null 2>&1; then
  flags=$(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --cflags --libs bicliques) ||
    fail "pkg-config does not read bicliques.pc"
  libdir=$(dirname "$(find "$tmp/prefix" -name 'libbicliques.so' | head -n 1)")
  # shellcheck disable=SC2086
  c++ -std=c++17 -o "$tmp/pc_consumer" "$src/examples/library/main.cpp" $flags \
    -Wl,-rpath,"$libdir" > "$tmp/pc.log" 2>&1 || fail "pkg-config build failed:" "$tmp/pc.log"
  "$tmp/pc_consumer" "$data" > "$tmp/pc.out" 2>&1 || fail "consumer (pkg-config) failed:" "$tmp/pc.out"
  cmp -s "$tmp/pc.out" "$tmp/expected.txt" || fail "consumer (pkg-config) printed other lines"
else
  echo "install_test: no pkg-config here; the .pc file was installed but not read"
fi
echo "install_test: passed"
