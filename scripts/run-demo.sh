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
#
# Installs what is missing, builds the program, makes demo/library.db once
# (delete it to get a fresh one), and starts build/bin/zentor with its own
# ODBC data source file and its own registry hive, both under demo/: your
# ~/.odbc.ini and the machine's profile are left alone. With no hive file the
# program has no profile and connects through its fallback data source
# "LibODBC", which demo/odbc.ini defines. Barcodes to try: demo/barcodes.txt.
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

if [ "$engine" = sqlite ]; then
  if [ ! -f "$DEMO/library.db" ]; then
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
  fi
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
