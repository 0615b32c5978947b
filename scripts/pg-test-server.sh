#!/usr/bin/env bash
# A throwaway PostgreSQL 15 cluster for the test suite.
#
#   scripts/pg-test-server.sh start DIR   fresh cluster in DIR, server started;
#                                         prints `export` lines (also in DIR/env.sh)
#   scripts/pg-test-server.sh stop DIR    stops the server of DIR (no error if none)
#   scripts/pg-test-server.sh env DIR     prints the `export` lines of the running server
#
# Typical use:  eval "$(scripts/pg-test-server.sh start build/pg)"
#
# The server listens on 127.0.0.1 only (port 54329, or ZENTOR_TEST_PG_PORT, or
# the next free one) and on a unix socket in a private folder of the cluster.
# TCP logins use scram-sha-256. The login role `zentor` owns the database
# `zentor_test` (EUC_CN, C collation); fixtures are loaded with it. The login
# `zentor_clerk` is the least-privilege role of docs/database-rights.md
# (scripts/rights/postgresql-role.sql; its grants are given per table set by
# scripts/rights/postgresql-grants.sql): ZENTOR_TEST_PG_USER and _PASSWORD name
# it, ZENTOR_TEST_PG_OWNER and _OWNER_PASSWORD the owner. Run as root, initdb
# and the server run as the `postgres` OS user; otherwise as the current user.
#
# When the postgres user cannot reach DIR (e.g. a checkout under /root), or DIR
# is too long or odd for a socket path, the cluster goes to
# /tmp/zentor-pg-<hash of DIR> instead; DIR then holds only env.sh.
#
# Tests may stop and start the server themselves, as ZENTOR_TEST_PG_OSUSER:
#   $ZENTOR_TEST_PG_BIN/pg_ctl -D "$ZENTOR_TEST_PG_DIR" -l "$ZENTOR_TEST_PG_LOG" -w start
# The data directory's postgresql.conf holds port, addresses and socket folder,
# so no further options are needed. Always pass -l: a server started without
# it keeps the caller's stdout/stderr open (ctest would wait for it).
set -euo pipefail

SCRIPTS=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd -P)
PG_BIN=/usr/lib/postgresql/15/bin
PG_DATABASE=zentor_test
PG_OWNER=zentor
PG_OWNER_PASSWORD='owner;pw}{= 主人'
PG_USER=zentor_clerk
# Deliberately awkward: ODBC separators and braces, a blank, non-ASCII (UTF-8).
PG_PASSWORD='a;b}c{d=e 密码'
PG_SUPERUSER=postgres
DEFAULT_PORT=54329

SERVER_SCRIPT_NAME=pg-test-server
source "$(dirname "${BASH_SOURCE[0]}")/lib/test-server-cli.sh"
server_args "$@"

# Settings of the caller's environment must not redirect our own psql calls.
unset PGHOST PGHOSTADDR PGPORT PGDATABASE PGUSER PGPASSWORD PGPASSFILE PGSERVICE \
      PGSERVICEFILE PGOPTIONS PGSSLMODE PGDATA PGCLIENTENCODING PGTZ 2>/dev/null || true

[ -x "$PG_BIN/initdb" ] || die "$PG_BIN/initdb not found; run scripts/install-deps.sh"

mkdir -p "$dir_arg"
DIR=$(cd "$dir_arg" && pwd -P)

if [ "$(id -u)" -eq 0 ]; then
  OSUSER=postgres
  id "$OSUSER" >/dev/null 2>&1 || die "OS user '$OSUSER' does not exist (is the postgresql package installed?)"
  as_osuser() { (cd / && runuser -u "$OSUSER" -- "$@"); }
else
  OSUSER=$(id -un)
  as_osuser() { (cd / && "$@"); }
fi

hash=$(printf '%s' "$DIR" | sha1sum | cut -c1-12)
TMP_CLUSTER=/tmp/zentor-pg-$hash

