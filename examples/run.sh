#!/usr/bin/env bash
# Runs the example home with the given lanternworks binary: copies the home to
# build/example-home, serves examples/site on a free loopback port, and shows
# what the run produced.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bin="${1:?usage: run.sh path/to/lanternworks}"
work="$here/../build/example-home"
rm -rf "$work"
mkdir -p "$work"
cp -r "$here/home/." "$work/"

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
site_port="$(free_port)"
cdp_port="$(free_port)"
http_port="$(free_port)"
sed -i "s/^Port=0$/Port=$http_port/" "$work/config.ini"
python3 - "$work/config.ini" "$cdp_port" <<'PY'
import sys
path, port = sys.argv[1], sys.argv[2]
lines = open(path, encoding="utf-8").read().splitlines()
out = []
for line in lines:
    out.append(line)
    if line.strip().lower() == "[browser]":
        out.append("Port=" + port)
open(path, "w", encoding="utf-8").write("\r\n".join(out) + "\r\n")
PY
printf '\xef\xbb\xbftok_port=%s\r\ntok_user=Ada Lovelace\r\n' "$site_port" > "$work/token.txt"

python3 -m http.server "$site_port" --bind 127.0.0.1 --directory "$here/site" >/dev/null 2>&1 &
server=$!
trap 'kill $server 2>/dev/null || true' EXIT
# The first step opens a page of this server: it must be listening first.
for _ in $(seq 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$site_port") 2>/dev/null && break
  sleep 0.1
done

echo "== lanternworks --home $work"
timeout 120 "$bin" --home "$work"
echo "== output files"
ls -l "$work/out" 2>/dev/null || echo "(no out/ folder)"
echo "== last log lines"
tail -n 15 "$work/log/"*.txt 2>/dev/null | tr -d '\r'
