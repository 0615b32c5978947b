#!/usr/bin/env bash
# The Windows part of the suite, under Wine and Xvfb. Registered with CTest as
# "windows":
#
#   scripts/windows-tests.sh WORKDIR
#
# 1. Builds the Windows programs, their tests and the installer
#    (scripts/build-windows.sh; the cross-built libraries are kept between runs).
# 2. Runs the Windows test executables (code page 936, stored login digits,
#    lookup and correction, journal and undo, batch) in a Wine prefix against
#    the host's SQLite and PostgreSQL ODBC drivers through Wine's odbc32.
# 3. A desk: a fresh prefix, the installer run silently (/S), the profile
#    written by zentor-admin.exe (a user name in Chinese) and checked, then
#    zentor.exe from where the installer put it on a library database:
#    lookup, F5 and Ctrl+Z, each checked in the database; the connection
#    dialog when the data source is missing, a profile saved there that the
#    next start reads; screenshots of the main window, the dialog and the
#    batch window in WORKDIR/screenshots; the uninstaller, which leaves the
#    profile.
#
# The PostgreSQL test server's settings (ZENTOR_TEST_PG_*) come from
# scripts/test.sh; without them the tests run on SQLite alone. Exit 77 (CTest:
# skipped) only when this machine cannot run them: the packages cannot be
# installed, or the Wine loader does not start at all.
set -euo pipefail

WORK=${1:?usage: windows-tests.sh WORKDIR}
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)
source "$ROOT/scripts/lib/apt.sh"
source "$ROOT/scripts/lib/wine.sh"
source "$ROOT/scripts/lib/windows-build.sh"

TITLE='修改指定图书的相关日期'
PROMPT='提示信息'
started=$(date +%s)
say() { printf '== [%3ds] %s\n' $(($(date +%s) - started)) "$*"; }
failures=()
# The Windows Qt has its own platform plugin only.
unset QT_QPA_PLATFORM
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
# Under CI=true a machine that can't run them fails the run instead.
skip() {
  if [ "${CI:-}" = true ]; then
    echo "FAIL: the Windows tests cannot run on this CI machine: $*" >&2
    exit 1
  fi
  echo "SKIPPED: the Windows tests cannot run on this machine: $*"
  exit 77
}

packages="$(wine_packages) $(win_packages) xvfb xdotool imagemagick sqlite3 python3"
if [ "$(id -u)" -ne 0 ] && ! sudo -n true 2>/dev/null; then
  for p in $packages; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
      skip "$p is missing and this user may not install packages"
  done
fi
install_missing $packages || skip "$packages could not be installed"
"$(wine_loader)" --version >/dev/null 2>&1 </dev/null || skip "the Wine loader does not start"

mkdir -p "$WORK"
WORK=$(cd "$WORK" && pwd -P)
rm -rf "$WORK/screenshots" "$WORK/runs"
mkdir -p "$WORK/screenshots" "$WORK/runs"

say "building the Windows programs and the installer (scripts/build-windows.sh)"
bash "$ROOT/scripts/build-windows.sh" >"$WORK/build.log" 2>&1 || {
  tail -n 40 "$WORK/build.log"
  fail "scripts/build-windows.sh failed"
}
grep -E '^(sqlite|libjpeg-turbo|qtbase|zentor|dist|Windows)' "$WORK/build.log" || true
SETUP=$(ls "$WIN_TOP"/dist/zentor-*-setup.exe)

# A Windows path (Z:) of a host path.
winpath() { printf 'Z:%s' "${1//\//\\}"; }

wine_cleanup() {
  [ -n "${app_pid:-}" ] && kill "$app_pid" 2>/dev/null
  wine_stop
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null
  true
}
trap wine_cleanup EXIT

