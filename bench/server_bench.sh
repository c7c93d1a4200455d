#!/usr/bin/env bash
# Measures quelar-scored under wrk on loopback, over HTTPS with keep-alive: first POST of scores,
# then GET of the (then full) top list. Each run is bounded in time.
#
#   bench/server_bench.sh [BUILD_DIR] [SECONDS] [CONNECTIONS]     (defaults: build 10 16)
#
# It starts its own server on 127.0.0.1 with a throwaway CA, account and database in a temporary
# directory, lifts the rate limits for the run, and prints wrk's report for each route.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-build}"
secs="${2:-10}"
conns="${3:-16}"
bin="$here/$build/bin/quelar-scored"
[ -x "$bin" ] || { echo "no $bin: build first" >&2; exit 1; }
command -v wrk >/dev/null || { echo "wrk is missing (scripts/setup.sh installs it)" >&2; exit 1; }

work="$(mktemp -d)"
server_pid=""
cleanup() {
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
  --login-limit 1000 --submit-limit 100000000 --threads 64 2>server.log &
server_pid=$!
port=""
for _ in $(seq 100); do
  port="$(sed -n 's|.*listening on https://127\.0\.0\.1:\([0-9]*\)/.*|\1|p' server.log)"
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "the server did not start:" >&2; cat server.log >&2; exit 1; }
url="https://127.0.0.1:$port/api/v1"

# Log in over TLS with openssl; the token is the last line of the answer.
body="{\"Username\":\"bench0001\",\"Password\":\"$password\"}"
token="$(printf 'POST /api/v1/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s' \
  "${#body}" "$body" | timeout 10 openssl s_client -quiet -connect "127.0.0.1:$port" -CAfile ca.pem 2>/dev/null | tail -n 1)"
[ "${#token}" -eq 64 ] || { echo "login failed" >&2; exit 1; }

# wrk prints error lines only when there were errors; say so either way.
report() {
  cat "$1"
  if grep -qE 'Non-2xx|Socket errors' "$1"; then echo "ERRORS: see above"; else echo "errors: none"; fi
}

echo "== POST $url/score  (${secs}s, $conns connections, keep-alive)"
QUELAR_BENCH_TOKEN="$token" timeout $((secs + 30)) wrk -t 2 -c "$conns" -d "${secs}s" --latency \
  -s "$here/bench/server_post.lua" "$url/score" > post.txt
report post.txt
echo
echo "== GET $url/score/alpha2  (${secs}s, $conns connections, keep-alive)"
timeout $((secs + 30)) wrk -t 2 -c "$conns" -d "${secs}s" --latency "$url/score/alpha2" > get.txt
report get.txt
echo
echo "list size now: $(printf 'GET /api/v1/score/alpha2 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n' |
  timeout 10 openssl s_client -quiet -connect "127.0.0.1:$port" -CAfile ca.pem 2>/dev/null | tail -n 1 | grep -o '"points"' | wc -l) entries"
echo "server log lines: $(wc -l < server.log)"
