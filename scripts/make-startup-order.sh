#!/usr/bin/env bash
# Writes the list of the program's own functions that run while it starts, as
# the linker names their sections, for the linker to lay them out together
# (app/startup-code.txt, read by CMakeLists.txt when the gold linker is there):
#
#   bash scripts/make-startup-order.sh BUILD_DIR [SETTING...] >app/startup-code.txt
#
# Starts BUILD_DIR/bench/bench_startup (a Release build with the benchmarks:
# the "bench" preset) under callgrind once per SETTING, a comma-separated list
# of VAR=VALUE for that start-up (a registry file naming a data source of each
# engine, say) and then, from the first item starting with "--" on,
# bench_startup's own arguments (--find,BARCODE: the first Enter too), or
# once as the environment stands when none is given; the caller's
# environment gives the rest (ODBCINI, QT_QPA_PLATFORM=offscreen). Every
# function of the program's own code that any of the runs ran, up to its main
# window shown, the warm-up after its first paint and the first Enter where
# one was asked for, is listed once, by the section of BUILD_DIR's object
# files that holds it. A list made
# from older sources still works: sections it names that are gone are passed
# over, and functions added since are laid out with the rest of the code.
set -euo pipefail

BUILD=${1:?usage: make-startup-order.sh BUILD_DIR [VAR=VALUE,...]...}
shift
PROGRAM=$BUILD/bench/bench_startup
[ -x "$PROGRAM" ] || { echo "make-startup-order: $PROGRAM is not built" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "make-startup-order: valgrind is missing" >&2; exit 1; }

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
[ $# -gt 0 ] || set -- ""
n=0
for setting in "$@"; do
  n=$((n + 1))
  IFS=, read -r -a items <<<"$setting"
  vars=() args=()
  for item in ${items[@]+"${items[@]}"}; do
    case $item in
      --*) args+=("$item") ;;
      *) if [ ${#args[@]} -gt 0 ]; then args+=("$item"); else vars+=("$item"); fi ;;
    esac
  done
  env ${vars[@]+"${vars[@]}"} valgrind --tool=callgrind --demangle=no --callgrind-out-file="$WORK/run$n.out" \
    "$PROGRAM" ${args[@]+"${args[@]}"} >"$WORK/run$n.log" 2>&1 || { cat "$WORK/run$n.log" >&2; exit 1; }
  grep -q '^window=main' "$WORK/run$n.log" || {
    echo "make-startup-order: the start-up with '$setting' did not reach the main window" >&2
    exit 1
  }
done

# Which section of the object files holds each function.
find "$BUILD/CMakeFiles" "$BUILD/bench/CMakeFiles" -name '*.o' -print0 | xargs -0 objdump -t |
  awk 'NF >= 3 && $NF !~ /^\./ && $(NF - 2) ~ /^\.text/ {print $NF, $(NF - 2)}' >"$WORK/sections"

python3 - "$WORK" "$n" <<'EOF'
import re, sys
work, runs = sys.argv[1], int(sys.argv[2])
section = {}
for line in open(f"{work}/sections"):
    parts = line.split()
    if len(parts) == 2:
        section.setdefault(parts[0], parts[1])
ran = set()
for r in range(1, runs + 1):
    objects, functions, current = {}, {}, None
    for line in open(f"{work}/run{r}.out", errors="replace"):
        m = re.match(r"^(c?ob|c?fn)=\((\d+)\)(?: (.*))?$", line.rstrip("\n"))
        if not m:
            continue
        kind, key, name = m.groups()
        names = objects if kind.endswith("ob") else functions
        if name:
            names[key] = name
        if kind == "ob":
            current = names[key]
        elif kind == "fn" and current and current.endswith("/bench_startup"):
            # callgrind marks the later entries of a recursive call with 'N.
            ran.add(names[key].split("'")[0])
print("# The program's own functions that run at start-up (scripts/make-startup-order.sh).")
for name in sorted({section[f] for f in ran if f in section}):
    print(name)
EOF
