#!/bin/sh
# The Python package as a user installs it: a copy of the source tree installed with pip into a
# fresh virtual environment (the system's packages visible, no package index), then imported
# from outside the tree and run on examples/baskets.dat, whose closed itemsets at minimum support
# 2 must be ORXnew's.
# Usage: python_install_test.sh SOURCE_DIR PYTHON ORXNEW
set -u
src=$1
python=$2
orxnew=$3
name=python_install_test
log_lines=40
. "$src/tests/install/scratch.sh"

# A copy without build trees, so that pip's in-tree build touches nothing of the source.
mkdir "$tmp/src"
(cd "$src" && tar -cf - --exclude='./build*' --exclude='./.git' --exclude='./.venv' \
  --exclude='./run' --exclude='./out*' .) | (cd "$tmp/src" && tar -xf -) ||
  fail "cannot copy the source tree"
"$python" -m venv --system-site-packages "$tmp/venv" > "$tmp/venv.log" 2>&1 ||
  fail "venv failed:" "$tmp/venv.log"
CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-4} \
  "$tmp/venv/bin/pip" install --no-build-isolation --no-index "$tmp/src" > "$tmp/pip.log" 2>&1 ||
  fail "pip install failed:" "$tmp/pip.log"

(cd "$tmp" && "$orxnew" "$src/examples/baskets.dat" 0 2 1 expected.txt > /dev/null)
cd "$tmp" && "$tmp/venv/bin/python" - "$src/examples/baskets.dat" "$tmp/expected.txt" \
  "$tmp/venv" > "$tmp/run.log" 2>&1 <<'PY' || fail "the installed package failed:" "$tmp/run.log"
import os, sys
import bicliques
data, expected, venv = sys.argv[1:]
where = os.path.realpath(bicliques.__file__)
assert where.startswith(os.path.realpath(venv)), where
lines = [f"{len(items)} {' '.join(map(str, items))} {support}"
         for items, support in bicliques.closed_itemsets(data, 2, threads=2)]
assert lines == open(expected).read().splitlines(), lines
assert len(bicliques.maximal_bicliques(data, 2, 1)) == len(lines)
# The module carries the library: it needs no libbicliques at run time.
core = [n for n in os.listdir(os.path.dirname(where)) if n.startswith("_core")]
assert len(core) == 1, core
maps = open("/proc/self/maps").read()
assert "libbicliques" not in maps
print(bicliques.__version__)
PY
echo "python_install_test: passed ($(cat "$tmp/run.log"))"
