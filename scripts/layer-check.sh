#!/usr/bin/env bash
# Lists every include of ours that points up a layer, or from one feature
# folder into another, and exits 1 when there is one (0: the graph is clean).
#   scripts/layer-check.sh [--graph] [DIR]
# --graph also prints which folder includes which, and how often; DIR is the
# source tree to check (default: the one this script belongs to).
# The build's link checks catch a call upward; this catches the include that
# needs no symbol (an inline function, a type, a constant).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
graph=0
if [ "${1:-}" = --graph ]; then
  graph=1
  shift
fi
[ $# -le 1 ] || { echo "usage: layer-check.sh [--graph] [DIR]" >&2; exit 2; }
[ $# -eq 0 ] || root="$1"

# Top to bottom. The feature folders share a level, yet none includes
# another: they reach each other only through hooks the Host wires.
declare -A level=([app]=4 [http]=3 [steps]=3 [bridge]=3 [legacy]=3 [queue]=3 [evidence]=3 [cdp]=2 [platform]=1 [base]=0)

cd "$root" || exit 2
folders=()
for folder in "${!level[@]}"; do [ -d "$folder" ] && folders+=("$folder"); done
[ ${#folders[@]} -gt 0 ] || { echo "layer-check: no layer folder in $root" >&2; exit 2; }
declare -A edges=()
crossings=0
while IFS= read -r hit; do
  # hit: folder/file.h:12:#include "other/name.h"
  file="${hit%%:*}"
  rest="${hit#*:}"
  line="${rest%%:*}"
  [[ "${rest#*:}" =~ \"([^\"]+)\" ]] || continue
  target="${BASH_REMATCH[1]}"
  from="${file%%/*}"
  to="${target%%/*}"
  [ "$to" != "$target" ] || continue  # a file of its own folder, named without one
  edges["$from -> $to"]=$(( ${edges["$from -> $to"]:-0} + 1 ))
  [ "$to" = "$from" ] && continue
  if [ -z "${level[$to]:-}" ]; then
    echo "$file:$line: includes $target, which is in no layer" >&2
  elif (( level[$to] > level[$from] )); then
    echo "$file:$line: includes $target: $to/ is above $from/" >&2
  elif (( level[$to] == level[$from] )); then
    echo "$file:$line: includes $target: $from/ reaches $to/ only through hooks the Host wires" >&2
  else
    continue
  fi
  crossings=$((crossings + 1))
done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' --include='*.h' --include='*.cpp' \
           "${folders[@]}" | sort -t: -k1,1 -k2,2n)

if (( graph )); then
  for edge in "${!edges[@]}"; do echo "$edge ${edges[$edge]}"; done | sort
fi
if (( crossings )); then
  echo "layer-check: $crossings include(s) cross the layers" >&2
  exit 1
fi
echo "layer-check: no include crosses the layers"
