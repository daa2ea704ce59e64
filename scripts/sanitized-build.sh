#!/usr/bin/env bash
# Builds the checkout with clang and a sanitizer into a folder of its own,
# leaving the plain build as it is; prints the folder on its last line.
#   asan: AddressSanitizer + UndefinedBehaviorSanitizer, with the fuzz targets
#         (their coverage hooks cost the other programs little)
#   tsan: ThreadSanitizer
# Further arguments go to cmake. -O1 keeps stacks readable and the run
# several times faster than -O0.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
kind="${1:?usage: sanitized-build.sh asan|tsan [cmake arguments]}"
shift
case "$kind" in
  asan) opts=(-DLW_SANITIZE=address,undefined -DLW_FUZZ=ON) ;;
  tsan) opts=(-DLW_SANITIZE=thread) ;;
  *) echo "sanitized-build.sh: unknown build '$kind' (asan or tsan)" >&2; exit 2 ;;
esac
LW_BUILD_NAME="$kind" exec "$root/scripts/build.sh" Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS=-O1 \
  -DLW_BUILD_BENCH=OFF "${opts[@]}" "$@"
