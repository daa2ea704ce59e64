#!/usr/bin/env bash
# Configures and builds into build/<type> (type: Release or Debug, default Release),
# or into build/$LW_BUILD_NAME when that is set (the sanitizer builds).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
type="${1:-Release}"
shift || true
dir="$root/build/${LW_BUILD_NAME:-${type,,}}"
gen=()
command -v ninja >/dev/null && [ ! -f "$dir/Makefile" ] && gen=(-G Ninja)
cmake -S "$root" -B "$dir" "${gen[@]}" -DCMAKE_BUILD_TYPE="$type" "$@" >/dev/null
cmake --build "$dir" -j"$(nproc)"
echo "$dir"
