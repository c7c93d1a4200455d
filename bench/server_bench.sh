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
# Then, when PostgreSQL 15 is installed, the same on a PostgreSQL database of its own (a private
# cluster in the work directory, reached over its Unix socket, fsync on as in production):
#   4. POST on one instance, 5. POST on two instances at once (one wrk each, summed),
#   6. GET on one of them.
# QUELAR_BENCH_PG=0 skips that part; QUELAR_BENCH_PG_ARGS adds options to those instances.
#
# The last lines are a summary with the targets: GET >= 40 000 req/s with p99 < 5 ms; with the
# slow connections held, GET >= 20 000 req/s with p99 < 20 ms; POST on PostgreSQL with two
# instances >= 4 000 req/s; zero errors everywhere. The load average is printed before each run:
# other work on the machine lowers every figure.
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
pg_pids=()
pg_as=()
[ "$(id -u)" -eq 0 ] && pg_as=(runuser -u nobody --)  # PostgreSQL refuses to run as root
pgbin=/usr/lib/postgresql/15/bin
cleanup() {
  [ -n "$slow_pid" ] && kill "$slow_pid" 2>/dev/null && wait "$slow_pid" 2>/dev/null
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  for p in "${pg_pids[@]}"; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null; done
  [ -f "$work/pg/data/postmaster.pid" ] && "${pg_as[@]}" "$pgbin/pg_ctl" -D "$work/pg/data" stop -m fast >/dev/null 2>&1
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

# Starts the server in the background with its log in LOG; sets $port and $started_pid.
start_server() {  # LOG serve-args...
  local log="$1"
  shift
  "$bin" serve --listen 127.0.0.1:0 --cert cert.pem --key key.pem \
    --login-limit 1000 --submit-limit 100000000 "$@" 2>"$log" &
  started_pid=$!
  port=""
  for _ in $(seq 100); do
    port="$(sed -n 's|.*listening on https://127\.0\.0\.1:\([0-9]*\)/.*|\1|p' "$log")"
    [ -n "$port" ] && break
    sleep 0.1
  done
  [ -n "$port" ] || { echo "the server did not start:" >&2; cat "$log" >&2; exit 1; }
}

start_server server.log --db scores.db
server_pid=$started_pid
url="https://127.0.0.1:$port/api/v1"
threads="$(sed -n 's|.*listening on .* (\([0-9]*\) threads).*|\1|p' server.log)"
echo "machine: $(nproc) cores; server: $threads threads (its default: one per core)"

# Logs in over TLS with openssl and sets $token (the last line of the answer).
login() {  # PORT
  local body="{\"Username\":\"bench0001\",\"Password\":\"$password\"}"
  token="$(printf 'POST /api/v1/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s' \
    "${#body}" "$body" | timeout 10 openssl s_client -quiet -connect "127.0.0.1:$1" -CAfile ca.pem 2>/dev/null | tail -n 1)"
  [ "${#token}" -eq 64 ] || { echo "login failed" >&2; exit 1; }
}
login "$port"

summary=()
rps_of() { awk '/^Requests\/sec:/ {printf "%d", $2}' "$1"; }
p99_of() {
  awk '$1 == "99%" { v = $2; u = v; gsub(/[0-9.]/, "", u); sub(/[a-z]+$/, "", v);
       if (u == "us") v /= 1000; else if (u == "s") v *= 1000; printf "%.2f", v }' "$1"
}
errors_of() {
  if grep -qE 'Non-2xx|Socket errors' "$1"; then grep -E 'Non-2xx|Socket errors' "$1" | tr -s ' ' | paste -sd';'; else echo none; fi
}
# One summary line: requests a second, p99 in ms, errors, and the target if there is one.
add_summary() {  # NAME RPS P99 ERRORS MIN_RPS|- MAX_P99_MS|-
  local name="$1" rps="$2" p99="$3" errors="$4" min_rps="$5" max_p99="$6" verdict="-"
  if [ "$min_rps" != "-" ]; then
    local target="(>= $min_rps/s, p99 < $max_p99 ms, no errors)" p99_ok=1
    if [ "$max_p99" = "-" ]; then
      target="(>= $min_rps/s, no errors)"
    else
      awk -v p="$p99" -v m="$max_p99" 'BEGIN { exit !(p < m) }' || p99_ok=0
    fi
    if [ "$rps" -ge "$min_rps" ] && [ "$p99_ok" = 1 ] && [ "$errors" = none ]; then
      verdict="met $target"
    else
      verdict="NOT met $target"
    fi
  fi
  summary+=("$(printf '%-28s %8s req/s   p99 %7s ms   errors: %-6s  target: %s' "$name" "$rps" "$p99" "$errors" "$verdict")")
}
# wrk's report, then its summary line.
run() {  # NAME OUTFILE MIN_RPS MAX_P99_MS wrk-args...
  local name="$1" out="$2" min_rps="$3" max_p99="$4"
  shift 4
  echo "== $name  (${secs}s, $conns connections, keep-alive; load average: $(cut -d' ' -f1-3 /proc/loadavg))"
  timeout $((secs + 30)) wrk -t 2 -c "$conns" -d "${secs}s" --latency "$@" > "$out"
  cat "$out"
  add_summary "$name" "$(rps_of "$out")" "$(p99_of "$out")" "$(errors_of "$out")" "$min_rps" "$max_p99"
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
# ---- PostgreSQL: one database, one and two instances ----
if [ "${QUELAR_BENCH_PG:-1}" != 0 ] && [ -x "$pgbin/initdb" ]; then
  mkdir pg
  printf '%s\n' "$password" > pg/password
  if [ "$(id -u)" -eq 0 ]; then
    chown -R nobody pg
    chmod 711 "$work"  # nobody must reach its own directory inside
  fi
  "${pg_as[@]}" "$pgbin/initdb" -A scram-sha-256 -U quelar --pwfile=pg/password -D "$work/pg/data" >pg-init.log 2>&1 ||
    { cat pg-init.log >&2; exit 1; }
  printf "listen_addresses = ''\nunix_socket_directories = '%s'\nmax_connections = 100\n" "$work/pg" >> pg/data/postgresql.conf
  "${pg_as[@]}" "$pgbin/pg_ctl" -D "$work/pg/data" -l "$work/pg/server.log" -w start >/dev/null
  PGPASSWORD="$password" "$pgbin/psql" -qX -h "$work/pg" -U quelar -d postgres -c 'CREATE DATABASE bench' >/dev/null
  db="postgresql://quelar@/bench?host=$work/pg"
  printf '%s\n' "$password" | "$bin" add-user --db "$db" --db-password-file pg/password bench0001 2>/dev/null
  pg_ports=()
  for i in 1 2; do
    # shellcheck disable=SC2086  # QUELAR_BENCH_PG_ARGS: more serve options, split on spaces
    start_server "pg-server-$i.log" --db "$db" --db-password-file pg/password ${QUELAR_BENCH_PG_ARGS:-}
    pg_pids+=("$started_pid")
    pg_ports+=("$port")
  done
  login "${pg_ports[0]}"
  QUELAR_BENCH_TOKEN="$token" run "PG POST, 1 instance" pg-post-1.txt - - -s "$here/bench/server_post.lua" \
    "https://127.0.0.1:${pg_ports[0]}/api/v1/score"

  # Two wrk at once, half the connections each; the token of one instance is good on both.
  half=$(( (conns + 1) / 2 ))
  echo "== PG POST, 2 instances  (${secs}s, 2 x $half connections, keep-alive; load average: $(cut -d' ' -f1-3 /proc/loadavg))"
  wrk_pids=()
  for i in 0 1; do
    QUELAR_BENCH_TOKEN="$token" timeout $((secs + 30)) wrk -t 1 -c "$half" -d "${secs}s" --latency \
      -s "$here/bench/server_post.lua" "https://127.0.0.1:${pg_ports[$i]}/api/v1/score" > "pg-post-2-$i.txt" &
    wrk_pids+=($!)
  done
  wait "${wrk_pids[@]}"
  cat pg-post-2-0.txt pg-post-2-1.txt
  rps=$(( $(rps_of pg-post-2-0.txt) + $(rps_of pg-post-2-1.txt) ))
  p99="$(printf '%s\n%s\n' "$(p99_of pg-post-2-0.txt)" "$(p99_of pg-post-2-1.txt)" | sort -g | tail -n 1)"
  errors=none
  for f in pg-post-2-0.txt pg-post-2-1.txt; do [ "$(errors_of $f)" = none ] || errors="$(errors_of $f)"; done
  add_summary "PG POST, 2 instances" "$rps" "$p99" "$errors" 4000 -
  echo

  run "PG GET /score/alpha2" pg-get.txt 40000 5 "https://127.0.0.1:${pg_ports[1]}/api/v1/score/alpha2"
  echo "PostgreSQL scores stored: $(PGPASSWORD="$password" "$pgbin/psql" -qtAX -h "$work/pg" -U quelar -d bench -c 'SELECT count(*) FROM scores')"
fi

echo
echo "summary (load average now: $(cut -d' ' -f1-3 /proc/loadavg)):"
printf '  %s\n' "${summary[@]}"
