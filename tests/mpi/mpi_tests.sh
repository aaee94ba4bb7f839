#!/bin/sh
# ORXnew-mpi against ORXnew: every byte of the solution file and of standard output, and status 0,
# under mpirun with 1, 2 and 4 ranks and 1 and 3 threads per rank, on random inputs of both data
# types with thresholds on both sides of 50 and on the shared data files (when present); refused
# input ends the job non-zero with ORXnew's message once; a rank killed mid-run and a full file
# system end the job non-zero and leave nothing under the solution file's name.
# Usage: mpi_tests.sh BIN_DIR DATA_DIR MPIEXEC
set -u
bin=$1
data=$2
mpiexec=$3
program=ORXnew-mpi
prefix=orxmpi-test
. "$(dirname "$0")/common.sh"

# compare NAME WORDS...: ORXnew's file and output, then ORXnew-mpi's in every shape of the job.
compare() {
  name=$1
  shift
  ORX_THREADS=2 "$bin/ORXnew" "$@" ref.txt > ref.out
  for ranks in 1 2 4; do
    for threads in 1 3; do
      rm -f out.txt
      ORX_THREADS=$threads run_mpi "$ranks" "$@" out.txt > out.out 2> err.txt
      status=$?
      checks=$((checks + 1))
      if [ "$status" -ne 0 ]; then fail "$name ranks $ranks threads $threads: status $status"; cat err.txt; fi
      cmp -s ref.txt out.txt || fail "$name ranks $ranks threads $threads: solution file differs"
      cmp -s ref.out out.out || fail "$name ranks $ranks threads $threads: standard output differs"
      [ -e out.txt.part ] && fail "$name ranks $ranks threads $threads: .part file left"
    done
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
  run_mpi 2 "$@" > out.out 2> err.txt
  status=$?
  checks=$((checks + 1))
  [ "$status" -ne 0 ] || fail "$name: status 0"
  cmp -s ref.out out.out || { fail "$name: standard output differs"; cat out.out; }
}
refused "usage" t1.dat 0 1
refused "missing data file" missing.dat 0 1 1 bad.txt
[ -e bad.txt ] && fail "missing data file: solution file created"
refused "solution file is the data file" t1.dat 0 1 1 t1.dat
cmp -s t1.dat t2.dat && fail "data file changed"
refused "solution file in a missing directory" t1.dat 0 1 1 no/such/dir.txt
ORX_THREADS=0 "$bin/ORXnew" t1.dat 0 3 1 > ref.out
ORX_THREADS=0 run_mpi 2 t1.dat 0 3 1 > out.out 2> err.txt && fail "ORX_THREADS=0: status 0"
cmp -s ref.out out.out || fail "ORX_THREADS=0: standard output differs"
# A file without transactions: status 0, an empty solution file and no total, as ORXnew.
: > empty.dat
echo stale > e.txt
run_mpi 2 empty.dat 0 1 1 e.txt > out.out 2> err.txt || fail "empty data file: status $?"
[ -f e.txt ] && [ ! -s e.txt ] || fail "empty data file: solution file not empty"
[ -s out.out ] && fail "empty data file: output printed"

# A rank killed mid-run: the job ends non-zero and no file stands under the final name.
random big.dat 5 2000 40 0.55
rm -f killed.txt
killed_rank killed.txt big.dat 0 60 1

# A full file system.
full_disk "ORX_output_itemset:file write error " t1.dat 0 3 1

echo "$checks checks, $failures failures"
[ "$failures" -eq 0 ]