# --- The test executables -----------------------------------------------------------
# They run from a copy of the program folder (the Qt DLLs and plugins beside
# them, as on a desk), with the test library's DLLs added.
say "test executables under Wine ($("$(wine_loader)" --version))"
wine_new_prefix "$WORK/prefix-tests"
PROG=$WORK/program
rm -rf "$PROG"
cp -a "$WIN_APP/install" "$PROG"
cp "$WIN_DEPS"/qt/bin/Qt6Test.dll "$WIN_DEPS"/qt/bin/Qt6Network.dll "$WIN_APP"/bin/tst_*.exe "$PROG/"
# Wine's odbc32 hands the calls to the host's unixODBC; it reads the data
# sources of ODBCINI and the drivers of ODBCSYSINI as they are when Wine
# starts. MariaDB is not among the Windows runs (see README, Windows).
# The drivers as the host registers them, with their log files off:
# Debian's psqlODBC registration has CommLog=1, which would leave a
# psqlodbc_wine64_*.log in /tmp for each process.
mkdir -p "$WORK/odbcsys"
sed -E 's/^(CommLog|Debug)[[:space:]]*=.*/\1=0/I' "${ODBCSYSINI:-/etc}/odbcinst.ini" >"$WORK/odbcsys/odbcinst.ini"
: >"$WORK/odbcsys/odbc.ini"
export ODBCSYSINI=$WORK/odbcsys
unset ZENTOR_TEST_MARIADB_PORT ZENTOR_TEST_MARIADB_DATABASE ZENTOR_REQUIRE_MARIADB
engines=SQLite
[ -n "${ZENTOR_TEST_PG_PORT:-}" ] && engines="SQLite and PostgreSQL"
say "databases of the test executables: $engines"
for exe in "$PROG"/tst_*.exe; do
  name=$(basename "$exe" .exe)
  run=$WORK/runs/$name
  mkdir -p "$run"
  t0=$(date +%s)
  status=0
  ODBCINI=$run/odbc.ini ZENTOR_TEST_ODBC_DIR=$(winpath "$run") ZENTOR_TEST_ODBC_DRIVER_DIR=$run \
    timeout 600 "$(wine_loader)" "$exe" -o "$(winpath "$run/result.txt"),txt" </dev/null >"$run/out.txt" 2>&1 ||
    status=$?
  totals=$(grep '^Totals:' "$run/result.txt" 2>/dev/null || echo "no result")
  say "$name: exit $status, $totals, $(($(date +%s) - t0)) s"
  if [ "$status" -ne 0 ] || ! grep -q '^Totals: [0-9]* passed, 0 failed' "$run/result.txt" 2>/dev/null; then
    grep -B3 -A6 'FAIL!\|QFATAL' "$run/result.txt" 2>/dev/null | head -60
    tail -n 20 "$run/out.txt"
    failures+=("$name")
  fi
