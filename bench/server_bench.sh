#!/usr/bin/env bash
# Measures quelar-scored under wrk on loopback, over HTTPS (TLS 1.3) with keep-alive:
#   1. POST of scores,
#   2. GET of the (then full) top list,
#   3. the same GET while 500 slow TLS connections are held open (bench/server_slowloris.cpp:
#      each trickles a header byte a second and is opened again when the server cuts it off).
# Each run is bounded in time. The server runs with its defaults (one thread per core), the rate
# limits lifted and the per-address limit left as it is: the slow connections come from
# 127.0.0.2 and up.
#
#   bench/server_bench.sh [BUILD_DIR] [SECONDS] [CONNECTIONS] [SLOW]   (defaults: build 10 16 500)
#
# The last lines are a summary with the targets: GET >= 40 000 req/s with p99 < 5 ms; with the
# slow connections held, GET >= 20 000 req/s with p99 < 20 ms; zero errors everywhere. The load
# average is printed before each run: other work on the machine lowers every figure.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-build}"
secs="${2:-10}"
conns="${3:-16}"
slow="${4:-500}"
bin="$here/$build/bin/quelar-scored"
slowloris="$here/$build/bin/server_slowloris"
[ -x "$bin" ] || { echo "no $bin: build first" >&2; exit 1; }
[ -x "$slowloris" ] || { echo "no $slowloris: build with benchmarks on" >&2; exit 1; }
command -v wrk >/dev/null || { echo "wrk is missing (scripts/setup.sh installs it)" >&2; exit 1; }

work="$(mktemp -d)"
server_pid=""
slow_pid=""
cleanup() {
  [ -n "$slow_pid" ] && kill "$slow_pid" 2>/dev/null && wait "$slow_pid" 2>/dev/null
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"

printf 'subjectAltName=IP:127.0.0.1\n' > ext.cnf
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.pem -days 1 \
  -subj /CN=bench-ca >/dev/null 2>&1
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout key.pem -out req.csr -subj /CN=127.0.0.1 \
  >/dev/null 2>&1
openssl x509 -req -in req.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out cert.pem -days 1 -extfile ext.cnf \
  >/dev/null 2>&1
password="bench-$(LC_ALL=C tr -dc 'a-zA-Z0-9' </dev/urandom | head -c 24 || true)"
printf '%s\n' "$password" | "$bin" add-user --db scores.db bench0001 2>/dev/null

"$bin" serve --listen 127.0.0.1:0 --db scores.db --cert cert.pem --key key.pem \
  --login-limit 1000 --submit-limit 100000000 2>server.log &
server_pid=$!
port=""
for _ in $(seq 100); do
  port="$(sed -n 's|.*listening on https://127\.0\.0\.1:\([0-9]*\)/.*|\1|p' server.log)"
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "the server did not start:" >&2; cat server.log >&2; exit 1; }
url="https://127.0.0.1:$port/api/v1"
threads="$(sed -n 's|.*listening on .* (\([0-9]*\) threads).*|\1|p' server.log)"
echo "machine: $(nproc) cores; server: $threads threads (its default: one per core)"

# Log in over TLS with openssl; the token is the last line of the answer.
body="{\"Username\":\"bench0001\",\"Password\":\"$password\"}"
token="$(printf 'POST /api/v1/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s' \
  "${#body}" "$body" | timeout 10 openssl s_client -quiet -connect "127.0.0.1:$port" -CAfile ca.pem 2>/dev/null | tail -n 1)"
[ "${#token}" -eq 64 ] || { echo "login failed" >&2; exit 1; }

summary=()
# wrk's report, then one summary line: requests a second, p99 in ms, errors, the target.
run() {  # NAME OUTFILE MIN_RPS MAX_P99_MS wrk-args...
  local name="$1" out="$2" min_rps="$3" max_p99="$4"
  shift 4
  echo "== $name  (${secs}s, $conns connections, keep-alive; load average: $(cut -d' ' -f1-3 /proc/loadavg))"
  timeout $((secs + 30)) wrk -t 2 -c "$conns" -d "${secs}s" --latency "$@" > "$out"
  cat "$out"
  local rps p99 errors verdict
  rps="$(awk '/^Requests\/sec:/ {printf "%d", $2}' "$out")"
  p99="$(awk '$1 == "99%" { v = $2; u = v; gsub(/[0-9.]/, "", u); sub(/[a-z]+$/, "", v);
           if (u == "us") v /= 1000; else if (u == "s") v *= 1000; printf "%.2f", v }' "$out")"
  if grep -qE 'Non-2xx|Socket errors' "$out"; then errors="$(grep -E 'Non-2xx|Socket errors' "$out" | tr -s ' ' | paste -sd';')"; else errors=none; fi
  verdict="-"
  if [ "$min_rps" != "-" ]; then
    if [ "$rps" -ge "$min_rps" ] && awk -v p="$p99" -v m="$max_p99" 'BEGIN { exit !(p < m) }' && [ "$errors" = none ]; then
      verdict="met (>= $min_rps/s, p99 < $max_p99 ms, no errors)"
    else
      verdict="NOT met (>= $min_rps/s, p99 < $max_p99 ms, no errors)"
    fi
  fi
  summary+=("$(printf '%-28s %8s req/s   p99 %7s ms   errors: %-6s  target: %s' "$name" "$rps" "$p99" "$errors" "$verdict")")
  echo
}

QUELAR_BENCH_TOKEN="$token" run "POST /score" post.txt - - -s "$here/bench/server_post.lua" "$url/score"
run "GET /score/alpha2" get.txt 40000 5 "$url/score/alpha2"

"$slowloris" "$port" ca.pem "$slow" $((secs + 60)) > slow.txt &
slow_pid=$!
for _ in $(seq 600); do grep -q ready slow.txt && break; sleep 0.1; done
grep -q ready slow.txt || { echo "the slow connections did not open" >&2; exit 1; }
run "GET with $slow slow conns" get-slow.txt 20000 20 "$url/score/alpha2"
kill "$slow_pid" 2>/dev/null
wait "$slow_pid" 2>/dev/null || true
slow_pid=""
tail -n 1 slow.txt

echo
echo "list size now: $(printf 'GET /api/v1/score/alpha2 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n' |
  timeout 10 openssl s_client -quiet -connect "127.0.0.1:$port" -CAfile ca.pem 2>/dev/null | tail -n 1 | grep -o '"points"' | wc -l) entries"
echo "server log lines: $(wc -l < server.log)"
echo
echo "summary (load average now: $(cut -d' ' -f1-3 /proc/loadavg)):"
printf '  %s\n' "${summary[@]}"
