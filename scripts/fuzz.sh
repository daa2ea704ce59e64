#!/usr/bin/env bash
# Runs one fuzz target of the sanitizer build (building it when needed):
#   scripts/fuzz.sh NAME [seconds]      (default 60 s; NAME as in fuzz/NAME.cpp)
# Starts from the seed corpus fuzz/corpus/NAME plus what earlier runs found
# (kept in build/asan/fuzz-corpus/NAME). A failing input is saved as
# build/asan/fuzz-findings/NAME-crash-...; rerun it with
#   build/asan/fuzz/NAME <file>
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
name="${1:?usage: fuzz.sh NAME [seconds]}"
seconds="${2:-60}"
[ -f "$root/fuzz/$name.cpp" ] || { echo "fuzz.sh: no target fuzz/$name.cpp" >&2; exit 2; }
# shellcheck source=scripts/sanitizer-env.sh
source "$root/scripts/sanitizer-env.sh"

# test.sh has built the folder already and runs two targets at once.
if [ -n "${LW_FUZZ_BUILT:-}" ]; then
  dir="$root/build/asan"
else
  dir="$("$root/scripts/sanitized-build.sh" asan | tail -n 1)"
fi
work="$dir/fuzz-corpus/$name"
findings="$dir/fuzz-findings"
mkdir -p "$work" "$findings"
max_len=4096
extra=()
case "$name" in
  # Nesting needs long inputs to reach the depth limit.
  json_depth_fuzz) max_len=16384 ;;
  # Every refused request is a line on standard error; a failed property
  # still shows in the stack trace of the abort.
  execute_native_fuzz) extra=(-close_fd_mask=2) ;;
esac
log="$dir/fuzz-findings/$name.log"
status=0
"$dir/fuzz/$name" -max_total_time="$seconds" -max_len="$max_len" -timeout=20 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$findings/$name-" "${extra[@]}" "$work" "$root/fuzz/corpus/$name" \
  >"$log" 2>&1 || status=$?
runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
if [ "$status" != 0 ]; then
  echo "fuzz.sh: $name failed after ${runs:-?} runs; its report (from $log):" >&2
  grep -v '^\[' "$log" | grep -E -A40 'property failed|ERROR: |runtime error|==[0-9]+==' | head -n 60 >&2 || tail -n 40 "$log" >&2
  exit 1
fi
echo "fuzz.sh: $name: ${runs:-?} runs in $seconds s, no finding"
