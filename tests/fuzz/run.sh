#!/usr/bin/env bash
# Runs one fuzz target: first every input of its regressions/ folder once, then fuzzing for the
# given seconds (FUZZ_SECONDS when set) from its seeds, the new inputs kept in a corpus in the build folder.
# A crash leaves its input in the work folder; copy it into regressions/ once the fault is mended.
#   run.sh <target binary> <source folder> <work folder> <seconds>
set -euo pipefail
target=$1 source=$2 work=$3 seconds=${FUZZ_SECONDS:-$4}
mkdir -p "$work/corpus" "$work/artifacts"
shopt -s nullglob
options=(-rss_limit_mb=2048 -max_len=65536 "-artifact_prefix=$work/artifacts/")
# A fixed seed (FUZZ_SEED) makes a short run repeat the same inputs on every machine.
[ -n "${FUZZ_SEED:-}" ] && options+=("-seed=$FUZZ_SEED")
regressions=("$source"/regressions/*)
if [ ${#regressions[@]} -gt 0 ]; then
  # Some kept inputs are slow by nature (a PDF whose cross-reference table poppler rebuilds takes
  # tens of seconds under the sanitizers on a busy machine): here they are checked for faults, with
  # room for that; new inputs found while fuzzing still count as hung after 30 seconds.
  "$target" "${options[@]}" -timeout=300 "${regressions[@]}"
fi
set +e
"$target" "${options[@]}" -timeout=30 -max_total_time="$seconds" -print_final_stats=1 \
  "$work/corpus" "$source/seeds" >"$work/last-run.log" 2>&1
status=$?
set -e
if [ "$status" -ne 0 ]; then
  # The fault's own report, without the coverage lines that libFuzzer prints as it goes.
  grep -v -E '^(#[0-9]+.*(NEW|REDUCE|pulse|INITED|RELOAD)|[[:space:]]+NEW_FUNC|INFO:)' "$work/last-run.log" | tail -n 60
  for input in "$work"/artifacts/*; do
    echo "input $(basename "$input") as base64:"
    head -c 4096 "$input" | base64 -w 0
    echo
  done
  echo "fuzz target $(basename "$target") failed; its input is in $work/artifacts" >&2
else
  grep -E '^(#[0-9]+[[:space:]]+DONE|stat::number_of_executed_units|stat::peak_rss_mb)' "$work/last-run.log" || true
fi
exit "$status"
