#!/bin/sh
# The start of ORXnew-mpi and bicdriver-mpi. Started with standard descriptor 0, 1 or 2 closed in
# every rank (ORX_PROGRESS=1, one and three threads, one and two ranks): the files of the run
# directory, the exit status and, where descriptor 1 is open, standard output are those of a
# normal run. An option given twice with two values: the message of ORXnew or bicdriver, once,
# a non-zero status and no output file.
# Usage: startup_mpi_tests.sh BIN_DIR DATA_DIR MPIEXEC
set -u
bin=$1
data=$2
mpiexec=$3
program=ORXnew-mpi
prefix=fdsmpi-test
. "$(dirname "$0")/common.sh"
export PATH="$bin:$PATH"

# run_in DIR CLOSED RANKS THREADS WORDS...: a fresh directory DIR holding the data files, the job
# run there with descriptor CLOSED (or none) closed in each rank; its status in DIR.status and its
# standard output in DIR.out.
run_in() {
  dir=$1 closed=$2 ranks=$3 threads=$4
  shift 4
  rm -rf "$dir" && mkdir "$dir" && cp t.dat e.txt "$dir/"
  # The shell between launcher and rank closes the descriptor, then becomes the rank's program.
  close=""
  [ "$closed" != none ] && close="$closed>&-"
  (cd "$dir" && ORX_PROGRESS=1 ORX_THREADS=$threads "$mpiexec" --allow-run-as-root --oversubscribe \
     --bind-to none -n "$ranks" sh -c "exec \"\$0\" \"\$@\" $close" "$bin/$program" "$@" \
     > "../$dir.out" 2> "../$dir.err")
  echo $? > "$dir.status"
}

# compare NAME WORDS...: every closed descriptor and job shape against a normal one-rank run.
compare() {
  name=$1
  shift
  run_in ref none 1 1 "$@"
  [ "$(cat ref.status)" = 0 ] || { fail "$name: normal run status $(cat ref.status)"; cat ref.err; }
  for closed in 0 1 2; do
    for shape in 1:1 2:3; do
      ranks=${shape%:*}
      threads=${shape#*:}
      what="$name, descriptor $closed closed, ranks $ranks threads $threads"
      run_in run "$closed" "$ranks" "$threads" "$@"
      checks=$((checks + 1))
      cmp -s ref.status run.status || fail "$what: status $(cat run.status)"
      diff -r ref run > /dev/null || fail "$what: the files differ"
      [ "$closed" = 1 ] || cmp -s ref.out run.out || fail "$what: standard output differs"
    done
  done
}

random t.dat 7 200 14 0.35
printf '10 1\n10 2\n11 2\n11 3\n12 1\n12 2\n12 3\n13 3\n' > e.txt
compare "ORXnew-mpi" t.dat 0 3 1 out.txt
program=bicdriver-mpi
compare "bicdriver-mpi" t.dat 0 3 1 out.txt
compare "bicdriver-mpi --transpose=yes" --transpose=yes t.dat 0 3 1 out.txt
compare "bicdriver-mpi --input=edges" --input=edges e.txt 0 1 1 out.txt

# conflict TEXT WORDS...: a job of two ranks on WORDS prints TEXT alone and fails.
conflict() {
  text=$1
  shift
  rm -f bad.txt
  run_mpi 2 "$@" bad.txt > out.out 2> err.txt
  status=$?
  checks=$((checks + 1))
  [ "$status" -ne 0 ] || fail "$*: status 0"
  printf '%s\n' "$text" | cmp -s - out.out || { fail "$*: standard output differs"; cat out.out; }
  [ -e bad.txt ] && fail "$*: output file created"
}
program=ORXnew-mpi
conflict "ORX_init:--input=names conflicts with --input=edges" --input=edges --input=names e.txt 0 1 1
conflict "ORX_init:--sep=comma conflicts with --sep=tab" --sep=tab --input=names --sep=comma e.txt 0 1 1
program=bicdriver-mpi
conflict "Error: --input=names conflicts with --input=edges" --input=edges --input=names e.txt 0 1 1
conflict "Error: --sep=comma conflicts with --sep=tab" --sep=tab --input=names --sep=comma e.txt 0 1 1
conflict "Error: --transpose=no conflicts with --transpose=yes" --transpose=yes --transpose=no t.dat 0 1 1

echo "$checks checks, $failures failures"
[ "$failures" -eq 0 ]
