#!/usr/bin/env bash
# Opens Zentor on the demo library (a SQLite file reached through ODBC, or the
# same library in a throwaway PostgreSQL or MariaDB server).
#
#   scripts/run-demo.sh [--engine sqlite|postgresql|mariadb] [zentor arguments]
#
# With --engine postgresql or mariadb the script starts that test server
# (scripts/pg-test-server.sh, scripts/mariadb-test-server.sh; its files in
# demo/<engine>/, stopped again when the tool ends), loads the demo library
# into it (an EUC_CN or gbk database), writes a profile in
# demo/registry-<engine>.reg naming the data source LibServer with the
# least-privilege login of docs/database-rights.md, and starts the tool on it.
# There the journal of corrections is the one shared by every desk: when the
# demo database does not hold its tables yet, `zentor-admin journal setup`
# makes them with the database owner's login (a profile in a temporary
# registry file), and the owner then gives the clerk its rights on them
# (scripts/rights/<engine>-journal-grants.sql), as an administrator would.
# The SQLite demo keeps this desk's journal file.
#
# Installs what is missing, builds the program, makes demo/library.db once
# (delete it to get a fresh one), and starts build/bin/zentor with its own
# ODBC data source file and its own registry hive, both under demo/: your
# ~/.odbc.ini and the machine's profile are left alone. With no hive file the
# program has no profile and connects through its fallback data source
# "LibODBC", which demo/odbc.ini defines. Barcodes to try: demo/barcodes.txt;
# a delivery list for the batch window (F7, then Ctrl+O): demo/delivery.txt.
# Without a display, it starts Xvfb on a free display and says so.
set -euo pipefail

engine=sqlite
if [ "${1:-}" = --engine ]; then
  engine=${2:-}
  shift 2 || true
fi
case "$engine" in
  sqlite|postgresql|mariadb) ;;
  *) echo "usage: $0 [--engine sqlite|postgresql|mariadb] [zentor arguments]" >&2; exit 2 ;;
esac

source "$(dirname "${BASH_SOURCE[0]}")/lib/build.sh"
zentor_build default -DCMAKE_BUILD_TYPE="${ZENTOR_BUILD_TYPE:-Release}" zentor zentor-admin
DEMO=$ROOT/demo

mkdir -p "$DEMO"
# The Debian python3 is the one install-deps.sh guarantees (with sqlite3).
PYTHON=python3
[ -x /usr/bin/python3 ] && PYTHON=/usr/bin/python3

server_dir=""
stop_server() {
  if [ -n "$server_dir" ]; then
    local script=pg-test-server.sh
    [ "$engine" = mariadb ] && script=mariadb-test-server.sh
    bash "$ROOT/scripts/$script" stop "$server_dir" >&2 || true
  fi
}

# SQL on stdin, run as the owner of the server's demo database over TCP (as
# an administrator would, with its password); rows come out unadorned.
owner_sql() {
  if [ "$engine" = postgresql ]; then
    PGPASSWORD=$ZENTOR_TEST_PG_OWNER_PASSWORD PGCLIENTENCODING=UTF8 \
      "$ZENTOR_TEST_PG_BIN/psql" -X -q -tA -v ON_ERROR_STOP=1 -h "$ZENTOR_TEST_PG_HOST" \
      -p "$ZENTOR_TEST_PG_PORT" -U "$ZENTOR_TEST_PG_OWNER" -d zentor_demo
  else
    MYSQL_PWD=$ZENTOR_TEST_MARIADB_OWNER_PASSWORD mariadb --no-defaults --default-character-set=utf8mb4 \
      -N -B -h "$ZENTOR_TEST_MARIADB_HOST" -P "$ZENTOR_TEST_MARIADB_PORT" -u "$ZENTOR_TEST_MARIADB_OWNER" zentor_demo
  fi
}

# The shared journal in the demo database, set up as the administrator does:
# by zentor-admin journal setup on the owner's profile when it is not there
# yet or is of the version before (which setup upgrades, keeping its
# entries); then the clerk's rights on it, given by the owner (given again on
# every run: a grant held already changes nothing).
# $1 $2: the owner's login and password.
setup_shared_journal() {
  local present
  if [ "$engine" = postgresql ]; then
    present=$(owner_sql <<'EOF'
select (to_regclass('zentor_journal_entry') is not null)::int + (to_regclass('zentor_journal_row') is not null)::int
  + (to_regclass('zentor_journal_version') is not null)::int;
EOF
    )
  else
    present=$(owner_sql <<'EOF'
select count(*) from information_schema.tables
 where table_schema = database()
   and table_name in ('zentor_journal_entry', 'zentor_journal_row', 'zentor_journal_version');
EOF
    )
  fi
  if [ "$present" = 3 ]; then
    echo "The shared journal is in zentor_demo already."
  else
    # The owner's profile lives only as long as the command; the clerk's is
    # the demo's.
    local hive status=0
    hive=$(mktemp -d)
    printf '%s\n' "$2" | ZENTOR_REGISTRY_FILE=$hive/owner.reg \
      "$BUILD/bin/zentor-admin" profile set --dsn LibServer --user "$1" --password-stdin >/dev/null || status=$?
    [ $status -ne 0 ] || ZENTOR_REGISTRY_FILE=$hive/owner.reg "$BUILD/bin/zentor-admin" journal setup || status=$?
    rm -rf "$hive"
    [ $status -eq 0 ] || { echo "Could not set up the shared journal in zentor_demo" >&2; exit 1; }
  fi
  owner_sql <"$ROOT/scripts/rights/$engine-journal-grants.sql" >/dev/null
}

