#!/bin/sh
# bicdriver-mpi against bicdriver: every byte of the biclique file, the messages and the count
# line, and status 0, under mpirun with 1, 2 and 4 ranks and 1 and 3 threads per rank, on random
# inputs of both data types with thresholds on both sides of 50, with --transpose=yes and =auto,
# with --input=edges and --input=names, and on the shared data files (when present); refused
# words, thresholds, files and ORX_THREADS values give bicdriver's message once and a non-zero
# status; a rank killed mid-run, a write error and a full file system end the job non-zero with
# nothing under the final name (the last with the message once); a device is written in place.
# Usage: bicdriver_mpi_tests.sh BIN_DIR DATA_DIR MPIEXEC
set -u
bin=$1
data=$2
mpiexec=$3
program=bicdriver-mpi
prefix=bicmpi-test
. "$(dirname "$0")/common.sh"
# bicdriver starts ORXnew by name.
PATH=$bin:$PATH
export PATH

# bicdriver's standard output without the echo of the miner's command line, the miner's total
# line and the miner's messages ("FUNCTION:text"), which bicdriver-mpi does not print (it starts
# no miner).
driver_text() {
  grep -v '^ORXnew ' | grep -v '^[0-9][0-9]*$' | grep -v -E '^[A-Za-z_]+:[^ ]'
}