# Where the cluster of DIR lives: DIR/cluster when usable, else the /tmp folder.
# The answer depends only on DIR and the machine, so stop finds what start made.
choose_cluster_root() {
  local root=$DIR/cluster
  # unix_socket_directories is a comma-separated list and a socket path is
  # limited to about 107 bytes: keep to plain, short paths.
  if [[ ! "$root" =~ ^[A-Za-z0-9._/+-]+$ ]] || [ ${#root} -gt 80 ]; then
    echo "$TMP_CLUSTER"; return
  fi
  if [ "$(id -u)" -eq 0 ] && ! runuser -u "$OSUSER" -- test -x "$DIR" 2>/dev/null; then
    echo "$TMP_CLUSTER"; return
  fi
  echo "$root"
}

pg_ctl_stop() {
  # $1: data directory. Fast shutdown first, then immediate, then by pid.
  local data=$1 pid
  [ -f "$data/postmaster.pid" ] || return 0
  if as_osuser "$PG_BIN/pg_ctl" -D "$data" -m fast -w -t 20 stop >/dev/null 2>&1; then
    return 0
  fi
  as_osuser "$PG_BIN/pg_ctl" -D "$data" -m immediate -w -t 10 stop >/dev/null 2>&1 && return 0
  pid=$(head -n1 "$data/postmaster.pid" 2>/dev/null || true)
  if [[ "$pid" =~ ^[0-9]+$ ]] && kill -0 "$pid" 2>/dev/null; then
    # Only a postmaster that runs on this very data directory.
    if tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -q -- "$data"; then
      kill -QUIT "$pid" 2>/dev/null || true
      sleep 1
    fi
  fi
  rm -f "$data/postmaster.pid"
}

stop_all() {
  local root
  for root in "$DIR/cluster" "$TMP_CLUSTER"; do
    if [ -d "$root/data" ]; then
      pg_ctl_stop "$root/data"
    fi
  done
}

write_env() {
  # $1 root, $2 port
  local root=$1 port=$2 f=$DIR/env.sh
  {
    echo "# Written by scripts/pg-test-server.sh; source it or eval its lines."
    printf 'export ZENTOR_TEST_PG_HOST=%s\n' 127.0.0.1
    printf 'export ZENTOR_TEST_PG_PORT=%s\n' "$port"
    printf 'export ZENTOR_TEST_PG_DATABASE=%s\n' "$PG_DATABASE"
    printf 'export ZENTOR_TEST_PG_USER=%s\n' "$PG_USER"
    printf 'export ZENTOR_TEST_PG_PASSWORD=%s\n' "$(sh_quote "$PG_PASSWORD")"
    printf 'export ZENTOR_TEST_PG_OWNER=%s\n' "$PG_OWNER"
    printf 'export ZENTOR_TEST_PG_OWNER_PASSWORD=%s\n' "$(sh_quote "$PG_OWNER_PASSWORD")"
    printf 'export ZENTOR_TEST_PG_DIR=%s\n' "$(sh_quote "$root/data")"
    printf 'export ZENTOR_TEST_PG_BIN=%s\n' "$(sh_quote "$PG_BIN")"
    printf 'export ZENTOR_TEST_PG_OSUSER=%s\n' "$(sh_quote "$OSUSER")"
    printf 'export ZENTOR_TEST_PG_SOCKET_DIR=%s\n' "$(sh_quote "$root/sock")"
    printf 'export ZENTOR_TEST_PG_LOG=%s\n' "$(sh_quote "$root/data/server.log")"
  } >"$f.tmp"
  mv -f "$f.tmp" "$f"
}

psql_super() {
  # psql as the superuser over the private socket; script on stdin.
  local root=$1 port=$2; shift 2
  as_osuser env PGCLIENTENCODING=UTF8 "$PG_BIN/psql" -X -q -v ON_ERROR_STOP=1 \
    -h "$root/sock" -p "$port" -U "$PG_SUPERUSER" "$@"
}

do_start() {
  stop_all
  rm -f "$DIR/env.sh"

  local root
  root=$(choose_cluster_root)
  if [ "$root" = "$TMP_CLUSTER" ]; then
    say "cluster for $DIR lives in $root (the postgres user cannot use $DIR itself)"
  fi
  rm -rf "$root"
  mkdir -p "$root"
  chmod 0700 "$root"
  if [ "$(id -u)" -eq 0 ]; then chown "$OSUSER:" "$root"; fi
  as_osuser mkdir -m 0700 "$root/sock"

  local pwfile
  pwfile=$(as_osuser mktemp "$root/pw.XXXXXX")
  # The superuser's password is never used (socket logins are trusted), but
  # initdb wants one for scram host logins.
  as_osuser sh -c 'head -c 24 /dev/urandom | od -An -tx1 | tr -d " \n" >"$1"' sh "$pwfile"
  as_osuser "$PG_BIN/initdb" -D "$root/data" -U "$PG_SUPERUSER" --pwfile="$pwfile" \
      -E UTF8 --locale=C --auth-local=trust --auth-host=scram-sha-256 -N >"$root/initdb.log" 2>&1 \
    || { cat "$root/initdb.log" >&2; die "initdb failed"; }
  rm -f "$pwfile"

  # Only trusted socket logins (folder 0700, so only the OS user and root reach
  # it) and password logins from 127.0.0.1.
  as_osuser sh -c 'cat >"$1"' sh "$root/data/pg_hba.conf" <<'EOF'
# TYPE  DATABASE  USER  ADDRESS        METHOD
local   all       all                  trust
host    all       all   127.0.0.1/32   scram-sha-256
EOF

  local port=${ZENTOR_TEST_PG_PORT:-$DEFAULT_PORT} tries=0 started=0
  [[ "$port" =~ ^[0-9]+$ ]] || die "ZENTOR_TEST_PG_PORT is not a number: $port"
  while [ $tries -lt 40 ]; do
    tries=$((tries + 1))
    if port_busy "$port"; then
      say "port $port is busy, trying $((port + 1))"
      port=$((port + 1)); continue
    fi
    as_osuser sh -c 'cat >>"$1"' sh "$root/data/postgresql.conf" <<EOF

# --- throwaway test server ---
port = $port
listen_addresses = '127.0.0.1'
unix_socket_directories = '$root/sock'
unix_socket_permissions = 0700
password_encryption = 'scram-sha-256'
lc_messages = 'C'
fsync = off
synchronous_commit = off
full_page_writes = off
max_connections = 50
shared_buffers = 32MB
EOF
    if as_osuser "$PG_BIN/pg_ctl" -D "$root/data" -l "$root/data/server.log" -w -t 60 start >/dev/null 2>&1; then
      started=1; break
    fi
    # Lost a race for the port, or something worse: the log tells.
    if grep -q 'could not bind\|Address already in use' "$root/data/server.log" 2>/dev/null; then
      say "port $port was taken meanwhile, trying $((port + 1))"
      port=$((port + 1)); continue
    fi
    tail -n 30 "$root/data/server.log" >&2 || true
    die "the server did not start"
  done
  [ $started -eq 1 ] || die "no free port found"

  local i
  for i in $(seq 1 60); do
    "$PG_BIN/pg_isready" -q -h 127.0.0.1 -p "$port" && break
    sleep 0.5
  done
  "$PG_BIN/pg_isready" -q -h 127.0.0.1 -p "$port" || die "server on port $port is not ready"

  # The roles live in the UTF8 `postgres` database, so the password literals
  # are taken as UTF-8; psql's :'var' quotes them (doubling any ').
  psql_super "$root" "$port" -d postgres -v "pw=$PG_OWNER_PASSWORD" -v "who=$PG_OWNER" \
      -v "db=$PG_DATABASE" <<'EOF' || die "could not create the owner and the database"
CREATE ROLE :"who" LOGIN PASSWORD :'pw';
CREATE DATABASE :"db" OWNER :"who" ENCODING 'EUC_CN' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0;
EOF
  # The least-privilege login, as docs/database-rights.md creates it, then
  # given the test password.
  psql_super "$root" "$port" -d postgres <"$SCRIPTS/rights/postgresql-role.sql" \
    || die "scripts/rights/postgresql-role.sql failed"
  psql_super "$root" "$port" -d postgres -v "pw=$PG_PASSWORD" -v "who=$PG_USER" <<'EOF' \
    || die "could not set the password of $PG_USER"
ALTER ROLE :"who" PASSWORD :'pw';
EOF

  write_env "$root" "$port"
  say "server ready on 127.0.0.1:$port (data: $root/data, log: $root/data/server.log)"
  cat "$DIR/env.sh"
}

run_server_command
