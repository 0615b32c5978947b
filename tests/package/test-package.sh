#!/usr/bin/env bash
# The Debian package, end to end, on this machine:
#
#   tests/package/test-package.sh BUILD-DIR
#
# builds zentor_<version>_<arch>.deb with cpack in BUILD-DIR, checks it with
# lintian (no errors) and desktop-file-validate, installs it with apt-get,
# runs the installed zentor-admin and starts the installed /usr/bin/zentor
# under Xvfb against a SQLite catalogue until its main window shows, then
# purges the package and checks that nothing of it is left and that the
# profile that was in /etc/quorvansoft before is byte for byte as it was.
#
# It installs into the real system, so it needs root; run as anyone else it
# exits 77 (CTest's skip) with a message. The package is purged on every way
# out (trap), also when a step fails.
set -uo pipefail

SKIP=77
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: the package test installs into the system and needs root (it is run as $(id -un))"
  exit $SKIP
fi

BUILD=$(cd "${1:?usage: test-package.sh BUILD-DIR}" && pwd -P)

# Several worktrees on one machine may run the suite at once: one package test
# at a time, since each installs and purges the same package.
exec 9>/var/lock/zentor-package-test.lock
flock -w 1800 9 || { echo "FAIL: another package test held the lock for half an hour" >&2; exit 1; }
PKG=zentor
ETC=/etc/quorvansoft
PROFILE=$ETC/registry.reg
TITLE='修改指定图书的相关日期'

WORK=$(mktemp -d /tmp/zentor-package-test.XXXXXX)
chmod 755 "$WORK"
xvfb_pid=""
app_pid=""
created_etc=0
created_profile=0

say() { printf '== %s\n' "$*"; }
fail() {
  printf 'FAIL: %s\n' "$*" >&2
  exit 1
}

# apt and dpkg wait for the lock that other installs on the machine hold.
apt_get() {
  local tries=0
  until DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 -y "$@"; do
    tries=$((tries + 1))
    [ $tries -ge 3 ] && return 1
    sleep 5
  done
}