# compare NAME SHAPES WORDS...: bicdriver's file and text, then bicdriver-mpi's in each shape
# ("ranks:threads") of the job.
compare() {
  name=$1
  shapes=$2
  shift 2
  ORX_THREADS=2 "$bin/bicdriver" "$@" ref.txt | driver_text > ref.out
  for shape in $shapes; do
    ranks=${shape%:*}
    threads=${shape#*:}
    rm -f out.txt
    ORX_THREADS=$threads run_mpi "$ranks" "$@" out.txt > out.out 2> err.txt
    status=$?
    checks=$((checks + 1))
    if [ "$status" -ne 0 ]; then fail "$name ranks $ranks threads $threads: status $status"; cat err.txt; fi
    cmp -s ref.txt out.txt || fail "$name ranks $ranks threads $threads: biclique file differs"
    cmp -s ref.out out.out || fail "$name ranks $ranks threads $threads: standard output differs"
    [ -e out.txt.part ] && fail "$name ranks $ranks threads $threads: .part file left"
  done
}
all="1:1 1:3 2:1 2:3 4:1 4:3"
some="1:3 2:1 4:3"

for seed in 1 2; do
  random t$seed.dat $seed 300 30 0.35
  compare "transactions seed $seed 3 1" "$all" t$seed.dat 0 3 1
  compare "transactions seed $seed 60 2" "$all" t$seed.dat 0 60 2
  # Random rows as a graph: not symmetric, so the assembly reports self-loops and supports.
  random g$seed.rows $((seed + 10)) 120 120 0.1
  compare "graph seed $seed 2 2" "$all" g$seed.rows 1 2 2
  compare "graph seed $seed 1 55" "$all" g$seed.rows 1 1 55
  compare "graph seed $seed 55 1" "$some" g$seed.rows 1 55 1
done
# A graph with self-loops: mirrors and their messages.
awk 'BEGIN { srand(7); for (r = 0; r < 80; r++) { line = r; for (i = 0; i < 80; i++) if (i != r && rand() < 0.15) line = line " " i; print line } }' > loops.rows
compare "graph with self-loops" "$all" loops.rows 1 1 1
compare "transpose yes" "$all" --transpose=yes t1.dat 0 3 2
random wide.dat 4 40 300 0.2
compare "transpose auto" "$all" --transpose=auto wide.dat 0 2 2
compare "transpose auto, own side" "$some" --transpose=auto t2.dat 0 4 1

# Edge lists: sparse ids in random order, repeats and comments; named items with blanks,
# quotes and commas.
awk 'BEGIN { srand(21); print "% an edge list"; for (e = 0; e < 900; e++) printf "%d\t%d\n", 1000 + int(rand() * 90) * 7, 50 + int(rand() * 40) * 13 }' > edges.txt
compare "edges" "$all" --input=edges edges.txt 0 2 1
compare "edges transposed" "$some" --input=edges --transpose=yes edges.txt 0 1 3
awk 'BEGIN { srand(22); for (r = 0; r < 200; r++) { line = ""; for (i = 0; i < 25; i++) if (rand() < 0.3) line = line (line == "" ? "" : ",") (i % 3 == 0 ? "\"item " i "\"" : "n" i); print line } }' > baskets.csv
compare "names" "$all" --input=names baskets.csv 0 2 1
compare "names transposed, --sep" "$some" --input=names --sep=comma --transpose=auto baskets.csv 0 3 2

# Nothing to mine: thresholds above every count, and a file without lines.
compare "thresholds above every count" "$some" t1.dat 0 1000 1
: > empty.dat
compare "empty data file" "$some" empty.dat 0 1 1

for words in "unicode.rows 0 1 1" "ucforum.rows 0 2 2" "movielens.rows 0 3 3" "movielens.rows 1 3 3" \
             "mushroom.dat 0 400 1" "chess.dat 0 2000 1" "T10I4D100K.dat 0 200 1"; do
  set -- $words
  if [ -f "$data/$1" ]; then
    file=$data/$1
    shift
    compare "$words" "$some" "$file" "$@"
  else
    echo "skipped (no $data/$1): $words"
  fi
done
if [ -f "$data/ucforum.rows" ]; then
  compare "ucforum transposed" "1:3 4:1" --transpose=yes "$data/ucforum.rows" 0 1 1
fi

# Refused input: status non-zero and bicdriver's message exactly once on standard output.
refused() {
  name=$1
  shift
  "$bin/bicdriver" "$@" | driver_text > ref.out
  run_mpi 2 "$@" > out.out 2> err.txt
  status=$?
  checks=$((checks + 1))
  [ "$status" -ne 0 ] || fail "$name: status 0"
  # The usage lines name the program.
  sed 's/bicdriver-mpi/bicdriver/' out.out > out.cmp
  cmp -s ref.out out.cmp || { fail "$name: standard output differs"; cat out.out; }
  [ -s out.out ] || fail "$name: no message"
}
refused "usage" t1.dat 0 1
refused "support 0" t1.dat 0 0 1 bad.txt
refused "size -3" t1.dat 0 1 -3 bad.txt
refused "unknown option" --frobnicate t1.dat 0 1 1 bad.txt
refused "bad --transpose" --transpose=maybe t1.dat 0 1 1 bad.txt
refused "bad --input" --input=csv t1.dat 0 1 1 bad.txt
refused "--sep without names" --sep=tab t1.dat 0 1 1 bad.txt
refused "--input with a graph" --input=edges edges.txt 1 1 1 bad.txt
refused "missing data file" missing.dat 0 1 1 bad.txt
refused "missing data file, transposed" --transpose=yes missing.dat 0 1 1 bad.txt
refused "missing data file, edges" --input=edges missing.dat 0 1 1 bad.txt
refused "not an edge list" --input=edges baskets.csv 0 1 1 bad.txt
[ -e bad.txt ] && fail "refused input: output file created"
cp t1.dat same.dat
refused "output is the data file" same.dat 0 1 1 same.dat
cmp -s t1.dat same.dat || fail "data file changed"
refused "output in a missing directory" t1.dat 0 1 1 no/such/dir.txt
refused "output is a directory" t1.dat 0 1 1 .
ORX_THREADS=0 "$bin/bicdriver" t1.dat 0 3 1 bad.txt | driver_text > ref.out
ORX_THREADS=0 run_mpi 2 t1.dat 0 3 1 bad.txt > out.out 2> err.txt && fail "ORX_THREADS=0: status 0"
cmp -s ref.out out.out || fail "ORX_THREADS=0: standard output differs"
checks=$((checks + 1))
[ -n "$(ls "$work" | grep '\.part$')" ] && fail "refused input: a .part file left"

# A rank killed mid-run: the job ends non-zero and no file stands under the final name.
random big.dat 5 3000 40 0.55
echo old > killed.txt
killed_rank killed.txt big.dat 0 60 1

# A write error: ranks under a small file size limit (the launcher without one, since its own
# shared memory files need room; the signal ignored, so a write fails with EFBIG instead).
rm -f limited.txt limited.txt.part
ORX_THREADS=2 "$mpiexec" --allow-run-as-root --oversubscribe --bind-to none -n 2 \
  sh -c 'trap "" XFSZ; ulimit -f 64; exec "$0" "$@"' "$bin/bicdriver-mpi" big.dat 0 60 1 limited.txt \
  > out.out 2> err.txt
status=$?
checks=$((checks + 1))
[ "$status" -ne 0 ] || fail "file size limit: status 0"
grep -q '^Error: cannot write' out.out || { fail "file size limit: no message"; cat out.out; }
[ -e limited.txt ] && fail "file size limit: a file stands under the final name"
# A device that takes no byte, written in place.
run_mpi 2 t1.dat 0 3 1 /dev/full > out.out 2> err.txt && fail "/dev/full: status 0"
checks=$((checks + 1))
grep -q '^Error: cannot write file /dev/full$' out.out || { fail "/dev/full: no message"; cat out.out; }
# Devices made in the scratch directory, at 1 and 2 ranks, and a full file system.
"$bin/bicdriver" t1.dat 0 3 1 ref.txt | driver_text > ref.out
devices ref.out "Error: cannot write file " t1.dat 0 3 1
full_disk "Error: cannot write file " t1.dat 0 3 1

echo "$checks checks, $failures failures"
[ "$failures" -eq 0 ]
