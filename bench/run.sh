#!/usr/bin/env bash
# Builds and runs every benchmark and prints the tables of docs/performance.md:
#
#   bash bench/run.sh
#
# Installs what is missing, builds with -DZENTOR_BUILD_BENCH=ON in Release in
# build-bench/, starts throwaway PostgreSQL and MariaDB servers (stopped again
# on exit), makes the large libraries when they are missing (the SQLite file
# stays in build-bench/bench-data/ between runs; the server ones are loaded
# into each fresh server), then runs
#   - bench_catalogue: lookup and date update through the catalogue code, Qt
#     SQL alone and plain ODBC, and through the main window;
#   - bench_journal: F5 with no journal, the desk's journal file and the
#     journal shared in the library database, on SQLite, PostgreSQL and
#     MariaDB, next to plain ODBC with and without the journal's writes;
#     a correction and its undo on the 100,000-copy record next to plain
#     ODBC; the history window's first screen on a 100,000-entry desk
#     journal and on a 1,000,000-entry shared one;
#   - bench_process: start-up to the main window shown and peak memory, next to
#     a bare Qt window, and with records of ten and 100,000 copies on screen.
# The tables land in build-bench/bench-results/ as well.
#
#   bash bench/run.sh --quick
#
# runs everything with fewer repetitions (a check that it all works, with
# rougher figures; a few minutes once built).
#
# Environment: ZENTOR_BENCH_RUNS (start-ups per program, default 20, 5 with
# --quick); extra arguments go to bench_catalogue (e.g. --benchmark_filter=lookup).
set -euo pipefail

QUICK=()
if [ "${1:-}" = --quick ]; then
  QUICK=(--quick)
  shift
fi