done
wine_stop
[ ${#failures[@]} -eq 0 ] || fail "under Wine: ${failures[*]}"

# --- A desk: the installer, zentor-admin.exe, the window, the uninstaller ----------
say "a fresh desk: $(basename "$SETUP") /S"
wine_new_prefix "$WORK/prefix-desk"
DESK=$WORK/desk
rm -rf "$DESK"
mkdir -p "$DESK"
# The desk has a display (Xvfb): the installer and the window need one.
displayfile=$WORK/display
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$displayfile" >"$WORK/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 100); do
  [ -s "$displayfile" ] && break
  sleep 0.1
done
num=$(tr -dc '0-9' <"$displayfile")
[ -n "$num" ] || { cat "$WORK/xvfb.log"; fail "Xvfb did not start"; }
export DISPLAY=:$num

"$(wine_loader)" "$SETUP" /S </dev/null >"$DESK/setup.log" 2>&1 || fail "the installer exited $?"
INST="$WINEPREFIX/drive_c/Program Files/Zentor"
LINK="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/$TITLE.lnk"
for f in zentor.exe zentor-admin.exe uninstall.exe qtbase_zh_CN.qm platforms/qwindows.dll \
  sqldrivers/qsqlodbc.dll sqldrivers/qsqlite.dll; do
  [ -f "$INST/$f" ] || fail "the installer did not put $f into Program Files\\Zentor"
done
[ -f "$LINK" ] || fail "no Start-menu entry $TITLE"
# The shortcut's target and icon, as the .lnk file holds them (UTF-16).
python3 - "$LINK" <<'PY' || fail "the Start-menu entry does not start zentor.exe with its icon"
import sys
data = open(sys.argv[1], "rb").read()
for text in ("zentor.exe", "zentor.ico"):
    if text.encode("utf-16-le") not in data and text.encode() not in data:
        sys.exit(1)
PY
say "installed: $(cd "$INST" && find . -type f | wc -l) files, $(du -sm "$INST" | cut -f1) MB; Start-menu entry $TITLE"

# The library: one record with two copies, a SQLite file reached through
# the host's SQLite ODBC driver as the data source "Lib".
DB=$DESK/library.db
BARCODE=T00000001
sqlite3 "$DB" <<'SQL'
create table lib_bianma (bm_code integer, bm_name varchar(200), bm_bookid varchar(200), bm_bookno varchar(200),
  bm_author varchar(200), bm_date datetime);
create table lib_cunfang (cf_id integer, cf_place char(20));
create table lib_tiaoma (tm_code integer, tm_barcode char(9), tm_mark char(1), tm_place integer,
  tm_logdate datetime, tm_initdate datetime, tm_yydate datetime);
insert into lib_bianma values (1, '测试题名', '978-7-5', 'TP31/1', '作者', '2020-01-02 00:00:00');
insert into lib_cunfang values (1, '书库');
insert into lib_tiaoma values (1, 'T00000001', '1', 1, '2021-01-01 00:00:00', '2021-02-03 00:00:00', null);
insert into lib_tiaoma values (1, 'T00000002', '2', 1, '2021-04-05 00:00:00', null, null);
SQL
cat >"$DESK/odbc.ini" <<INI
[Lib]
Driver=SQLite3
Database=$DB
Timeout=5000
INI
export ODBCINI=$DESK/odbc.ini
stored() {
  sqlite3 -cmd '.timeout 5000' -separator ' ' "$DB" "select 'bm_date', bm_date from lib_bianma;
    select tm_barcode, tm_initdate, tm_logdate from lib_tiaoma order by tm_barcode"
}
stored >"$DESK/before.txt"

admin() { # ARGS...: zentor-admin.exe from Program Files, output in $DESK/admin.txt (CR LF made LF)
  local status=0
  "$(wine_loader)" "$INST/zentor-admin.exe" "$@" >"$DESK/admin.raw" 2>&1 </dev/null || status=$?
  if [ "$status" -ne 0 ] && [ ! -s "$DESK/admin.raw" ]; then
    # Failed before the program said a word: on a busy machine Wine's own
    # start after wine_stop has failed so once. Once more, and said so; a
    # program that fails by itself fails again and is reported.
    echo "windows-tests: zentor-admin.exe $1 exited $status with no output; running it once more" >&2
    status=0
    "$(wine_loader)" "$INST/zentor-admin.exe" "$@" >"$DESK/admin.raw" 2>&1 </dev/null || status=$?
  fi
  tr -d '\r' <"$DESK/admin.raw" >"$DESK/admin.txt"
  return $status
}
USERNAME='图书管理员'
set_profile() { # DSN
  printf 'pass-1234\n' | "$(wine_loader)" "$INST/zentor-admin.exe" profile set --dsn "$1" --user "$USERNAME" \
    --password-stdin >"$DESK/admin.txt" 2>&1 || { cat "$DESK/admin.txt"; fail "profile set --dsn $1 failed"; }
}
say "zentor-admin.exe profile set --dsn Lib --user $USERNAME --password-stdin"
set_profile Lib
admin profile show || { cat "$DESK/admin.txt"; fail "profile show failed"; }
sed 's/^/   /' "$DESK/admin.txt"
grep -q "$USERNAME" "$DESK/admin.txt" || fail "profile show does not give the user name $USERNAME back"
wine_stop # the registry reaches system.reg
grep -qi '^\[Software\\\\Wow6432Node\\\\QuorvanSoft\\\\Lib\]' "$WINEPREFIX/system.reg" ||
  fail "the profile is not in HKEY_LOCAL_MACHINE\\SOFTWARE\\QuorvanSoft\\Lib (32-bit view)"

say "zentor-admin.exe check $BARCODE"
admin check "$BARCODE" || { cat "$DESK/admin.txt"; fail "check exited $?"; }
sed 's/^/   /' "$DESK/admin.txt"
grep -q '^result: *ok' "$DESK/admin.txt" || fail "zentor-admin.exe check did not say result: ok"
grep -q '测试题名' "$DESK/admin.txt" || fail "the check did not show the record"

# --- The window ----------------------------------------------------------------------
shot() { import -window root "$WORK/screenshots/$1.png" 2>/dev/null; }
windows() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null; }
wait_for() { # NAME-REGEX SECONDS: a visible window so named, printed
  local w
  for _ in $(seq 1 $(($2 * 10))); do
    w=$(windows "$1" | tail -n 1)
    [ -n "$w" ] && { echo "$w"; return 0; }
    kill -0 "$app_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
wait_closed() { # WINDOW SECONDS
  for _ in $(seq 1 $(($2 * 10))); do
    windows "$PROMPT" | grep -qx "$1" || return 0
    sleep 0.1
  done
  return 1
}
key() { xdotool key --clearmodifiers "$@"; }
answer_yes() {
  local q
  q=$(wait_for "$PROMPT" 20) || fail "no question was asked ($1)"
  sleep 0.5 # painted
  shot "$1-question"
  xdotool windowfocus --sync "$q" 2>/dev/null
  key alt+y
  wait_closed "$q" 10 || fail "the question of $1 did not close"
}
acknowledge() {
  local box
  box=$(wait_for "$PROMPT" 30) || fail "no report was shown ($1)"
  sleep 0.5 # painted
  shot "$1-report"
  xdotool windowfocus --sync "$box" 2>/dev/null
  key Return
  wait_closed "$box" 10 || fail "the report of $1 did not close"
}
wait_stored() { # EXPECTED-FILE STEP
  for _ in $(seq 1 200); do
    stored >"$DESK/now.txt"
    cmp -s "$DESK/now.txt" "$1" && return 0
    sleep 0.1
  done
  echo "expected:" && cat "$1" && echo "stored:" && cat "$DESK/now.txt"
  fail "the database is not as expected after $2"
}
start_zentor() {
  (cd "$INST" && exec "$(wine_loader)" "$INST/zentor.exe" </dev/null >>"$DESK/zentor.log" 2>&1) &
  app_pid=$!
}
stop_zentor() {
  kill "$app_pid" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
  app_pid=""
  wine_stop
}

say "zentor.exe from Program Files (display $DISPLAY)"
start_zentor
main=$(wait_for "$TITLE" 90) || { shot no-main-window; cat "$DESK/zentor.log"; fail "the main window did not show"; }
xdotool windowfocus --sync "$main" 2>/dev/null
sleep 1
xdotool type --delay 30 "$BARCODE"
key Return
sleep 1.5
shot main-window
stored >"$DESK/after-lookup.txt"
cmp -s "$DESK/after-lookup.txt" "$DESK/before.txt" || fail "the lookup changed the database"

today=$(date +%Y-%m-%d)
say "F5 writes $today"
key F5
answer_yes f5
acknowledge f5
sqlite3 -cmd '.timeout 5000' -separator ' ' "$DB" "select 'bm_date', date(bm_date) from lib_bianma;
  select tm_barcode, date(tm_initdate), date(tm_logdate) from lib_tiaoma order by tm_barcode" >"$DESK/f5.txt"
printf 'bm_date %s\nT00000001 %s %s\nT00000002 %s %s\n' "$today" "$today" "$today" "$today" "$today" >"$DESK/want.txt"
cmp -s "$DESK/f5.txt" "$DESK/want.txt" || { cat "$DESK/f5.txt"; fail "F5 did not write $today into every date"; }
stored | sed 's/^/   /'

say "Ctrl+Z takes it back"
key ctrl+z
answer_yes ctrl-z
wait_stored "$DESK/before.txt" "Ctrl+Z"
acknowledge ctrl-z
stored | sed 's/^/   /'
JOURNAL=$(find "$WINEPREFIX/drive_c/users" -path '*AppData/Roaming*' -name journal.db | head -n 1)
[ -n "$JOURNAL" ] || fail "no journal in the user's application data"
sqlite3 -cmd '.timeout 5000' "$JOURNAL" 'select id, barcode, new_date, catalogue_step, copy_step, undoes, undone_by from entries order by id' \
  >"$DESK/journal.txt" || fail "the journal can't be read"
say "journal ${JOURNAL#$WINEPREFIX/drive_c/}:"
sed 's/^/   /' "$DESK/journal.txt"
[ "$(wc -l <"$DESK/journal.txt")" = 2 ] || fail "the journal should hold the correction and its undo"

say "F7: the batch window"
xdotool windowfocus --sync "$main" 2>/dev/null
key F7
batch=$(wait_for "批量修改 — $TITLE" 20) || fail "F7 did not open the batch window"
sleep 1
shot batch-window
key Escape # closes it
for _ in $(seq 1 50); do
  windows "批量修改 — $TITLE" | grep -qx "$batch" || break
  sleep 0.1
done
say "F6: the history of corrections"
xdotool windowfocus --sync "$main" 2>/dev/null
key F6
wait_for "修改记录 — $TITLE" 20 >/dev/null || { shot no-history; fail "F6 did not open the history window"; }
sleep 1
shot history-window
stop_zentor

say "the data source Lib is missing: the connection dialog"
# The library's data source is now defined as "Library" only.
sed -i 's/^\[Lib\]$/[Library]/' "$DESK/odbc.ini"
start_zentor
dialog=$(wait_for "设置数据库【Lib】连接参数" 90) || { shot no-dialog; cat "$DESK/zentor.log"; fail "no connection dialog"; }
sleep 1
shot connection-dialog
xdotool windowfocus --sync "$dialog" 2>/dev/null
# Focus on 取消; Tab to 修改数据库连接参数, Enter opens the boxes; the data
# source's box is next; then user, password and 保存数据库连接参数.
key Tab
key Return
sleep 1
key Tab
key ctrl+a
xdotool type --delay 30 Library
sleep 0.5
shot connection-dialog-edited
key Tab Tab Tab
key Return
for _ in $(seq 1 100); do
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$app_pid" 2>/dev/null && { shot dialog-stays; fail "the dialog did not close after saving"; }
stop_zentor
admin profile show || { cat "$DESK/admin.txt"; fail "profile show failed"; }
sed 's/^/   /' "$DESK/admin.txt"
grep -q '^data source: *Library$' "$DESK/admin.txt" && grep -q "$USERNAME" "$DESK/admin.txt" ||
  fail "the dialog did not save the data source Library with the user name kept"
say "saved in the dialog; the next start reads it"
start_zentor
wait_for "$TITLE" 90 >/dev/null || { shot no-main-window-2; fail "the profile saved in the dialog did not open the main window"; }
stop_zentor

say "uninstall.exe /S"
"$(wine_loader)" "$INST/uninstall.exe" /S </dev/null >"$DESK/uninstall.log" 2>&1 || fail "the uninstaller exited $?"
# The uninstaller runs on from a copy of itself in the temporary folder.
for _ in $(seq 1 300); do
  [ -e "$INST" ] || break
  sleep 0.1
done
[ -e "$INST" ] && { find "$INST"; fail "Program Files\\Zentor is still there"; }
[ -e "$LINK" ] && fail "the Start-menu entry is still there"
wine_stop
grep -qi '^\[Software\\\\Wow6432Node\\\\QuorvanSoft\\\\Lib\]' "$WINEPREFIX/system.reg" ||
  fail "the uninstaller removed the profile"
[ -f "$JOURNAL" ] || fail "the uninstaller removed the journal"
say "uninstalled; the profile and the journal stay"
say "screenshots: $(ls "$WORK/screenshots" | tr '\n' ' ')"
say "passed"
