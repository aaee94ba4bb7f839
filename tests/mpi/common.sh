# Shared by the MPI test scripts, which source it after setting bin, data and mpiexec (their
# three words) and program (the MPI program in bin) and prefix (the scratch directory's name):
# the scratch directory, the launcher's settings, the failure count, random input files and the
# killed-rank check.
work=$(mktemp -d "${TMPDIR:-/tmp}/$prefix.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

# Shared memory between ranks in a container, no binding (ranks share the cores), root allowed.
export OMPI_MCA_btl_vader_single_copy_mechanism=none
# Each script's jobs keep their session directories under its own scratch directory: under the
# shared default, a job that ends removes the directory of the user's sessions while another
# script's job is about to make its own in it, which then fails to start.
export OMPI_MCA_orte_tmpdir_base="$work"
export OMPI_MCA_rmaps_base_oversubscribe=1
# The MPI library's own allocations are not this program's leaks.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
run_mpi() {
  ranks=$1
  shift
  "$mpiexec" --allow-run-as-root --oversubscribe --bind-to none -n "$ranks" "$bin/$program" "$@"
}

failures=0
checks=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# random FILE SEED ROWS ITEMS DENSITY: a transaction file (or graph rows) of random numbers.
random() {
  awk -v seed="$2" -v rows="$3" -v items="$4" -v p="$5" 'BEGIN {
    srand(seed)
    for (r = 0; r < rows; r++) {
      line = ""
      for (i = 0; i < items; i++) if (rand() < p) line = line (line == "" ? "" : " ") i
      print line
    }
  }' > "$1"
}

# killed_rank NAME WORDS...: a job of two ranks on WORDS with the output file NAME, one rank killed
# with SIGKILL once it is working (NAME.part exists): the job ends non-zero and no file stands
# under NAME.
killed_rank() {
  out=$1
  shift
  # The launcher itself in the background (not through run_mpi, whose subshell would stand
  # between the job's process id and the ranks).
  ORX_THREADS=2 "$mpiexec" --allow-run-as-root --oversubscribe --bind-to none -n 2 "$bin/$program" \
    "$@" "$out" > out.out 2> err.txt &
  job=$!
  victim=""
  for _ in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20; do
    sleep 0.2
    [ -e "$out.part" ] || continue
    # The ranks are the launcher's children; one of them, by its process id.
    victim=$(awk -v parent="$job" -v name="($program)" '$4 == parent && $2 == name { print $1; exit }' \
      /proc/[0-9]*/stat 2>/dev/null)
    [ -n "$victim" ] && break
  done
  sleep 0.3
  checks=$((checks + 1))
  if [ -n "$victim" ]; then
    kill -KILL "$victim"
    wait "$job"
    status=$?
    [ "$status" -ne 0 ] || fail "killed rank: status 0"
    [ -e "$out" ] && fail "killed rank: a file stands under the final name"
  else
    wait "$job"
    fail "killed rank: no rank process found to kill"
  fi
}
