#!/usr/bin/env bash
# Takes the screenshots of docs/screenshots/ that show the batch window and the
# history window (batch-preview.png, history-window.png, history-batch.png)
# on the SQLite demo library, as a librarian sees them:
#
#   sudo bash scripts/doc-screenshots.sh [OUT-DIR]
#
# Needs root, build/bin/zentor (scripts/run-demo.sh or scripts/test.sh
# builds it), Xvfb, xdotool and ImageMagick (scripts/install-deps.sh). Each
# run is in a mount and host-name namespace of its own: /home is an empty
# tmpfs there, the librarian's home /home/librarian holds the library, the
# delivery list and the journal, and the computer is called desk-1, so that
# no folder or name of the machine the shots are taken on shows in them.
# Nothing on the machine is changed. OUT-DIR is docs/screenshots by default.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)
OUT=$(realpath -m "${1:-$ROOT/docs/screenshots}")
[ "$(id -u)" -eq 0 ] || { echo "doc-screenshots: run it as root (a namespace of its own)" >&2; exit 1; }
[ -x "$ROOT/build/bin/zentor" ] || { echo "doc-screenshots: no $ROOT/build/bin/zentor; build it first" >&2; exit 1; }
mkdir -p "$OUT"

if [ "${ZENTOR_SHOTS_INSIDE:-}" != 1 ]; then
  for part in batch history; do
    ZENTOR_SHOTS_INSIDE=1 unshare --mount --uts --propagation private bash "$0" "$OUT" "$part"
  done
  echo "doc-screenshots: $OUT/batch-preview.png, history-window.png, history-batch.png"
  exit 0
fi

part=$2
mount -t tmpfs tmpfs /home
hostname desk-1
mkdir -p /home/librarian
export HOME=/home/librarian
unset XDG_DATA_HOME XDG_CACHE_HOME XDG_CONFIG_HOME
export LC_ALL=C.UTF-8 TZ=Asia/Shanghai
python3 "$ROOT/scripts/make-demo-library.py" "$HOME/library.db" >/dev/null
cat >"$HOME/odbc.ini" <<INI
[LibODBC]
Description=Zentor demo library
Driver=SQLite3
Database=$HOME/library.db
Timeout=5000
INI
export ODBCINI=$HOME/odbc.ini ZENTOR_REGISTRY_FILE=$HOME/registry.reg

displayfile=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$displayfile" >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
for _ in $(seq 1 100); do [ -s "$displayfile" ] && break; sleep 0.1; done
export DISPLAY=:$(tr -dc '0-9' <"$displayfile")
rm -f "$displayfile"
"$ROOT/build/bin/zentor" >/dev/null 2>&1 &
sleep 3

key() { xdotool key --clearmodifiers "$@"; sleep 0.8; }
typ() { xdotool type --delay 20 "$1"; sleep 0.3; }
# The question answered 是 (Alt+Y), the report after it closed.
answer() { sleep 1; key alt+y; sleep 1.5; key Return; sleep 0.5; }
correct() { key F3; typ "$1"; key Return; sleep 1; key F5; answer; }
# The visible window whose title holds $1, as $2.png.
winshot() { import -window "$(xdotool search --onlyvisible --name "$1" | tail -1)" "$OUT/$2.png"; }

if [ "$part" = batch ]; then
  # The delivery list read with Ctrl+O, the list at its end.
  key F7; sleep 2
  key ctrl+o; sleep 2
  typ "$HOME/delivery.txt"; key Return; sleep 3
  winshot "批量修改" batch-preview
  exit 0
fi
# A correction, its undo, the redo of that undo and two corrections.
correct A10002260
key ctrl+z; answer
key ctrl+y; answer
correct A10006669
correct A10006723
key F6; sleep 2; winshot "修改记录" history-window
key Escape; sleep 1
# A batch of three records, then a single correction; the batch opened.
key F7; sleep 2
for b in A10006726 300001882 A10006728; do typ "$b"; key Return; done
sleep 2
key F5; answer
key Escape; sleep 1
correct A10002260
key F6; sleep 2; key Down; key Right; sleep 1
winshot "修改记录" history-batch
