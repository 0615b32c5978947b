#!/usr/bin/env bash
# The Win32 registry core under Wine, and profiles carried between the Windows
# registry and the Linux hive file. Registered with CTest as tst_wine:
#
#   scripts/wine-tests.sh TST_WINE WORKDIR
#
# Installs Wine and mingw-w64 when they are missing, cross-compiles the core
# and its checks (tests/wine/wincore_check.cpp) into WORKDIR, makes a fresh
# Wine prefix there and runs TST_WINE (tests/wine/tst_wine.cpp), which drives
# both. Exit 77 (CTest: skipped) only when this machine cannot run them: the
# packages cannot be installed, or the Wine loader does not start at all.
set -euo pipefail

TST=${1:?usage: wine-tests.sh TST_WINE WORKDIR}
WORK=${2:?usage: wine-tests.sh TST_WINE WORKDIR}
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)
source "$ROOT/scripts/lib/apt.sh"
source "$ROOT/scripts/lib/wine.sh"

skip() {
  echo "SKIPPED: the Wine tests cannot run on this machine: $*"
  exit 77
}

if ! wine_tools_present; then
  echo "Installing Wine and mingw-w64 ($(wine_packages))..."
  if [ "$(id -u)" -ne 0 ] && ! sudo -n true 2>/dev/null; then
    skip "$(wine_packages) are missing and this user may not install packages"
  fi
  install_missing $(wine_packages) || skip "$(wine_packages) could not be installed"
  wine_tools_present || skip "$(wine_packages) installed, but wine or $MINGW_CXX is still missing"
fi
"$(wine_loader)" --version >/dev/null 2>&1 </dev/null || skip "the Wine loader does not start"

mkdir -p "$WORK"
WORK=$(cd "$WORK" && pwd -P)
start=$(date +%s)
wine_build_check "$WORK/wincore_check.exe"
built=$(date +%s)
wine_new_prefix "$WORK/prefix"
booted=$(date +%s)
trap wine_stop EXIT
echo "Wine: $("$(wine_loader)" --version); build $((built - start)) s, prefix $((booted - built)) s"

export ZENTOR_WINE_CHECK="$WORK/wincore_check.exe"
export ZENTOR_WINE_LOADER="$(wine_loader)"
status=0
"$TST" </dev/null || status=$?
echo "tests $(($(date +%s) - booted)) s"
exit $status