# The "bench" preset of CMakePresets.json: Release, benchmarks on, the
# programs below built.
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib/build.sh"
zentor_build bench
DATA=$BUILD/bench-data
RESULTS=$BUILD/bench-results
PGDIR=$BUILD/pg
RUNS=${ZENTOR_BENCH_RUNS:-20}
[ ${#QUICK[@]} -eq 0 ] || RUNS=${ZENTOR_BENCH_RUNS:-5}

source "$ROOT/scripts/lib/test-server.sh"
start_test_server "$PGDIR" "$BUILD/mariadb"
export ZENTOR_BENCH_PG_DATABASE=zentor_bench ZENTOR_BENCH_MARIADB_DATABASE=zentor_bench

PYTHON=python3
[ -x /usr/bin/python3 ] && PYTHON=/usr/bin/python3
mkdir -p "$DATA" "$RESULTS"
if [ ! -f "$DATA/large.db" ] || [ ! -f "$DATA/barcodes.txt" ]; then
  "$PYTHON" bench/make-large-library.py sqlite "$DATA/large.db" --barcodes "$DATA/barcodes.txt"
fi
"$PYTHON" bench/make-large-library.py postgres --database "$ZENTOR_BENCH_PG_DATABASE"
"$PYTHON" bench/make-large-library.py mariadb --database "$ZENTOR_BENCH_MARIADB_DATABASE"

export ZENTOR_BENCH_SQLITE=$DATA/large.db
export ZENTOR_BENCH_BARCODES=$DATA/barcodes.txt
export QT_QPA_PLATFORM=offscreen

# --- Lookup and update -----------------------------------------------------------
"$BUILD/bench/bench_catalogue" --summary="$RESULTS/catalogue.md" "${QUICK[@]}" "$@"

# --- Journal of corrections and undo -----------------------------------------------
# The query plans of the shared journal's history pages go to journal-stderr.log.
"$BUILD/bench/bench_journal" --summary="$RESULTS/journal.md" "${QUICK[@]}" 2> >(tee "$RESULTS/journal-stderr.log" >&2)

# --- Whole process ---------------------------------------------------------------
# The demo's way of starting the tool: its own odbc.ini, a registry file that
# does not exist (no profile, so the fallback data source LibODBC), here on the
# large SQLite library. The PostgreSQL start-ups get a profile naming their
# data source and login.
STARTUP=$RESULTS/startup
mkdir -p "$STARTUP"
cat >"$STARTUP/odbc.ini" <<EOF
[LibODBC]
Driver=SQLite3
Database=$DATA/large.db
Timeout=5000

[LibStep]
Driver=SQLite3
Database=$DATA/large.db
Timeout=5000
StepAPI=1

[LibPG]
Driver=PostgreSQL Unicode
Servername=$ZENTOR_TEST_PG_HOST
Port=$ZENTOR_TEST_PG_PORT
Database=$ZENTOR_BENCH_PG_DATABASE

[LibPGFetch]
Driver=PostgreSQL Unicode
Servername=$ZENTOR_TEST_PG_HOST
Port=$ZENTOR_TEST_PG_PORT
Database=$ZENTOR_BENCH_PG_DATABASE
UseDeclareFetch=1
Fetch=100

[LibMariaDB]
Driver=MariaDB Unicode
Server=$ZENTOR_TEST_MARIADB_HOST
Port=$ZENTOR_TEST_MARIADB_PORT
Database=$ZENTOR_BENCH_MARIADB_DATABASE
EOF
export ODBCINI=$STARTUP/odbc.ini
rm -f "$STARTUP/none.reg"
# The profiles are written by the administration command, as on a desk
# computer: the same digit form and file as the connection dialog's.
for dsn in LibStep LibPG LibPGFetch LibMariaDB; do
  rm -f "$STARTUP/$dsn.reg"
  user=$ZENTOR_TEST_PG_USER password=$ZENTOR_TEST_PG_PASSWORD
  if [ "$dsn" = LibStep ]; then user="" password=""; fi
  if [ "$dsn" = LibMariaDB ]; then user=$ZENTOR_TEST_MARIADB_USER password=$ZENTOR_TEST_MARIADB_PASSWORD; fi
  printf '%s\n' "$password" | ZENTOR_REGISTRY_FILE=$STARTUP/$dsn.reg \
    "$BUILD/bin/zentor-admin" profile set --dsn "$dsn" --user "$user" --password-stdin >/dev/null
done

ten=$(awk '$1 == "ten" {print $2; exit}' "$DATA/barcodes.txt")
big=$(awk '$1 == "big" {print $2; exit}' "$DATA/barcodes.txt")
S=$BUILD/bench/bench_startup
reg() { printf '+ZENTOR_REGISTRY_FILE=%s' "$STARTUP/$1"; }
"$BUILD/bench/bench_process" --summary="$RESULTS/process.md" --log="$RESULTS/process-stderr.log" "$RUNS" \
  "bare Qt window=$BUILD/bench/bench_bare_window" \
  "zentor start-up (SQLite)=$(reg none.reg),$S" \
  "bare Qt window, steps timed=$BUILD/bench/bench_bare_window,--phases" \
  "zentor start-up (SQLite), steps timed=$(reg none.reg),$S,--phases" \
  "zentor, ten-copy record (SQLite)=$(reg none.reg),$S,--find,$ten" \
  "zentor, 100000-copy record (SQLite)=$(reg none.reg),$S,--find,$big" \
  "zentor, 100000-copy record (SQLite, StepAPI on)=$(reg LibStep.reg),$S,--find,$big" \
  "zentor, ten-copy record (PostgreSQL)=$(reg LibPG.reg),$S,--find,$ten" \
  "zentor, 100000-copy record (PostgreSQL)=$(reg LibPG.reg),$S,--find,$big" \
  "zentor, 100000-copy record (PostgreSQL, UseDeclareFetch on)=$(reg LibPGFetch.reg),$S,--find,$big" \
  "zentor, ten-copy record (MariaDB)=$(reg LibMariaDB.reg),$S,--find,$ten" \
  "zentor, 100000-copy record (MariaDB)=$(reg LibMariaDB.reg),$S,--find,$big"

# The same peak memory as /usr/bin/time reports it, once each, and where the
# resident memory lies once the window is shown.
for prog in "$BUILD/bench/bench_bare_window" "$S"; do
  name=$(basename "$prog")
  rss=$(ZENTOR_REGISTRY_FILE=$STARTUP/none.reg /usr/bin/time -v "$prog" 2>&1 >/dev/null \
        | sed -n 's/.*Maximum resident set size (kbytes): //p')
  echo "/usr/bin/time -v $name: maximum resident set size $rss KiB"
  ZENTOR_REGISTRY_FILE=$STARTUP/none.reg "$prog" --memory 2>/dev/null | grep '^rss' >"$RESULTS/memory-$name.txt"
done >"$RESULTS/time-v.txt"

{
  echo
  echo "Machine: $(nproc) cores, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n1)," \
       "$(free -g | awk '/^Mem:/ {print $2}') GiB memory; load average $(cut -d' ' -f1-3 /proc/loadavg)"
  echo
  echo "Lookup and update (µs per operation):"
  echo
  cat "$RESULTS/catalogue.md"
  echo
  echo "Journal of corrections (ms):"
  echo
  cat "$RESULTS/journal.md"
  echo
  echo "Whole process:"
  echo
  cat "$RESULTS/process.md"
  echo
  cat "$RESULTS/time-v.txt"
  echo
  echo "Resident memory by mapping once the window is shown (KiB):"
  echo
  paste "$RESULTS/memory-bench_bare_window.txt" "$RESULTS/memory-bench_startup.txt" \
    | awk -F'\t' 'BEGIN {printf "| bare Qt window | zentor |\n|---|---|\n"} {printf "| %s | %s |\n", $1, $2}' \
    | sed 's/rss_total_kib=/total /g; s/rss_kib=//g'
} | tee "$RESULTS/results.md"
