#!/usr/bin/env bash
# Runs each fuzz target for FUZZ_SECONDS (default 60) from its seed corpus and fails when any target finds a
# crash, a hang (-timeout), a leak or an oversized allocation. What a run adds to the corpus and the inputs of
# findings stay in <build dir>/fuzz-work/<target>/; the seeds in the repository are only read.
#   tests/fuzz/run.sh <build dir> [target...]
set -uo pipefail
build_dir=$1
shift
seconds=${FUZZ_SECONDS:-60}
source_dir=$(cd "$(dirname "$0")" && pwd)
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for file in "$source_dir"/*_fuzz.cpp; do targets+=("$(basename "$file" .cpp)"); done
fi

failed=()
for target in "${targets[@]}"; do
  work="$build_dir/fuzz-work/$target"
  mkdir -p "$work/corpus" "$work/findings"
  # Targets of one family share a dictionary: thrift.dict for thrift_*_fuzz and so on.
  dictionary=()
  [ -f "$source_dir/${target%%_*}.dict" ] && dictionary=("-dict=$source_dir/${target%%_*}.dict")
  if "$build_dir/tests/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$work/findings/" "${dictionary[@]}" \
      "$work/corpus" "$source_dir/corpus/$target" >"$work/log" 2>&1; then
    coverage=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$work/log" | tail -1)
    speed=$(grep -o 'average_exec_per_sec: *[0-9]*' "$work/log" | grep -o '[0-9]*$')
    echo "$target: ${seconds}s, ${speed} exec/s, ${coverage}"
  else
    failed+=("$target")
    echo "$target: FINDING (input in $work/findings/, log $work/log)"
    grep -A 30 -m 1 'ERROR\|fuzz finding\|deadly signal\|Timeout' "$work/log"
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: findings in ${failed[*]}"
  exit 1
fi
