# Sourced by scripts/wine-tests.sh and scripts/make-wine-exports.sh: the Win32
# registry core cross-compiled with mingw-w64 and run under Debian's 64-bit Wine
# in a throwaway prefix, with no display and no input.
#
#   wine_packages                 the Debian packages this needs
#   wine_tools_present            whether they are installed
#   wine_build_check OUT.exe      builds tests/wine/wincore_check.cpp with the core
#   wine_new_prefix DIR           a fresh prefix in DIR, exported as WINEPREFIX
#   wine_run ARGS...              wine with the prefix (64-bit loader)
#   wine_stop                     ends the prefix's wineserver

WINE_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd -P)
MINGW_CXX=x86_64-w64-mingw32-g++-posix

# No window, no question, no message in the output: Wine needs no display here,
# and the Mono and Gecko installers (which would ask) are never started.
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
unset DISPLAY WAYLAND_DISPLAY

wine_packages() {
  echo wine wine64 g++-mingw-w64-x86-64-posix
}

wine_loader() {
  if command -v wine >/dev/null 2>&1; then
    echo wine
  elif [ -x /usr/lib/wine/wine64 ]; then
    echo /usr/lib/wine/wine64
  fi
}

wine_tools_present() {
  [ -n "$(wine_loader)" ] && command -v "$MINGW_CXX" >/dev/null 2>&1
}

# Rebuilt only when a source is newer than the program.
wine_build_check() {
  local out=$1
  local sources=("$WINE_ROOT/tests/wine/wincore_check.cpp" "$WINE_ROOT/platform/winregistry_win.cpp"
                 "$WINE_ROOT/platform/winregistry_win.h")
  local s stale=0
  [ -f "$out" ] || stale=1
  for s in "${sources[@]}"; do
    [ "$s" -nt "$out" ] && stale=1
  done
  [ "$stale" = 1 ] || return 0
  mkdir -p "$(dirname "$out")"
  local cxx=("$MINGW_CXX")
  command -v ccache >/dev/null 2>&1 && cxx=(ccache "$MINGW_CXX")
  # Static runtime: the program runs in a bare prefix without mingw's DLLs.
  "${cxx[@]}" -std=c++20 -municode -O1 -Wall -Wextra -static -I"$WINE_ROOT" \
    "$WINE_ROOT/tests/wine/wincore_check.cpp" "$WINE_ROOT/platform/winregistry_win.cpp" \
    -ladvapi32 -o "$out.tmp"
  mv "$out.tmp" "$out"
}

wine_new_prefix() {
  local dir=$1
  if [ -n "${WINEPREFIX:-}" ] && [ -d "$WINEPREFIX" ]; then wine_stop; fi
  rm -rf "$dir"
  mkdir -p "$(dirname "$dir")"
  export WINEPREFIX=$dir
  # -i: initialise the prefix and return; stdin closed so nothing can wait
  # for an answer.
  "$(wine_loader)" wineboot -i </dev/null >"$dir.boot.log" 2>&1 || {
    echo "wineboot failed; its output:" >&2
    cat "$dir.boot.log" >&2
    return 1
  }
}

wine_run() {
  "$(wine_loader)" "$@" </dev/null
}

wine_stop() {
  local server=wineserver
  command -v wineserver >/dev/null 2>&1 || server=/usr/lib/wine/wineserver64
  "$server" -k >/dev/null 2>&1 || true
}
