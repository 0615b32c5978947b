#!/usr/bin/env bash
# Builds and runs every benchmark and prints one table: each operation of the
# tool next to its floor (the same work done the plainest way), measured in
# the same run, for SQLite, PostgreSQL and MariaDB:
#
#   bash bench/run.sh [--quick] [bench_catalogue arguments...]
#
# Installs what is missing, builds the "bench" preset of CMakePresets.json
# (Release, benchmarks on) in build-bench/, starts throwaway PostgreSQL and
# MariaDB servers (stopped again on exit), makes the large libraries when they
# are missing (the SQLite file stays in build-bench/bench-data/ between runs,
# made anew when bench/make-large-library.py's version differs from the one
# that made it; the server ones are loaded into each fresh server), then runs
#   - bench_catalogue: lookup, Enter to painted, F5 to painted and Ctrl+End on
#     the 100,000-copy record, tool against plain ODBC and the floor window;
#   - bench_journal: the F5 road with and without the journal, a correction
#     and its undo on the 100,000-copy record, the history window on long
#     journals (Ctrl+End on 1,000,000 entries), the CSV export of 100,000;
#   - bench_batch: a batch of 10,000 barcodes: its preview, its apply with
#     the desk journal and its undo against the same statements and durable
#     appends through plain ODBC, peak memory and the longest stall of the
#     event loop while a worker thread applies it;
#   - bench_process: start-up to the window shown and peak memory, tool
#     against the floor start-up; the first Enter after start (150 ms after
#     the window shows, and at its first paint) against a later one (the same
#     barcode 150 ms after another record was shown) and against the same
#     Enter repeated at once; peak
#     memory with the first screen of the 100,000-copy record shown, tool
#     against the floor window.
# Every program runs with XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME and
# HOME in a folder of this run: no benchmark reads or writes a user's files.
#
# The table is written to build-bench/bench-results/summary.tsv and
# build/bench/summary.tsv (columns: operation, engine, tool median, floor
# median, ratio, runs, goal); each program's own tables and logs stay in
# build-bench/bench-results/.
#
# ZENTOR_BENCH_CPUS=LIST (taskset's list, e.g. 12-14) pins every benchmark
# program to those cores; the database servers stay unpinned.
#
# --quick: fewer repetitions (a quarter of the iterations, three repetitions,
# ten start-ups, 60 corrections per side of the F5 road, one batch apply and
# undo per side); under 15 minutes on 2 cores once built on a quiet machine,
# the batch of 10,000 records taking most of it (25 minutes on a busy one:
# a batch syncs the disk tens of thousands of times). ZENTOR_BENCH_RUNS sets the start-ups per program
# (default 20, 10 with --quick); other arguments go to bench_catalogue (e.g.
# --benchmark_filter=lookup).
set -euo pipefail

QUICK=()
if [ "${1:-}" = --quick ]; then
  QUICK=(--quick)
  shift
fi

