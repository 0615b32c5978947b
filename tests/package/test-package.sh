#!/usr/bin/env bash
# The Debian package, end to end, on a fresh desk:
#
#   tests/package/test-package.sh BUILD-DIR
#
# builds zentor_<version>_<arch>.deb with cpack in BUILD-DIR and checks it
# with lintian (no errors, no hardening notes) and desktop-file-validate.
# Then, in a clean Debian 12 root made with mmdebstrap (--variant=apt; its
# tarball is kept as BUILD-DIR/cleanroot/bookworm-apt.tar and reused by the
# next run), it does what README tells an administrator and a librarian:
#
#   - apt-get install ./zentor_<version>_<arch>.deb (Depends and Recommends);
#   - an ordinary user, a SQLite data source with the SQLite ODBC driver in
#     /etc/odbc.ini, the profile written with zentor-admin profile set;
#   - as that user: zentor-admin check BARCODE (exit 0), then /usr/bin/zentor
#     on an X server this test starts (Xvfb), driven by its keys: the barcode
#     looked up, F5 (answering its question and its report), Ctrl+Z
#     (answering its question and its report), the library database read
#     with sqlite3 after each step;
#   - the check again without Qt's SQLite driver: exit 1, naming the package;
#   - apt-get purge zentor: nothing of it left but the administrator's profile.
#
# Screenshots of the window at each step land in BUILD-DIR/cleanroot/.
# Downloaded packages are kept in BUILD-DIR/cleanroot/archives for the next run.
#
# It needs root (chroot, mounts) and mmdebstrap, and reaches Debian's archive.
# Without root or mmdebstrap it says why and exits 77 (CTest's skip); under
# CI=true it fails instead. Nothing is installed on this machine itself.
set -uo pipefail

SKIP=77
cannot_run() {
  if [ "${CI:-}" = true ]; then
    echo "FAIL: $* (under CI=true the clean-root package test must run)" >&2
    exit 1
  fi
  echo "SKIP: $*"
  exit $SKIP
}
[ "$(id -u)" -eq 0 ] || cannot_run "the clean-root package test needs root for chroot and mounts (it is run as $(id -un))"
command -v mmdebstrap >/dev/null || cannot_run "mmdebstrap is not installed (scripts/install-deps.sh installs it)"

BUILD=$(cd "${1:?usage: test-package.sh BUILD-DIR}" && pwd -P)

# The mounts into the root are this process's own: they go with it, whatever
# way it ends.
if [ -z "${ZENTOR_PACKAGE_TEST_NS:-}" ]; then
  export ZENTOR_PACKAGE_TEST_NS=1
  exec unshare --mount --propagation private bash "$0" "$@"
fi

# Several worktrees on one machine may run the suite at once: one package test
# at a time (each starts an X server and a root of a few hundred MB).
exec 9>/var/lock/zentor-package-test.lock
flock -w 1800 9 || { echo "FAIL: another package test held the lock for half an hour" >&2; exit 1; }

TITLE='修改指定图书的相关日期'
PROMPT='提示信息'
BARCODE=T00000001
CACHE=$BUILD/cleanroot
TARBALL=$CACHE/bookworm-apt.tar
MIRRORS=(
  "deb http://deb.debian.org/debian bookworm main"
  "deb http://deb.debian.org/debian bookworm-updates main"
  "deb http://deb.debian.org/debian-security bookworm-security main"
)

WORK=$(mktemp -d /tmp/zentor-package-test.XXXXXX)
chmod 755 "$WORK"
R=$WORK/root
xvfb_pid=""
app_pid=""
started=$(date +%s)

say() { printf '== [%3ds] %s\n' $(($(date +%s) - started)) "$*"; }
fail() {
  printf 'FAIL: %s\n' "$*" >&2
  exit 1
}

