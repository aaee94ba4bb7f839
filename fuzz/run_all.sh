#!/usr/bin/env bash
# Runs every fuzz target of a FUZZ=ON build for a bounded time, all at once, each on a scratch copy
# of its corpus folder, so that the inputs it finds stay out of the repository. A crash, a
# sanitizer report, a leak, a hang or a broken invariant makes the target end with a non-zero
# status; the script then prints the start of its report, keeps the scratch folder (the
# reproducer is in <target>/artifacts there) and exits with status 1.
# Usage: fuzz/run_all.sh [build-dir] [seconds-per-target] [workers-per-target]
set -uo pipefail
build=${1:-build-fuzz}
seconds=${2:-60}
workers=${3:-1}
here=$(cd "$(dirname "$0")" && pwd)
targets=(fuzz_miner_load fuzz_miner_search fuzz_driver_passes fuzz_driver_assembly)
targets+=(fuzz_miner_input fuzz_driver_input fuzz_options)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/bicliques-fuzz.XXXXXX")

declare -A pid_of
for t in "${targets[@]}"; do
  if [[ ! -x "$build/bin/$t" ]]; then
    echo "fuzz: $build/bin/$t is missing (configure with CC=clang CXX=clang++ -DFUZZ=ON)"
    exit 1
  fi
  mkdir -p "$scratch/$t/corpus" "$scratch/$t/artifacts"
  cp "$here/corpus/$t/"* "$scratch/$t/corpus/"
  parallel=()
  if (( workers > 1 )); then parallel=(-fork="$workers"); fi
  # The outer timeout only guards against a target that never reaches its own time limit.
  timeout $((seconds + 300)) "$build/bin/$t" "${parallel[@]}" -max_total_time="$seconds" \
    -max_len=4096 -timeout=20 -close_fd_mask=1 -print_final_stats=1 \
    -artifact_prefix="$scratch/$t/artifacts/" "$scratch/$t/corpus" > "$scratch/$t/log" 2>&1 &
  pid_of[$t]=$!
done

failed=0
for t in "${targets[@]}"; do
  if wait "${pid_of[$t]}"; then
    runs=$(awk '/stat::number_of_executed_units:/ { n += $2; seen = 1 } END { print seen ? n : "?" }' "$scratch/$t/log")
    echo "fuzz: $t ran ${seconds}s x $workers, $runs inputs, no finding"
  else
    failed=1
    echo "fuzz: $t FOUND A FAULT; reproducer in $scratch/$t/artifacts; report:"
    grep -m1 -A12 -E 'FUZZ INVARIANT FAILED|ERROR: (Address|Leak|libFuzzer)|runtime error|SUMMARY' "$scratch/$t/log" \
      || tail -n 20 "$scratch/$t/log"
  fi
done
if (( failed )); then
  echo "fuzz: scratch folder kept: $scratch"
  exit 1
fi
rm -rf "$scratch"
echo "fuzz: ${#targets[@]} passed, 0 failed"
