#!/usr/bin/env bash
# Remakes the registry exports in tests/data/ that the hive tests read:
#
#   scripts/make-wine-exports.sh [WORKDIR]     (default: build/wine-exports)
#
# wine-export-wow64.reg, wine-export-plain.reg: real exports made by Wine's
#   regedit /E of keys that tests/wine/wincore_check.cpp ("fixtures") writes
#   through the Win32 API: the profile and a key of every value type in the
#   32-bit view (SOFTWARE\Wow6432Node\... of the 64-bit registry), and a profile
#   in the 64-bit view. UTF-16LE with a byte-order mark, CRLF, as regedit writes.
# regedit4-cp936.reg: a REGEDIT4 ("Win9x/NT4") export as a Chinese Windows
#   writes it, in code page 936 bytes, of the same 32-bit view keys. Wine's
#   regedit writes that form only from its window, so it is written here.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)
WORK=${1:-$ROOT/build/wine-exports}
DATA=$ROOT/tests/data
source "$ROOT/scripts/lib/apt.sh"
source "$ROOT/scripts/lib/wine.sh"

install_missing $(wine_packages) python3
mkdir -p "$WORK" "$DATA"
WORK=$(cd "$WORK" && pwd -P)
wine_build_check "$WORK/wincore_check.exe"
wine_new_prefix "$WORK/prefix"
trap wine_stop EXIT

wine_run "$WORK/wincore_check.exe" fixtures
winpath() { echo "Z:${1//\//\\}"; }
wine_run regedit /E "$(winpath "$DATA/wine-export-wow64.reg")" 'HKEY_LOCAL_MACHINE\SOFTWARE\Wow6432Node\QuorvanSoft'
wine_run regedit /E "$(winpath "$DATA/wine-export-plain.reg")" 'HKEY_LOCAL_MACHINE\SOFTWARE\QuorvanSoft'

python3 - "$DATA/regedit4-cp936.reg" <<'PY'
import sys

def hexlines(name, kind, data):
    # As regedit wraps hex data: lines of at most 80 characters, continued
    # with a backslash and indented by two blanks.
    head = '"%s"=%s:' % (name, kind)
    parts = ['%02x' % b for b in data]
    lines, line = [], head
    for i, p in enumerate(parts):
        piece = p + (',' if i + 1 < len(parts) else '')
        if len(line) + len(piece) > 77 and i + 1 < len(parts):
            lines.append(line + '\\')
            line = '  '
        line += piece
    lines.append(line)
    return lines

def quoted(text):
    return '"' + text.replace('\\', '\\\\').replace('"', '\\"') + '"'

cp = 'cp936'
lines = ['REGEDIT4', '',
         r'[HKEY_LOCAL_MACHINE\SOFTWARE\Wow6432Node\QuorvanSoft]', '',
         r'[HKEY_LOCAL_MACHINE\SOFTWARE\Wow6432Node\QuorvanSoft\Lib]',
         '"ODBCNAME"=' + quoted('图书馆'),
         '"PASSWORD"=""',
         '"USERNAME"="79397137"', '',
         r'[HKEY_LOCAL_MACHINE\SOFTWARE\Wow6432Node\QuorvanSoft\Types]',
         '@=' + quoted('默认值'),
         '"Text"=' + quoted('图书馆 "总馆" C:\\数据\\')]
lines += hexlines('Expand', 'hex(2)', '%SystemRoot%\\图书\\目录'.encode(cp) + b'\0')
lines += hexlines('LongExpand', 'hex(2)', '%ProgramFiles%\\QuorvanSoft\\图书馆管理系统\\数据源\\配置'.encode(cp) + b'\0')
lines += ['"Number"=dword:12345678']
lines += hexlines('Bytes', 'hex', bytes([0x00, 0x01, 0x7f, 0x80, 0xff]))
lines += hexlines('Lines', 'hex(7)', '第一'.encode(cp) + b'\0second\0\0')
lines += ['"Empty"=""', '', '']
with open(sys.argv[1], 'wb') as f:
    f.write('\r\n'.join(lines).encode(cp))
PY
echo "written: $(cd "$DATA" && ls wine-export-*.reg regedit4-cp936.reg | tr '\n' ' ')"
