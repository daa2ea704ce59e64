#!/usr/bin/env bash
# README command 1: install what is missing, build in Release and run the
# bundled example home (offline; it ends by itself).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
dir="$("$root/scripts/build.sh" Release -DLW_BUILD_TESTS=OFF | tail -n 1)"
"$root/examples/run.sh" "$dir/lanternworks"
