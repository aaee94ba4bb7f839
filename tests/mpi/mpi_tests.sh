#!/bin/sh
# ORXnew-mpi against ORXnew: every byte of the solution file and of standard output, and status 0,
# under mpirun with 1, 2 and 4 ranks and 1 and 3 threads per rank, on random inputs of both data
# types with thresholds on both sides of 50, on edge lists and names files (option words) and on
# the shared data files (when present); refused input, option words included, ends the job
# non-zero with ORXnew's message once and no solution file; a rank killed mid-run, an output
# device that takes no byte and a full file system end the job non-zero and leave nothing under
# the solution file's name; an output device is written in place and stays a device.
# Usage: mpi_tests.sh BIN_DIR DATA_DIR MPIEXEC
set -u
bin=$1
data=$2
mpiexec=$3
program=ORXnew-mpi
prefix=orxmpi-test
. "$(dirname "$0")/common.sh"

# compare NAME WORDS...: ORXnew's file and output, then ORXnew-mpi's in every shape of the job
# ("ranks:threads" in shapes).
every_shape="1:1 1:3 2:1 2:3 4:1 4:3"
shapes=$every_shape
compare() {
  name=$1
  shift
  ORX_THREADS=2 "$bin/ORXnew" "$@" ref.txt > ref.out
  for shape in $shapes; do
    ranks=${shape%:*}
    threads=${shape#*:}
    rm -f out.txt
    ORX_THREADS=$threads run_mpi "$ranks" "$@" out.txt > out.out 2> err.txt
    status=$?
    checks=$((checks + 1))
    if [ "$status" -ne 0 ]; then fail "$name ranks $ranks threads $threads: status $status"; cat err.txt; fi
    cmp -s ref.txt out.txt || fail "$name ranks $ranks threads $threads: solution file differs"
    cmp -s ref.out out.out || fail "$name ranks $ranks threads $threads: standard output differs"
    [ -e out.txt.part ] && fail "$name ranks $ranks threads $threads: .part file left"
  done
  # Without a solution file: the total alone.
  "$bin/ORXnew" "$@" > ref.out
  ORX_THREADS=3 run_mpi 2 "$@" > out.out 2> err.txt || fail "$name without file: status $?"
  cmp -s ref.out out.out || fail "$name without file: standard output differs"
}

for seed in 1 2 3; do
  random t$seed.dat $seed 400 30 0.35
  compare "transactions seed $seed support 3" t$seed.dat 0 3 1
  compare "transactions seed $seed support 60" t$seed.dat 0 60 2
  random g$seed.rows $((seed + 10)) 120 120 0.1
  compare "graph seed $seed 2 2" g$seed.rows 1 2 2
  compare "graph seed $seed 55 1" g$seed.rows 1 1 55
done
# A single record, and a record list whose first candidate holds nearly all of the work.
echo "1 2 3" > one.dat
compare "one record" one.dat 0 1 1
random skew.dat 9 300 25 0.6
compare "dense" skew.dat 0 40 1

# Option words, at 1, 2 and 4 ranks. Edge lists: sparse ids in random order, repeats, comments,
# tabs and commas; names files: quotes, blanks in names, the separator detected or set.
shapes="1:3 2:1 4:3"
awk 'BEGIN { srand(21); print "% an edge list"; for (e = 0; e < 900; e++) printf "%d%s%d\n", 1000 + int(rand() * 90) * 7, e % 3 ? "\t" : ",", 50 + int(rand() * 40) * 13 }' > edges.txt
compare "edges" --input=edges -- edges.txt 0 2 1
awk 'BEGIN { srand(22); for (r = 0; r < 200; r++) { line = ""; for (i = 0; i < 25; i++) if (rand() < 0.3) line = line (line == "" ? "" : ",") (i % 3 == 0 ? "\"item " i "\"" : "n" i); print line } }' > baskets.csv
compare "names, comma detected" --input=names -- baskets.csv 0 2 1
tr ',' '\t' < baskets.csv > baskets.tsv
compare "names, tab detected" --input=names -- baskets.tsv 0 3 2
tr ',' ';' < baskets.csv > baskets.txt
compare "names, --sep=;" --input=names --sep=';' baskets.txt 0 2 2
compare "names, --sep=comma" --sep=comma --input=names baskets.csv 0 60 1
compare "rows" --input=rows -- t1.dat 0 3 1
shapes=$every_shape

for words in "chess.dat 0 2000 1" "mushroom.dat 0 400 1" "mushroom.dat 0 20 1" "T10I4D100K.dat 0 200 1" \
            "unicode.rows 0 1 1"; do
  set -- $words
  if [ -f "$data/$1" ]; then
    file=$data/$1
    shift
    compare "$words" "$file" "$@"
  else
    echo "skipped (no $data/$1): $words"
  fi
done

# Refused input: status non-zero, ORXnew's message exactly once on standard output, no file.
refused() {
  name=$1
  shift
  "$bin/ORXnew" "$@" > ref.out
  rm -f bad.txt
  run_mpi 2 "$@" > out.out 2> err.txt
  status=$?
  checks=$((checks + 1))
  [ "$status" -ne 0 ] || fail "$name: status 0"
  cmp -s ref.out out.out || { fail "$name: standard output differs"; cat out.out; }
  [ -e bad.txt ] && fail "$name: solution file created"
}
refused "usage" t1.dat 0 1
refused "missing data file" missing.dat 0 1 1 bad.txt
[ -e bad.txt ] && fail "missing data file: solution file created"
refused "solution file is the data file" t1.dat 0 1 1 t1.dat
cmp -s t1.dat t2.dat && fail "data file changed"
refused "solution file in a missing directory" t1.dat 0 1 1 no/such/dir.txt
refused "solution file is a directory" t1.dat 0 1 1 .
refused "unknown option word" --frobnicate -- t1.dat 0 1 1 bad.txt
refused "bad --input" --input=csv -- t1.dat 0 1 1 bad.txt
refused "bad --sep" --input=names --sep=ab baskets.csv 0 1 1 bad.txt
refused "--sep without names" --sep=tab -- t1.dat 0 1 1 bad.txt
refused "--input with a graph" --input=edges -- edges.txt 1 1 1 bad.txt
refused "six words after the option words" --input=edges -- edges.txt 0 1 1 bad.txt more
refused "three words after the option words" --input=names --sep=comma -- baskets.csv 0 1
refused "not an edge list" --input=edges -- baskets.csv 0 1 1 bad.txt
refused "missing edge list" --input=edges -- missing.txt 0 1 1 bad.txt
refused "missing names file" --input=names -- missing.csv 0 1 1 bad.txt
ORX_THREADS=0 "$bin/ORXnew" t1.dat 0 3 1 > ref.out
ORX_THREADS=0 run_mpi 2 t1.dat 0 3 1 > out.out 2> err.txt && fail "ORX_THREADS=0: status 0"
cmp -s ref.out out.out || fail "ORX_THREADS=0: standard output differs"
# A file without transactions: status 0, an empty solution file and no total, as ORXnew.
: > empty.dat
echo stale > e.txt
run_mpi 2 empty.dat 0 1 1 e.txt > out.out 2> err.txt || fail "empty data file: status $?"
[ -f e.txt ] && [ ! -s e.txt ] || fail "empty data file: solution file not empty"
[ -s out.out ] && fail "empty data file: output printed"
shapes="1:3 2:1 4:3"
compare "empty names file" --input=names -- empty.dat 0 1 1
shapes=$every_shape
refused "empty data file, solution file in a missing directory" empty.dat 0 1 1 no/such/dir.txt

# Outputs that are devices, written in place, and a full file system.
"$bin/ORXnew" t1.dat 0 3 1 > ref.out
devices ref.out "ORX_output_itemset:file write error " t1.dat 0 3 1
full_disk "ORX_output_itemset:file write error " t1.dat 0 3 1

# A rank killed mid-run: the job ends non-zero and no file stands under the final name.
random big.dat 5 2000 40 0.55
rm -f killed.txt
killed_rank killed.txt big.dat 0 60 1

echo "$checks checks, $failures failures"
[ "$failures" -eq 0 ]
