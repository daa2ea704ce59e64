#!/usr/bin/env bash
# README command 2: install what is missing, build with tests and run them
# all. Unit tests run two at a time; the end-to-end tests, each of which
# starts its own Chromium, run one at a time.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
dir="$("$root/scripts/build.sh" Debug "$@" | tail -n 1)"

status=0
ctest --test-dir "$dir" -L unit -j2 --output-on-failure || status=1
ctest --test-dir "$dir" -L e2e -j1 --output-on-failure || status=1
exit $status