if [ "$engine" = sqlite ]; then
  # A library made before the delivery list existed is made again with it.
  if [ ! -f "$DEMO/library.db" ] || [ ! -f "$DEMO/delivery.txt" ]; then
    rm -f "$DEMO/library.db"
    "$PYTHON" scripts/make-demo-library.py "$DEMO/library.db"
  elif [ -f "$DEMO/barcodes.txt" ]; then
    echo "Using the existing $DEMO/library.db. Barcodes worth trying:"
    sed 's/^/  /' "$DEMO/barcodes.txt"
  fi

  # The SQLite3 driver is registered system-wide (/etc/odbcinst.ini) by the
  # libsqliteodbc package; only the data source is ours.
  cat >"$DEMO/odbc.ini" <<EOF
[LibODBC]
Description=Zentor demo library
Driver=SQLite3
Database=$DEMO/library.db
Timeout=5000
EOF
  # Absent on purpose: no profile, so the fallback data source is used. A profile
  # saved from the connection dialog lands here, not in the machine's hive.
  export ZENTOR_REGISTRY_FILE=$DEMO/registry.reg
else
  server_dir=$DEMO/$engine
  trap stop_server EXIT
  if [ "$engine" = postgresql ]; then
    eval "$(bash scripts/pg-test-server.sh start "$server_dir")"
    "$PYTHON" scripts/make-demo-library.py postgresql zentor_demo "$server_dir"
    cat >"$DEMO/odbc-$engine.ini" <<EOF
[LibServer]
Description=Zentor demo library in PostgreSQL
Driver=PostgreSQL Unicode
Servername=$ZENTOR_TEST_PG_HOST
Port=$ZENTOR_TEST_PG_PORT
Database=zentor_demo
EOF
    user=$ZENTOR_TEST_PG_USER password=$ZENTOR_TEST_PG_PASSWORD
    owner=$ZENTOR_TEST_PG_OWNER owner_password=$ZENTOR_TEST_PG_OWNER_PASSWORD
  else
    eval "$(bash scripts/mariadb-test-server.sh start "$server_dir")"
    "$PYTHON" scripts/make-demo-library.py mariadb zentor_demo "$server_dir"
    cat >"$DEMO/odbc-$engine.ini" <<EOF
[LibServer]
Description=Zentor demo library in MariaDB
Driver=MariaDB Unicode
Server=$ZENTOR_TEST_MARIADB_HOST
Port=$ZENTOR_TEST_MARIADB_PORT
Database=zentor_demo
EOF
    user=$ZENTOR_TEST_MARIADB_USER password=$ZENTOR_TEST_MARIADB_PASSWORD
    owner=$ZENTOR_TEST_MARIADB_OWNER owner_password=$ZENTOR_TEST_MARIADB_OWNER_PASSWORD
  fi
  export ODBCINI=$DEMO/odbc-$engine.ini
  setup_shared_journal "$owner" "$owner_password"
  # The profile, written by the administration command as on a desk computer.
  rm -f "$DEMO/registry-$engine.reg"
  printf '%s\n' "$password" | ZENTOR_REGISTRY_FILE=$DEMO/registry-$engine.reg \
    "$BUILD/bin/zentor-admin" profile set --dsn LibServer --user "$user" --password-stdin >/dev/null
  export ZENTOR_REGISTRY_FILE=$DEMO/registry-$engine.reg
fi

if [ "$engine" = sqlite ]; then
  export ODBCINI=$DEMO/odbc.ini
else
  export ODBCINI=$DEMO/odbc-$engine.ini
fi

xvfb_pid=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  stop_server
}
trap cleanup EXIT

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  command -v Xvfb >/dev/null || { echo "No display and no Xvfb (run scripts/install-deps.sh)" >&2; exit 1; }
  displayfile=$(mktemp)
  # -displayfd: Xvfb picks a free display itself and writes its number.
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$displayfile" >"$DEMO/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 1 100); do
    [ -s "$displayfile" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  num=$(tr -dc '0-9' <"$displayfile")
  rm -f "$displayfile"
  if [ -z "$num" ]; then
    echo "Xvfb did not start; see $DEMO/xvfb.log" >&2
    exit 1
  fi
  export DISPLAY=:$num
  echo "No display found: started Xvfb on $DISPLAY (pid $xvfb_pid); the window is not visible."
  echo "To look at it:  DISPLAY=$DISPLAY import -window root zentor.png"
fi

echo "Starting $BUILD/bin/zentor (ODBCINI=$ODBCINI, ZENTOR_REGISTRY_FILE=$ZENTOR_REGISTRY_FILE)"
status=0
"$BUILD/bin/zentor" "$@" || status=$?
exit $status
