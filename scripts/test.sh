#!/usr/bin/env bash
# README command 2: install what is missing, build and run every check.
#   1. plain Debug build (gcc): unit tests two at a time, end-to-end tests
#      (each starts its own Chromium) one at a time;
#   2. clang with AddressSanitizer + UndefinedBehaviorSanitizer: the same tests;
#   3. clang with ThreadSanitizer: the unit and end-to-end tests;
#   4. every fuzz target of the sanitizer build for 30 s.
# --quick runs stage 1 only. Other arguments go to cmake for the plain build.
# Each stage says how long it took; a failing stage does not stop the next.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
quick=0
args=()
for a in "$@"; do
  if [ "$a" = --quick ]; then quick=1; else args+=("$a"); fi
done
"$root/scripts/setup.sh"

status=0
failed=()
stage_start=0
begin() { stage_start=$SECONDS; echo "test.sh: $1"; }
end() { echo "test.sh: $1 took $((SECONDS - stage_start)) s"; }
check() {  # name command...: runs it, remembering a failure
  local name=$1
  shift
  "$@" || { status=1; failed+=("$name"); }
}

begin "plain build and tests"
dir="$("$root/scripts/build.sh" Debug "${args[@]}" | tail -n 1)"
if [ "$quick" = 0 ]; then
  # The sanitizer builds compile while tests run: end-to-end tests mostly
  # wait on the browser, and the two cores would otherwise idle.
  mkdir -p "$root/build"
  nice -n 10 "$root/scripts/sanitized-build.sh" asan >"$root/build/asan-build.log" 2>&1 &
  asan_build=$!
fi
check "plain unit" ctest --test-dir "$dir" -L unit -j2 --output-on-failure
check "plain e2e" ctest --test-dir "$dir" -L e2e -j1 --output-on-failure
end "plain build and tests"

if [ "$quick" = 0 ]; then
  # shellcheck source=scripts/sanitizer-env.sh
  source "$root/scripts/sanitizer-env.sh"
  asan="$root/build/asan"
  tsan="$root/build/tsan"

  begin "AddressSanitizer + UndefinedBehaviorSanitizer build and tests"
  if wait "$asan_build"; then
    nice -n 10 "$root/scripts/sanitized-build.sh" tsan >"$root/build/tsan-build.log" 2>&1 &
    tsan_build=$!
    check "asan unit" ctest --test-dir "$asan" -L unit -j2 --output-on-failure
    check "asan e2e" ctest --test-dir "$asan" -L e2e -j1 --output-on-failure
  else
    tail -n 40 "$root/build/asan-build.log" >&2
    check "asan build" false
    "$root/scripts/sanitized-build.sh" tsan >"$root/build/tsan-build.log" 2>&1 &
    tsan_build=$!
  fi
  end "AddressSanitizer + UndefinedBehaviorSanitizer build and tests"

  begin "ThreadSanitizer build and tests"
  if wait "$tsan_build"; then
    check "tsan unit" ctest --test-dir "$tsan" -L unit -j2 --output-on-failure
    # Every end-to-end test, not only the session, runner and bridge ones:
    # the others add about 3 minutes and have found races at the host's
    # exit that no unit test reaches.
    check "tsan e2e" ctest --test-dir "$tsan" -L e2e -j1 --output-on-failure
  else
    tail -n 40 "$root/build/tsan-build.log" >&2
    check "tsan build" false
  fi
  end "ThreadSanitizer build and tests"

  begin "fuzz targets, 30 s each, two at a time"
  targets=("$root"/fuzz/*_fuzz.cpp)
  for ((i = 0; i < ${#targets[@]}; i += 2)); do
    pids=()
    for target in "${targets[@]:i:2}"; do
      LW_FUZZ_BUILT=1 "$root/scripts/fuzz.sh" "$(basename "$target" .cpp)" 30 &
      pids+=($!)
    done
    for pid in "${pids[@]}"; do wait "$pid" || check "fuzz" false; done
  done
  end "fuzz targets, 30 s each, two at a time"
fi

if [ "$status" != 0 ]; then
  echo "test.sh: failed: ${failed[*]}" >&2
fi
exit $status