cleanup() {
  local status=$?
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null
  # Whatever still runs inside the root (the program, an ODBC helper).
  if [ -d "$R/proc" ]; then
    for p in /proc/[0-9]*; do
      [ "$(readlink "$p/root" 2>/dev/null)" = "$R" ] && kill -9 "${p#/proc/}" 2>/dev/null
    done
  fi
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  local m
  for m in tmp/.X11-unix var/cache/apt/archives proc dev; do
    umount -R "$R/$m" 2>/dev/null
  done
  # Never into a mount that is still there (/dev above all).
  if ! grep -q " $R/" /proc/self/mountinfo; then rm -rf --one-file-system "$WORK"; fi
  exit $status
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# --- Build and lint ----------------------------------------------------------------
say "building the package"
rm -f "$BUILD"/zentor_*.deb
(cd "$BUILD" && cpack -G DEB >"$WORK/cpack.log" 2>&1) || { cat "$WORK/cpack.log"; fail "cpack failed"; }
DEBS=("$BUILD"/zentor_*.deb)
[ ${#DEBS[@]} = 1 ] && [ -f "${DEBS[0]}" ] || fail "cpack made no zentor_*.deb"
DEB=${DEBS[0]}
arch=$(dpkg --print-architecture)
version=$(dpkg-deb -f "$DEB" Version)
[ "$(basename "$DEB")" = "zentor_${version}_${arch}.deb" ] || fail "unexpected file name $(basename "$DEB")"
say "$(basename "$DEB"): Depends: $(dpkg-deb -f "$DEB" Depends)"
say "Recommends: $(dpkg-deb -f "$DEB" Recommends)"

dpkg-deb -f "$DEB" Depends | grep -q 'libqt6sql6-sqlite' || fail "Depends lacks Qt's SQLite plugin (the journal)"
dpkg-deb -f "$DEB" Suggests | grep -q 'tdsodbc' || fail "Suggests lacks FreeTDS's driver"
dpkg-deb -c "$DEB" >"$WORK/contents.txt"
for path in ./usr/bin/zentor ./usr/bin/zentor-admin ./usr/share/applications/zentor.desktop \
  ./usr/share/icons/hicolor/32x32/apps/zentor.png ./usr/share/icons/hicolor/256x256/apps/zentor.png \
  ./usr/share/man/man1/zentor.1.gz ./usr/share/man/man1/zentor-admin.1.gz ./usr/share/lintian/overrides/zentor \
  ./etc/quorvansoft/; do
  grep -q " $path\$" "$WORK/contents.txt" || fail "the package lacks $path"
done
grep -q '^drwxr-xr-x root/root .* \./etc/quorvansoft/$' "$WORK/contents.txt" ||
  fail "/etc/quorvansoft is not root's with mode 0755"
if grep '\./etc/quorvansoft/.' "$WORK/contents.txt"; then fail "the package puts files into /etc/quorvansoft"; fi

say "lintian"
lintian --display-info --tag-display-limit 0 "$DEB" >"$WORK/lintian.txt" 2>&1
cat "$WORK/lintian.txt"
if grep -q '^E:' "$WORK/lintian.txt"; then fail "lintian reports errors"; fi
if grep -q 'hardening-' "$WORK/lintian.txt"; then fail "lintian finds the programs built without hardening"; fi

mkdir -p "$WORK/unpacked"
dpkg-deb -x "$DEB" "$WORK/unpacked"
desktop-file-validate "$WORK/unpacked/usr/share/applications/zentor.desktop" || fail "the desktop entry is not valid"
grep -qx "Name\[zh_CN\]=$TITLE" "$WORK/unpacked/usr/share/applications/zentor.desktop" || fail "no Chinese name"
grep -qx 'Categories=Office;Database;' "$WORK/unpacked/usr/share/applications/zentor.desktop" || fail "categories"

# --- The clean root -----------------------------------------------------------------
mkdir -p "$CACHE/archives"
if [ ! -s "$TARBALL" ]; then
  say "making a clean Debian 12 root with mmdebstrap (once; kept as $TARBALL)"
  mmdebstrap --variant=apt --mode=root bookworm "$CACHE/bookworm-apt.tmp.tar" "${MIRRORS[@]}" \
    >"$WORK/mmdebstrap.log" 2>&1 || { tail -n 30 "$WORK/mmdebstrap.log"; fail "mmdebstrap failed"; }
  mv "$CACHE/bookworm-apt.tmp.tar" "$TARBALL"
fi
say "unpacking the clean root"
mkdir -p "$R"
tar -xf "$TARBALL" -C "$R" || fail "can't unpack $TARBALL"
mount --rbind /dev "$R/dev" || fail "can't mount /dev into the root"
mount -t proc proc "$R/proc" || fail "can't mount /proc into the root"
mount --bind "$CACHE/archives" "$R/var/cache/apt/archives" || fail "can't mount the package cache into the root"
rm -f "$R/etc/resolv.conf"
cat /etc/resolv.conf >"$R/etc/resolv.conf"
# No service starts inside the root.
printf '#!/bin/sh\nexit 101\n' >"$R/usr/sbin/policy-rc.d"
chmod 755 "$R/usr/sbin/policy-rc.d"

in_root() {
  chroot "$R" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive "$@"
}
# The librarian: an ordinary user, no rights beyond their own files.
as_user() {
  chroot --userspec=1000:1000 --groups=1000 "$R" /usr/bin/env -i HOME=/home/librarian USER=librarian \
    LOGNAME=librarian PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 DISPLAY="${DISPLAY:-}" "$@"
}

say "apt-get update (in the root)"
in_root apt-get update >"$WORK/update.log" 2>&1 || { cat "$WORK/update.log"; fail "apt-get update failed in the root"; }
cp "$DEB" "$R/tmp/"
say "apt-get install ./$(basename "$DEB") (in the root, as README says)"
in_root sh -c "cd /tmp && apt-get install -y ./$(basename "$DEB")" >"$WORK/install.log" 2>&1 ||
  { cat "$WORK/install.log"; fail "apt-get install failed in the root"; }
say "installed: $(in_root dpkg-query -W -f='${Version}' zentor), $(grep -c '^Setting up' "$WORK/install.log") packages set up"
in_root dpkg -L zentor | sort >"$WORK/files.txt"
for drv in SQLite3 'PostgreSQL Unicode' 'MariaDB Unicode'; do
  in_root odbcinst -q -d | grep -qx "\[$drv\]" || fail "the ODBC driver '$drv' is not registered in the root"
done

# --- The administrator: data source, library, profile -------------------------------
echo 'librarian:x:1000:1000:Librarian:/home/librarian:/bin/sh' >>"$R/etc/passwd"
echo 'librarian:x:1000:' >>"$R/etc/group"
echo 'librarian:!:19000:0:99999:7:::' >>"$R/etc/shadow"
install -d -o 1000 -g 1000 -m 700 "$R/home/librarian"
install -d -o 1000 -g 1000 -m 755 "$R/srv/library"
DB=$R/srv/library/library.db
sqlite3 "$DB" <<'EOF'
create table lib_bianma (bm_code integer, bm_name varchar(200), bm_bookid varchar(200), bm_bookno varchar(200),
  bm_author varchar(200), bm_date datetime);
create table lib_cunfang (cf_id integer, cf_place char(20));
create table lib_tiaoma (tm_code integer, tm_barcode char(9), tm_mark char(1), tm_place integer,
  tm_logdate datetime, tm_initdate datetime, tm_yydate datetime);
insert into lib_bianma values (1, '测试题名', '978-7-5', 'TP31/1', '作者', '2020-01-02 00:00:00');
insert into lib_cunfang values (1, '书库');
insert into lib_tiaoma values (1, 'T00000001', '1', 1, '2021-01-01 00:00:00', '2021-02-03 00:00:00', null);
insert into lib_tiaoma values (1, 'T00000002', '2', 1, '2021-04-05 00:00:00', null, null);
EOF
chown 1000:1000 "$DB"
cat >>"$R/etc/odbc.ini" <<'EOF'
[Lib]
Driver=SQLite3
Database=/srv/library/library.db
Timeout=5000
EOF
stored() {
  sqlite3 -separator ' ' "$DB" "select 'bm_date', bm_date from lib_bianma;
    select tm_barcode, tm_initdate, tm_logdate from lib_tiaoma order by tm_barcode"
}
stored >"$WORK/before.txt"

say "zentor-admin profile set (root)"
printf '\n' | in_root zentor-admin profile set --dsn Lib --user librarian --password-stdin ||
  fail "zentor-admin profile set failed"
profile_sum=$(sha256sum <"$R/etc/quorvansoft/registry.reg")

say "zentor-admin check $BARCODE (as librarian)"
as_user zentor-admin check "$BARCODE" >"$WORK/check.txt" 2>&1
check_status=$?
cat "$WORK/check.txt"
[ $check_status = 0 ] || fail "zentor-admin check exited $check_status on the fresh desk"
grep -q '^result: *ok$' "$WORK/check.txt" || fail "zentor-admin check did not end in 'result: ok'"
grep -q '题名：测试题名' "$WORK/check.txt" || fail "the check did not show the record"

# --- The librarian's window ---------------------------------------------------------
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
mkdir -p "$R/tmp/.X11-unix"
mount --bind /tmp/.X11-unix "$R/tmp/.X11-unix" || fail "can't mount the X socket into the root"

shot() { import -window root "$CACHE/$1.png" 2>/dev/null; }
# Window ids of visible windows named exactly $1.
windows() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null; }
wait_for() { # NAME SECONDS: a visible window so named, printed
  local w
  for _ in $(seq 1 $(($2 * 10))); do
    w=$(windows "$1" | tail -n 1)
    [ -n "$w" ] && { echo "$w"; return 0; }
    kill -0 "$app_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
wait_closed() { # WINDOW SECONDS: that very window no longer shown
  for _ in $(seq 1 $(($2 * 10))); do
    windows "$PROMPT" | grep -qx "$1" || return 0
    sleep 0.1
  done
  return 1
}
key() { xdotool key --clearmodifiers "$@"; }
# The question's default button is No: Alt+Y presses 是(Y).
answer_yes() {
  local q
  q=$(wait_for "$PROMPT" 20) || { cat "$WORK/zentor.log"; fail "no question was asked ($1)"; }
  shot "$1-question"
  xdotool windowfocus --sync "$q" 2>/dev/null
  key alt+y
  wait_closed "$q" 10 || fail "the question of $1 did not close"
}
# The report after it: Enter presses 确定.
acknowledge() {
  local box
  box=$(wait_for "$PROMPT" 30) || { cat "$WORK/zentor.log"; fail "no report was shown ($1)"; }
  shot "$1-report"
  xdotool windowfocus --sync "$box" 2>/dev/null
  key Return
  wait_closed "$box" 10 || fail "the report of $1 did not close"
}
wait_stored() { # EXPECTED-FILE STEP: the database as expected within 20 s
  for _ in $(seq 1 200); do
    stored >"$WORK/now.txt"
    cmp -s "$WORK/now.txt" "$1" && return 0
    sleep 0.1
  done
  echo "expected:" && cat "$1" && echo "stored:" && cat "$WORK/now.txt"
  fail "the database is not as expected after $2"
}

say "starting /usr/bin/zentor (as librarian, display $DISPLAY)"
as_user /usr/bin/zentor >"$WORK/zentor.log" 2>&1 </dev/null &
app_pid=$!
main=$(wait_for "$TITLE" 60) || { cat "$WORK/zentor.log"; fail "the main window did not show within a minute"; }
say "main window shown (window $main)"
xdotool windowfocus --sync "$main" 2>/dev/null
sleep 0.5
xdotool type --delay 30 "$BARCODE"
key Return
sleep 1
shot lookup
stored >"$WORK/after-lookup.txt"
cmp -s "$WORK/after-lookup.txt" "$WORK/before.txt" || fail "the lookup changed the database"

# F5: every date chosen (the window's default), today's date, both copies.
today=$(date +%Y-%m-%d)
say "F5 writes $today"
key F5
answer_yes f5
acknowledge f5
sqlite3 -separator ' ' "$DB" "select 'bm_date', date(bm_date) from lib_bianma;
  select tm_barcode, date(tm_initdate), date(tm_logdate) from lib_tiaoma order by tm_barcode" >"$WORK/f5.txt"
printf 'bm_date %s\nT00000001 %s %s\nT00000002 %s %s\n' "$today" "$today" "$today" "$today" "$today" >"$WORK/want.txt"
cmp -s "$WORK/f5.txt" "$WORK/want.txt" || { cat "$WORK/f5.txt"; fail "F5 did not write $today into every date"; }
say "after F5 (sqlite3):"
stored | sed 's/^/   /'

say "Ctrl+Z takes it back"
key ctrl+z
answer_yes ctrl-z
wait_stored "$WORK/before.txt" "Ctrl+Z"
acknowledge ctrl-z
say "after Ctrl+Z (sqlite3):"
stored | sed 's/^/   /'
shot after-undo
sqlite3 "$R/home/librarian/.local/share/zentor/journal.db" \
  'select id, barcode, new_date, catalogue_step, copy_step, undoes, undone_by from entries order by id' \
  >"$WORK/journal.txt" || fail "the journal can't be read"
say "journal:"
sed 's/^/   /' "$WORK/journal.txt"
[ "$(wc -l <"$WORK/journal.txt")" = 2 ] || fail "the journal should hold the correction and its undo"
kill "$app_pid" 2>/dev/null
wait "$app_pid" 2>/dev/null
app_pid=""

# --- A desk without Qt's SQLite driver ----------------------------------------------
say "zentor-admin check without Qt's SQLite driver"
in_root dpkg --remove --force-depends libqt6sql6-sqlite >"$WORK/remove.log" 2>&1 ||
  { cat "$WORK/remove.log"; fail "can't remove libqt6sql6-sqlite from the root"; }
as_user zentor-admin check "$BARCODE" >"$WORK/check-nodriver.txt" 2>&1
nodriver_status=$?
sed 's/^/   /' "$WORK/check-nodriver.txt"
[ $nodriver_status = 1 ] || fail "zentor-admin check exited $nodriver_status without the SQLite driver"
grep -q 'libqt6sql6-sqlite' "$WORK/check-nodriver.txt" || fail "the check did not name libqt6sql6-sqlite"
in_root apt-get install -y libqt6sql6-sqlite >"$WORK/reinstall.log" 2>&1 ||
  { cat "$WORK/reinstall.log"; fail "can't install libqt6sql6-sqlite again"; }

# --- Purge --------------------------------------------------------------------------
say "apt-get purge zentor (in the root)"
in_root apt-get purge -y zentor >"$WORK/purge.log" 2>&1 || { cat "$WORK/purge.log"; fail "apt-get purge failed"; }
in_root dpkg-query -W -f='${Status}' zentor 2>/dev/null | grep -q 'installed\|config-files' &&
  fail "zentor is still known to dpkg"
while read -r path; do
  [ "$path" = /etc/quorvansoft ] && continue
  if [ -f "$R$path" ] || [ -L "$R$path" ]; then fail "$path is left after the purge"; fi
done <"$WORK/files.txt"
left=$(find "$R" -xdev \( -path "$R/tmp" -o -path "$R/home" -o -path "$R/root" -o -path "$R/proc" -o -path "$R/dev" \) -prune -o \
  \( -iname '*zentor*' -o -iname '*quorvansoft*' \) -print | sed "s|^$R||" | sort | tr '\n' ' ')
[ "$left" = "/etc/quorvansoft " ] || fail "left after the purge: $left"
[ "$(ls -A "$R/etc/quorvansoft")" = registry.reg ] || fail "/etc/quorvansoft holds more than the profile after the purge"
[ "$(sha256sum <"$R/etc/quorvansoft/registry.reg")" = "$profile_sum" ] || fail "the purge changed the profile"
say "ok: built, linted, installed in a clean root, checked, corrected, undone, purged; the profile is left"