cleanup() {
  local status=$?
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  if dpkg-query -W -f='${Status}' "$PKG" 2>/dev/null | grep -q 'installed\|config-files'; then
    say "purging $PKG (cleanup)"
    apt_get purge "$PKG" >"$WORK/purge-cleanup.log" 2>&1 || cat "$WORK/purge-cleanup.log" >&2
  fi
  # Only what this test put there goes again.
  [ $created_profile = 1 ] && rm -f "$PROFILE"
  [ $created_etc = 1 ] && rmdir "$ETC" 2>/dev/null
  rm -rf "$WORK"
  exit $status
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

if dpkg-query -W -f='${Status}' "$PKG" 2>/dev/null | grep -q 'install ok installed'; then
  fail "$PKG is installed on this machine already; the test would remove it"
fi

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
say "$(basename "$DEB"): $(dpkg-deb -f "$DEB" Depends)"

dpkg-deb -f "$DEB" Depends | grep -q 'libqt6sql6-odbc' || fail "Depends lacks Qt's ODBC plugin"
dpkg-deb -f "$DEB" Depends | grep -q 'libodbc' || fail "Depends lacks what dpkg-shlibdeps found (libodbc)"
dpkg-deb -f "$DEB" Recommends | grep -q 'odbc-postgresql' || fail "Recommends lacks the PostgreSQL driver"
dpkg-deb -f "$DEB" Suggests | grep -q 'tdsodbc' || fail "Suggests lacks FreeTDS's driver"

dpkg-deb -c "$DEB" >"$WORK/contents.txt"
for path in ./usr/bin/zentor ./usr/bin/zentor-admin ./usr/share/applications/zentor.desktop \
  ./usr/share/icons/hicolor/32x32/apps/zentor.png ./usr/share/icons/hicolor/256x256/apps/zentor.png \
  ./usr/share/man/man1/zentor.1.gz ./usr/share/man/man1/zentor-admin.1.gz ./etc/quorvansoft/; do
  grep -q " $path\$" "$WORK/contents.txt" || fail "the package lacks $path"
done
grep -q '^drwxr-xr-x root/root .* \./etc/quorvansoft/$' "$WORK/contents.txt" ||
  fail "/etc/quorvansoft is not root's with mode 0755"
if grep '\./etc/quorvansoft/.' "$WORK/contents.txt"; then fail "the package puts files into /etc/quorvansoft"; fi

say "lintian"
lintian --tag-display-limit 0 "$DEB" >"$WORK/lintian.txt" 2>&1
cat "$WORK/lintian.txt"
if grep -q '^E:' "$WORK/lintian.txt"; then fail "lintian reports errors"; fi

mkdir -p "$WORK/unpacked"
dpkg-deb -x "$DEB" "$WORK/unpacked"
desktop-file-validate "$WORK/unpacked/usr/share/applications/zentor.desktop" || fail "the desktop entry is not valid"
grep -qx "Name\[zh_CN\]=$TITLE" "$WORK/unpacked/usr/share/applications/zentor.desktop" || fail "no Chinese name"
grep -qx 'Categories=Office;Database;' "$WORK/unpacked/usr/share/applications/zentor.desktop" || fail "categories"

# --- An administrator's profile that the package must leave alone -----------------
if [ ! -d "$ETC" ]; then
  mkdir -m 755 "$ETC" && created_etc=1
fi
if [ ! -e "$PROFILE" ]; then
  printf 'REGEDIT4\r\n\r\n; the administrator'"'"'s own\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\QuorvanSoft\\Lib]\r\n"ODBCNAME"="Lib"\r\n' >"$PROFILE"
  created_profile=1
fi
profile_sum=$(sha256sum "$PROFILE")
profile_stat=$(stat -c '%a %U %G %s %Y' "$PROFILE")

# --- Install ------------------------------------------------------------------------
say "apt-get install ./$(basename "$DEB")"
(cd "$(dirname "$DEB")" && apt_get install "./$(basename "$DEB")") >"$WORK/install.log" 2>&1 ||
  { cat "$WORK/install.log"; fail "apt-get install failed"; }
dpkg -L "$PKG" | sort >"$WORK/files.txt"
[ -x /usr/bin/zentor ] && [ -x /usr/bin/zentor-admin ] || fail "the programs are not installed"
[ "$(stat -c '%a %U' "$ETC")" = "755 root" ] || fail "/etc/quorvansoft is not root's with mode 0755"
man -w zentor >/dev/null && man -w zentor-admin >/dev/null || fail "man can't find the manual pages"
[ "$(sha256sum "$PROFILE")" = "$profile_sum" ] || fail "installing changed $PROFILE"

# --- Run the installed programs against a small SQLite catalogue --------------------
sqlite3 "$WORK/library.db" <<'EOF'
create table lib_bianma (bm_code integer, bm_name varchar(200), bm_bookid varchar(200), bm_bookno varchar(200),
  bm_author varchar(200), bm_date datetime);
create table lib_cunfang (cf_id integer, cf_place char(20));
create table lib_tiaoma (tm_code integer, tm_barcode char(9), tm_mark char(1), tm_place integer,
  tm_logdate datetime, tm_initdate datetime, tm_yydate datetime);
insert into lib_bianma values (1, '测试题名', '978-7-5', 'TP31/1', '作者', '2020-01-02 00:00:00');
insert into lib_cunfang values (1, '书库');
insert into lib_tiaoma values (1, 'T00000001', '1', 1, '2021-01-01 00:00:00', '2021-01-01 00:00:00', null);
EOF
cat >"$WORK/odbc.ini" <<EOF
[ZentorPackageTest]
Driver=SQLite3
Database=$WORK/library.db
Timeout=5000
EOF
export ODBCINI=$WORK/odbc.ini
export ZENTOR_REGISTRY_FILE=$WORK/registry.reg

say "zentor-admin profile set / check"
printf '\n' | /usr/bin/zentor-admin profile set --dsn ZentorPackageTest --user '' --password-stdin ||
  fail "zentor-admin profile set failed"
/usr/bin/zentor-admin check T00000001 >"$WORK/check.txt" 2>&1 || { cat "$WORK/check.txt"; fail "zentor-admin check failed"; }
cat "$WORK/check.txt"
grep -q '题名：测试题名' "$WORK/check.txt" || fail "the check did not show the record"

say "starting /usr/bin/zentor under Xvfb"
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
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
/usr/bin/zentor >"$WORK/zentor.log" 2>&1 </dev/null &
app_pid=$!
shown=""
for _ in $(seq 1 600); do
  kill -0 "$app_pid" 2>/dev/null || break
  shown=$(xdotool search --onlyvisible --name "^$TITLE\$" 2>/dev/null | head -n1)
  [ -n "$shown" ] && break
  sleep 0.1
done
[ -n "$shown" ] || { cat "$WORK/zentor.log"; fail "the main window of the installed zentor did not show within a minute"; }
say "main window shown (window $shown)"
kill "$app_pid" 2>/dev/null
wait "$app_pid" 2>/dev/null
app_pid=""
unset ODBCINI ZENTOR_REGISTRY_FILE

# --- Purge --------------------------------------------------------------------------
say "apt-get purge $PKG"
apt_get purge "$PKG" >"$WORK/purge.log" 2>&1 || { cat "$WORK/purge.log"; fail "apt-get purge failed"; }
dpkg-query -W -f='${Status}' "$PKG" 2>/dev/null | grep -q 'installed\|config-files' && fail "$PKG is still known to dpkg"
while read -r path; do
  [ "$path" = /etc/quorvansoft ] && continue
  if [ -f "$path" ] || [ -L "$path" ]; then fail "$path is left after the purge"; fi
  case "$path" in
    */zentor* | */quorvansoft*) [ -e "$path" ] && fail "$path is left after the purge" ;;
  esac
done <"$WORK/files.txt"
[ -e "$PROFILE" ] || fail "the purge removed $PROFILE"
[ "$(sha256sum "$PROFILE")" = "$profile_sum" ] || fail "the purge changed $PROFILE"
[ "$(stat -c '%a %U %G %s %Y' "$PROFILE")" = "$profile_stat" ] || fail "the purge changed the mode or time of $PROFILE"
say "ok: built, linted, installed, started, purged; $PROFILE untouched"
