#!/usr/bin/env bash
# Starts a private score server for this machine and tells the game how to reach it.
#
#   env_file="$(scripts/local-server.sh [BUILD_DIR])" && . "$env_file"    # start (or reuse) it
#                                     (BUILD_DIR: relative to the repository, or absolute; default build)
#   scripts/local-server.sh --stop                                       # stop it
#
# Everything lives in ${XDG_DATA_HOME:-~/.local/share}/quelar, readable by the owner only:
#   ca.pem, ca-key.pem          a local CA, made once
#   server-cert.pem, -key.pem   a certificate for 127.0.0.1 and localhost, signed by that CA
#   scores.db                   the server's database
#   player.cred                 the player account made on first run (name and random password)
#   account.done                marks that the account is in scores.db
#   score-env.sh                the four QUELAR_SCORE_* settings, as export lines
#   server.pid, server.log      the running server and its request log
#
# The password is never printed: it goes to add-user on standard input and into the two 0600
# files above. Standard output carries only the path of score-env.sh. The server listens on
# 127.0.0.1 on a port the system picks; a server already running from an earlier call is reused.
set -euo pipefail
umask 077

here="$(cd "$(dirname "$0")/.." && pwd)"
data="${XDG_DATA_HOME:-$HOME/.local/share}/quelar"
pidfile="$data/server.pid"
envfile="$data/score-env.sh"

say() { echo "local-server: $*" >&2; }

running_pid() {
  [ -f "$pidfile" ] || return 1
  local pid
  pid="$(cat "$pidfile")"
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null && grep -q quelar-scored "/proc/$pid/cmdline" 2>/dev/null || return 1
  echo "$pid"
}

if [ "${1:-}" = "--stop" ]; then
  if pid="$(running_pid)"; then
    kill "$pid"
    say "stopped the server (pid $pid)"
  fi
  rm -f "$pidfile"
  exit 0
fi

build="${1:-build}"
case "$build" in /*) ;; *) build="$here/$build" ;; esac
bin="$build/bin/quelar-scored"
[ -x "$bin" ] || { say "no $bin: build first (make build)"; exit 1; }
command -v openssl >/dev/null || { say "openssl is missing (scripts/setup.sh installs it)"; exit 1; }
mkdir -p "$data"
chmod 700 "$data"
cd "$data"

# The CA: made once, kept so that a game started earlier keeps trusting the server.
if [ ! -s ca.pem ] || [ ! -s ca-key.pem ]; then
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca-key.pem -out ca.pem \
    -days 3650 -subj "/CN=Quelar local score server CA" >/dev/null 2>&1
  rm -f server-cert.pem
  say "made a local CA in $data"
fi
# The server certificate: remade when missing or within a day of expiring.
if [ ! -s server-cert.pem ] || [ ! -s server-key.pem ] || ! openssl x509 -checkend 86400 -noout -in server-cert.pem >/dev/null 2>&1; then
  printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' > server-ext.cnf
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout server-key.pem -out server.csr \
    -subj "/CN=localhost" >/dev/null 2>&1
  openssl x509 -req -in server.csr -CA ca.pem -CAkey ca-key.pem -CAcreateserial -out server-cert.pem \
    -days 397 -extfile server-ext.cnf >/dev/null 2>&1
  rm -f server.csr server-ext.cnf
  say "made a server certificate for 127.0.0.1"
fi

# The player account: a 10-character name and 51 random letters, digits and punctuation marks
# (none that a shell or JSON would treat specially).
random_text() { LC_ALL=C tr -dc "$1" </dev/urandom | head -c "$2" || true; }
if [ ! -s player.cred ]; then
  user="player$(random_text 'a-z0-9' 4)"
  pass="$(random_text 'A-Za-z0-9!#%+,./:=?@^_~-' 51)"
  [ "${#user}" -eq 10 ] && [ "${#pass}" -eq 51 ] || { say "could not read /dev/urandom"; exit 1; }
  printf 'user=%s\npass=%s\n' "$user" "$pass" > player.cred
  rm -f account.done
fi
user="$(sed -n 's/^user=//p' player.cred)"
pass="$(sed -n 's/^pass=//p' player.cred)"
# The account goes into the database on first run, and again if the database was removed;
# --replace makes a database kept from an earlier account file take this password.
if [ ! -e account.done ] || [ ! -s scores.db ]; then
  printf '%s\n' "$pass" | "$bin" add-user --db scores.db --replace "$user" 2>/dev/null
  touch account.done
  say "saved the player account $user"
fi

# True when the server at URL answers the list request over TLS with our CA (openssl, not curl,
# since setup installs only the former).
answers() {
  local hostport="${1#https://}"
  hostport="${hostport%%/*}"
  printf 'GET /api/v1/score/alpha2 HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n\r\n' "$hostport" |
    timeout 3 openssl s_client -quiet -connect "$hostport" -CAfile ca.pem -verify_return_error 2>/dev/null |
    head -n 1 | grep -q ' 200 '
}

url=""
if pid="$(running_pid)" && [ -s server.url ] && answers "$(cat server.url)"; then
  url="$(cat server.url)"
  say "reusing the server on $url (pid $pid)"
else
  [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null || true
  : > server.log
  setsid "$bin" serve --listen 127.0.0.1:0 --db scores.db --cert server-cert.pem --key server-key.pem \
    </dev/null >/dev/null 2>>server.log &
  echo $! > "$pidfile"
  for _ in $(seq 100); do
    url="$(sed -n 's|.*listening on \(https://[^ ]*\).*|\1|p' server.log | head -n 1)"
    if [ -n "$url" ] && answers "$url"; then break; fi
    url=""
    kill -0 "$(cat "$pidfile")" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$url" ]; then
    say "the server did not start; its log:"
    cat server.log >&2
    exit 1
  fi
  echo "$url" > server.url
  say "server on $url (pid $(cat "$pidfile"), log in $data/server.log)"
fi

{
  printf 'export QUELAR_SCORE_URL=%q\n' "$url"
  printf 'export QUELAR_SCORE_CA=%q\n' "$data/ca.pem"
  printf 'export QUELAR_SCORE_USERNAME=%q\n' "$user"
  printf 'export QUELAR_SCORE_PASSWORD=%q\n' "$pass"
} > "$envfile"
echo "$envfile"
