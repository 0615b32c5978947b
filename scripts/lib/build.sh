# Sourced by the scripts that build: scripts/test.sh, run-demo.sh, sanitize.sh,
# valgrind.sh, fuzz.sh and bench/run.sh.
#
#   zentor_build PRESET [-DVAR=VALUE...] [TARGET...]
#
# Goes to the root folder, installs the packages the build needs, configures
# with the configure preset PRESET of CMakePresets.json (the -D arguments on
# top of it) and builds with the build preset of the same name, or only the
# given targets. Sets ROOT (the root folder) and BUILD (the preset's build
# folder: build/ for "default", build-PRESET/ for the others) for the caller.

ZENTOR_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd -P)

# The ODBC driver manager and the drivers convert texts by the locale's
# character set: under the C locale (a bare CI shell, a cron job) Chinese
# titles and places would reach the databases as question marks or broken
# bytes. The tests, the demo and the benchmarks run under a UTF-8 locale.
case "$(LC_ALL=${LC_ALL:-} locale charmap 2>/dev/null)" in
  UTF-8) ;;
  *) export LC_ALL=C.UTF-8 ;;
esac

zentor_build() {
  local preset=$1
  shift
  local defines=() targets=() a
  for a in "$@"; do
    case $a in
      -D*) defines+=("$a") ;;
      *) targets+=("$a") ;;
    esac
  done

  ROOT=$ZENTOR_ROOT
  BUILD=$ROOT/build
  [ "$preset" = default ] || BUILD=$ROOT/build-$preset
  cd "$ROOT"

  # The sanitizer, valgrind and fuzzing builds need clang and valgrind on top
  # of what the program and its tests need.
  case $preset in
    asan | valgrind | fuzz) bash scripts/install-dev-tools.sh ;;
    *) bash scripts/install-deps.sh ;;
  esac

  cmake --preset "$preset" "${defines[@]}"
  if [ ${#targets[@]} -gt 0 ]; then
    cmake --build --preset "$preset" --target "${targets[@]}"
  else
    cmake --build --preset "$preset"
  fi
}
