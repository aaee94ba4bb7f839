# Shared by the MPI test scripts, which source it after setting bin, data and mpiexec (their
# three words) and program (the MPI program in bin) and prefix (the scratch directory's name):
# the scratch directory, the launcher's settings, the failure count, random input files, the
# killed-rank check and the outputs on devices and on a full file system.
work=$(mktemp -d "${TMPDIR:-/tmp}/$prefix.XXXXXX")
# The small file system of full_disk, while it is mounted: it goes before the directory does,
# on every way out.
mounted=""
clean_up() {
  if [ -n "$mounted" ]; then umount "$mounted" || umount -l "$mounted"; fi
  rm -rf "$work"
}
trap clean_up EXIT
trap 'exit 1' HUP INT TERM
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

# one_message NAME TEXT: the job's standard output (out.out) is the line TEXT, once.
one_message() {
  if [ "$(wc -l < out.out)" -ne 1 ] || ! grep -q -x -F "$2" out.out; then
    fail "$1: not the one line '$2'"
    cat out.out
  fi
}

# devices EXPECTED MESSAGE WORDS...: the output file WORDS... NODE is a character device NODE
# made with mknod in the scratch directory (/dev itself is never touched), at 1 and 2 ranks. Like
# /dev/null (1,3) the job ends with status 0 and the standard output in the file EXPECTED; like
# /dev/full (1,7) it ends non-zero with the line MESSAGE NODE once; the node stays a device.
devices() {
  expected=$1
  message=$2
  shift 2
  if ! mknod dev-probe c 1 3 2> /dev/null; then
    echo "skipped (mknod not permitted): outputs on devices"
    return
  fi
  rm -f dev-probe
  for ranks in 1 2; do
    for device in null:3 full:7; do
      node=dev-${device%:*}
      mknod "$node" c 1 "${device#*:}"
      ORX_THREADS=2 run_mpi "$ranks" "$@" "$node" > out.out 2> err.txt
      status=$?
      checks=$((checks + 1))
      name="output $node, ranks $ranks"
      [ -c "$node" ] || fail "$name: no longer a character device"
      if [ "$node" = dev-null ]; then
        [ "$status" -eq 0 ] || { fail "$name: status $status"; cat err.txt; }
        cmp -s "$expected" out.out || { fail "$name: standard output differs"; cat out.out; }
      else
        [ "$status" -ne 0 ] || fail "$name: status 0"
        one_message "$name" "$message$node"
      fi
      rm -f "$node"
    done
  done
}

# full_disk MESSAGE WORDS...: the output file small/out.txt (an older file there) on a tmpfs
# mounted in the scratch directory, which takes none of the output and then about three
# quarters of it, so that the failing copy comes early and among the last ones; at 1, 2 and 4
# ranks. The job ends non-zero with the line MESSAGE small/out.txt once on standard output, and
# no file stands under that name.
full_disk() {
  message=$1
  shift
  mkdir -p small
  if ! mount -t tmpfs -o size=64k tmpfs small 2> /dev/null; then
    echo "skipped (mount not permitted): output on a full file system"
    return
  fi
  umount small
  ORX_THREADS=2 run_mpi 1 "$@" whole.txt > /dev/null 2>&1 || fail "full disk: no whole output"
  for kb in 64 $(($(wc -c < whole.txt) * 3 / 4096)); do
    mount -t tmpfs -o "size=${kb}k" tmpfs small || { fail "full disk: mount of ${kb}k"; continue; }
    mounted=$work/small
    for ranks in 1 2 4; do
      rm -f small/*
      echo old > small/out.txt
      ORX_THREADS=2 run_mpi "$ranks" "$@" small/out.txt > out.out 2> err.txt
      status=$?
      checks=$((checks + 1))
      name="full disk of ${kb}k, ranks $ranks"
      [ "$status" -ne 0 ] || fail "$name: status 0"
      one_message "$name" "${message}small/out.txt"
      [ -e small/out.txt ] && fail "$name: a file stands under the final name"
    done
    umount small
    mounted=""
  done
}