source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib/build.sh"
zentor_build bench
DATA=$BUILD/bench-data
RESULTS=$BUILD/bench-results
PGDIR=$BUILD/pg
RUNS=${ZENTOR_BENCH_RUNS:-20}
[ ${#QUICK[@]} -eq 0 ] || RUNS=${ZENTOR_BENCH_RUNS:-10}
started=$(date +%s)
PIN=()
if [ -n "${ZENTOR_BENCH_CPUS:-}" ]; then
  command -v taskset >/dev/null || { echo "bench: taskset is missing (util-linux)" >&2; exit 1; }
  PIN=(taskset -c "$ZENTOR_BENCH_CPUS")
fi
say() { echo "bench: $* ($(($(date +%s) - started)) s)" >&2; }

source "$ROOT/scripts/lib/test-server.sh"
start_test_server "$PGDIR" "$BUILD/mariadb"
export ZENTOR_BENCH_PG_DATABASE=zentor_bench ZENTOR_BENCH_MARIADB_DATABASE=zentor_bench

PYTHON=python3
[ -x /usr/bin/python3 ] && PYTHON=/usr/bin/python3
mkdir -p "$DATA" "$RESULTS"
rm -f "$RESULTS"/*.tsv
# The cached SQLite library is made anew when it is missing or was made by
# another make-up of the generator (its version, kept beside the file).
library_version=$("$PYTHON" bench/make-large-library.py version)
if [ ! -f "$DATA/large.db" ] || [ ! -f "$DATA/barcodes.txt" ] \
  || [ "$(cat "$DATA/large.version" 2>/dev/null)" != "$library_version" ]; then
  say "making the large SQLite library (version $library_version)"
  rm -f "$DATA/large.version"
  "$PYTHON" bench/make-large-library.py sqlite "$DATA/large.db" --barcodes "$DATA/barcodes.txt"
  echo "$library_version" >"$DATA/large.version"
fi
say "loading the large library into PostgreSQL and MariaDB"
"$PYTHON" bench/make-large-library.py postgres --database "$ZENTOR_BENCH_PG_DATABASE" >"$RESULTS/load.log"
"$PYTHON" bench/make-large-library.py mariadb --database "$ZENTOR_BENCH_MARIADB_DATABASE" >>"$RESULTS/load.log"

# Durable commits from here on, for the tool and the floors alike: the
# servers were started for the tests with syncing off (fsync,
# synchronous_commit, innodb_flush_log_at_trx_commit=0), which suits loading
# the libraries but would let every row that writes skip the disk's syncs.
# The reads are not changed by it.
durable_commits() {
  local as_pg=()
  [ "$(id -u)" -ne 0 ] || as_pg=(runuser -u "$ZENTOR_TEST_PG_OSUSER" --)
  for setting in "fsync = on" "full_page_writes = on" "synchronous_commit = on"; do
    (cd / && "${as_pg[@]}" env PGCLIENTENCODING=UTF8 "$ZENTOR_TEST_PG_BIN/psql" -X -q -v ON_ERROR_STOP=1 \
      -h "$ZENTOR_TEST_PG_SOCKET_DIR" -p "$ZENTOR_TEST_PG_PORT" -U postgres -d postgres \
      -c "alter system set $setting")
  done
  (cd / && "${as_pg[@]}" "$ZENTOR_TEST_PG_BIN/psql" -X -q -v ON_ERROR_STOP=1 -h "$ZENTOR_TEST_PG_SOCKET_DIR" \
    -p "$ZENTOR_TEST_PG_PORT" -U postgres -d postgres -c "select pg_reload_conf()" >/dev/null)
  /usr/bin/mariadb --no-defaults -S "$ZENTOR_TEST_MARIADB_SOCKET" -u root \
    -e "set global innodb_flush_log_at_trx_commit = 1"
  # Read back: a run whose write rows would not sync stops here.
  local pg my
  pg=$(cd / && "${as_pg[@]}" "$ZENTOR_TEST_PG_BIN/psql" -X -A -t -h "$ZENTOR_TEST_PG_SOCKET_DIR" \
    -p "$ZENTOR_TEST_PG_PORT" -U postgres -d postgres -c "select current_setting('fsync') || ',' || current_setting('synchronous_commit')")
  my=$(/usr/bin/mariadb --no-defaults -S "$ZENTOR_TEST_MARIADB_SOCKET" -u root -N -B \
    -e "select @@global.innodb_flush_log_at_trx_commit")
  if [ "$pg" != "on,on" ] || [ "$my" != 1 ]; then
    echo "bench: durable commits not in force (PostgreSQL fsync,synchronous_commit=$pg;" \
      "MariaDB innodb_flush_log_at_trx_commit=$my)" >&2
    exit 1
  fi
  say "durable commits on: PostgreSQL fsync=on, synchronous_commit=on; MariaDB innodb_flush_log_at_trx_commit=1"
}
durable_commits
as_pg_cmd=
[ "$(id -u)" -ne 0 ] || as_pg_cmd="runuser -u $ZENTOR_TEST_PG_OSUSER --"

# Every benchmark program's own home: journals, settings and caches land in
# this run's folder, removed at the end.
RUN_HOME=$(mktemp -d "${TMPDIR:-/tmp}/zentor-bench.XXXXXX")
trap 'stop_test_servers; rm -rf "$RUN_HOME"' EXIT
mkdir -p "$RUN_HOME/data" "$RUN_HOME/config" "$RUN_HOME/cache" "$RUN_HOME/home"
export XDG_DATA_HOME=$RUN_HOME/data XDG_CONFIG_HOME=$RUN_HOME/config XDG_CACHE_HOME=$RUN_HOME/cache
export HOME=$RUN_HOME/home

export ZENTOR_BENCH_SQLITE=$DATA/large.db
export ZENTOR_BENCH_BARCODES=$DATA/barcodes.txt
export QT_QPA_PLATFORM=offscreen

# --- Lookup, Enter, F5 and Ctrl+End ----------------------------------------------
say "bench_catalogue"
"${PIN[@]}" "$BUILD/bench/bench_catalogue" --summary="$RESULTS/catalogue.md" --tsv="$RESULTS/catalogue.tsv" "${QUICK[@]}" "$@" \
  >"$RESULTS/catalogue.log"

# --- Journal of corrections, undo, history, export -----------------------------------
# The query plans of the shared journal's history pages go to journal-stderr.log.
say "bench_journal"
"${PIN[@]}" "$BUILD/bench/bench_journal" --summary="$RESULTS/journal.md" --tsv="$RESULTS/journal.tsv" "${QUICK[@]}" \
  >"$RESULTS/journal.log" 2>"$RESULTS/journal-stderr.log"

# --- Batch corrections ----------------------------------------------------------------
# Before each timed apply and undo, tool and floor alike, PostgreSQL takes a
# checkpoint: the first change of a page after one writes the whole page into
# the server's log (full_page_writes), and without it the side that went
# first would pay that for both.
cat >"$RESULTS/settle.sh" <<EOF
[ "\$1" = postgres ] || exit 0
cd / && $as_pg_cmd "$ZENTOR_TEST_PG_BIN/psql" -X -q -v ON_ERROR_STOP=1 -h "$ZENTOR_TEST_PG_SOCKET_DIR" \\
  -p "$ZENTOR_TEST_PG_PORT" -U postgres -d postgres -c checkpoint
EOF
export ZENTOR_BENCH_SETTLE="sh $RESULTS/settle.sh"
# Progress and the breakdown of the tool's time go to batch-stderr.log and batch.md.
say "bench_batch"
"${PIN[@]}" "$BUILD/bench/bench_batch" --summary="$RESULTS/batch.md" --tsv="$RESULTS/batch.tsv" "${QUICK[@]}" \
  >"$RESULTS/batch.log" 2>"$RESULTS/batch-stderr.log"

# --- One huge entry in the shared journal ------------------------------------------
# On the test database of the servers above, as the clerk; the table to
# bigentry.md, the time the million rows took to journal to the stderr log.
say "bench_bigentry"
"${PIN[@]}" "$BUILD/bench/bench_bigentry" >"$RESULTS/bigentry.md" 2>"$RESULTS/bigentry-stderr.log"

# --- Whole process ---------------------------------------------------------------
# The demo's way of starting the tool: its own odbc.ini, a registry file that
# does not exist (no profile, so the fallback data source LibODBC with the
# fallback login), here on the large SQLite library; the server start-ups get a
# profile naming their data source and login. The floor start-up connects to
# the same data source with the same login.
say "bench_process"
STARTUP=$RESULTS/startup
mkdir -p "$STARTUP"
cat >"$STARTUP/odbc.ini" <<EOF
[LibODBC]
Driver=SQLite3
Database=$DATA/large.db
Timeout=5000

[LibPG]
Driver=PostgreSQL Unicode
Servername=$ZENTOR_TEST_PG_HOST
Port=$ZENTOR_TEST_PG_PORT
Database=$ZENTOR_BENCH_PG_DATABASE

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
for dsn in LibPG LibMariaDB; do
  rm -f "$STARTUP/$dsn.reg"
  user=$ZENTOR_TEST_PG_USER password=$ZENTOR_TEST_PG_PASSWORD
  if [ "$dsn" = LibMariaDB ]; then user=$ZENTOR_TEST_MARIADB_USER password=$ZENTOR_TEST_MARIADB_PASSWORD; fi
  printf '%s\n' "$password" | ZENTOR_REGISTRY_FILE=$STARTUP/$dsn.reg \
    "$BUILD/bin/zentor-admin" profile set --dsn "$dsn" --user "$user" --password-stdin >/dev/null
done

ten=$(awk '$1 == "ten" {print $2; exit}' "$DATA/barcodes.txt")
# The record shown between the first Enter and the later one.
other=$(awk '$1 == "random" {print $2; exit}' "$DATA/barcodes.txt")
big=$(awk '$1 == "big" {print $2; exit}' "$DATA/barcodes.txt")
S=$BUILD/bench/bench_startup
F=$BUILD/bench/bench_floor_startup
reg() { printf '+ZENTOR_REGISTRY_FILE=%s' "$STARTUP/$1"; }
# The floor's login: the fallback one, or read from the variables named.
sqlite_login=LibODBC
pg_login=LibPG,ZENTOR_TEST_PG_USER,ZENTOR_TEST_PG_PASSWORD
mariadb_login=LibMariaDB,ZENTOR_TEST_MARIADB_USER,ZENTOR_TEST_MARIADB_PASSWORD
"${PIN[@]}" "$BUILD/bench/bench_process" --summary="$RESULTS/process.md" --tsv="$RESULTS/process-programs.tsv" \
  --log="$RESULTS/process-stderr.log" "$RUNS" \
  "tool start-up|SQLite=$(reg none.reg),$S" \
  "floor start-up|SQLite=$F,$sqlite_login" \
  "tool start-up|PostgreSQL=$(reg LibPG.reg),$S" \
  "floor start-up|PostgreSQL=$F,$pg_login" \
  "tool start-up|MariaDB=$(reg LibMariaDB.reg),$S" \
  "floor start-up|MariaDB=$F,$mariadb_login" \
  "tool Enters|SQLite=$(reg none.reg),$S,--find,$ten,--again,--between,$other,--idle,150" \
  "tool Enters|PostgreSQL=$(reg LibPG.reg),$S,--find,$ten,--again,--between,$other,--idle,150" \
  "tool Enters|MariaDB=$(reg LibMariaDB.reg),$S,--find,$ten,--again,--between,$other,--idle,150" \
  "floor Enters|SQLite=$F,$sqlite_login,--find,$ten,--again,--between,$other,--idle,150" \
  "floor Enters|PostgreSQL=$F,$pg_login,--find,$ten,--again,--between,$other,--idle,150" \
  "floor Enters|MariaDB=$F,$mariadb_login,--find,$ten,--again,--between,$other,--idle,150" \
  "tool Enters at once|SQLite=$(reg none.reg),$S,--find,$ten,--again,--between,$other" \
  "tool Enters at once|PostgreSQL=$(reg LibPG.reg),$S,--find,$ten,--again,--between,$other" \
  "tool Enters at once|MariaDB=$(reg LibMariaDB.reg),$S,--find,$ten,--again,--between,$other" \
  "tool Enter, 100,000 copies|SQLite=$(reg none.reg),$S,--find,$big" \
  "tool Enter, 100,000 copies|PostgreSQL=$(reg LibPG.reg),$S,--find,$big" \
  "tool Enter, 100,000 copies|MariaDB=$(reg LibMariaDB.reg),$S,--find,$big" \
  "floor Enter, 100,000 copies|SQLite=$F,$sqlite_login,--find,$big" \
  "floor Enter, 100,000 copies|PostgreSQL=$F,$pg_login,--find,$big" \
  "floor Enter, 100,000 copies|MariaDB=$F,$mariadb_login,--find,$big" \
  >"$RESULTS/process.log"

# Where the resident memory lies once the window is shown, tool and floor.
ZENTOR_REGISTRY_FILE=$STARTUP/none.reg "${PIN[@]}" "$S" --memory 2>/dev/null | grep '^rss' >"$RESULTS/memory-tool.txt"
"${PIN[@]}" "$F" "$sqlite_login" --memory 2>/dev/null | grep '^rss' >"$RESULTS/memory-floor.txt"

# Start-up, peak memory and the two Enters from the programs' figures.
awk -F'\t' '
  { split($1, k, "|"); what = k[1]; engine = k[2]
    shown[what, engine] = $2; found[what, engine] = $3; later[what, engine] = $4; rss[what, engine] = $5
    runs[what, engine] = $6; atonce[what, engine] = $7; engines[engine] = 1 }
  function line(op, engine, tool, floor, n) {
    if (tool == "" || floor == "" || floor == 0) return
    printf "%s\t%s\t%.2f\t%.2f\t%.2f\t%s\n", op, engine, tool, floor, tool / floor, n
  }
  END {
    split("SQLite PostgreSQL MariaDB", order, " ")
    for (i = 1; i <= 3; i++) { e = order[i]
      line("start-up to window shown (ms)", e, shown["tool start-up", e], shown["floor start-up", e], runs["tool start-up", e]) }
    for (i = 1; i <= 3; i++) { e = order[i]
      line("peak RSS (MiB)", e, rss["tool start-up", e] / 1024, rss["floor start-up", e] / 1024, runs["tool start-up", e]) }
    for (i = 1; i <= 3; i++) { e = order[i]
      line("peak RSS, first screen of the 100,000-copy record (MiB)", e, rss["tool Enter, 100,000 copies", e] / 1024,
           rss["floor Enter, 100,000 copies", e] / 1024, runs["tool Enter, 100,000 copies", e]) }
    for (i = 1; i <= 3; i++) { e = order[i]
      line("first Enter after start vs a later one (ms)", e, found["tool Enters", e], later["tool Enters", e], runs["tool Enters", e]) }
    for (i = 1; i <= 3; i++) { e = order[i]
      line("first Enter after start vs the same Enter at once (ms)", e, found["tool Enters", e], atonce["tool Enters", e], runs["tool Enters", e]) }
    for (i = 1; i <= 3; i++) { e = order[i]
      line("first Enter at the first paint vs a later one (ms)", e, found["tool Enters at once", e], later["tool Enters at once", e], runs["tool Enters at once", e]) }
  }' "$RESULTS/process-programs.tsv" >"$RESULTS/process.tsv"

# --- The table -------------------------------------------------------------------
# Each row's goal (docs/performance.md): a ratio of the tool's median to the
# floor's ("ratio <= X"), or a bound on the tool's own figure ("tool <= X"
# in the row's unit); "-" for a row shown for what it explains.
goal_of() {
  case $1 in
    "peak RSS, first screen"*) echo "ratio <= 1.2" ;;
    "start-up to window shown"* | "peak RSS"*) echo "ratio <= 1.1" ;;
    "lookup"*) echo "ratio <= 1.3" ;;
    "Enter to painted"*) echo "ratio <= 1.15" ;;
    "first Enter after start vs the same Enter at once"*) echo "-" ;;
    "first Enter after start"*) echo "ratio <= 1.3" ;;
    "journaled F5 to painted"*) if [ "$2" = SQLite ]; then echo "ratio <= 1.15"; else echo "ratio <= 1.3"; fi ;;
    "100,000-copy correction"* | "100,000-copy undo"* | "Ctrl+End, 100,000-copy record"* | "CSV export"*)
      echo "ratio <= 1.5" ;;
    "history Ctrl+End"*) echo "tool < 200" ;;
    "batch preview"*) echo "tool <= 3000" ;;
    "batch apply, 10,000"* | "batch undo, 10,000"*) echo "ratio <= 1.5" ;;
    *) echo "-" ;;
  esac
}
SUMMARY=$RESULTS/summary.tsv
{
  printf 'operation\tengine\ttool median\tfloor median\tratio\truns\tgoal\n'
  all=$(cat "$RESULTS/process.tsv" "$RESULTS/catalogue.tsv" "$RESULTS/journal.tsv" "$RESULTS/batch.tsv")
  for op in "start-up to window shown" "peak RSS" "lookup" "Enter to painted" "first Enter after start" \
            "first Enter at the first paint" \
            "journaled F5 to painted" "F5 alone, local journal" "100,000-copy correction" "100,000-copy undo" \
            "Ctrl+End, 100,000-copy record" "CSV export" "history Ctrl+End" \
            "batch preview" "batch apply" "batch undo"; do
    printf '%s\n' "$all" | awk -F'\t' -v op="$op" 'index($1, op) == 1' |
      while IFS=$'\t' read -r name engine rest; do
        printf '%s\t%s\t%s\t%s\n' "$name" "$engine" "$rest" "$(goal_of "$name" "$engine")"
      done
  done
} >"$SUMMARY"
mkdir -p "$ROOT/build/bench"
cp "$SUMMARY" "$ROOT/build/bench/summary.tsv"

{
  echo
  echo "Machine: $(nproc) cores, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n1)," \
       "$(free -g | awk '/^Mem:/ {print $2}') GiB memory; load average $(cut -d' ' -f1-3 /proc/loadavg)" \
       "at the end; $(($(date +%s) - started)) s in all${QUICK:+ (--quick)};" \
       "benchmarks pinned to cores ${ZENTOR_BENCH_CPUS:-(none: not pinned)}"
  echo
  column -t -s $'\t' "$SUMMARY"
} | tee "$RESULTS/summary.txt"
