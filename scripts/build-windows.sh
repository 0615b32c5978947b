#!/usr/bin/env bash
# The Windows programs and their installer, cross-built on Debian:
#
#   bash scripts/build-windows.sh [--deps-only]
#
# 1. Fetches Debian's source packages of Qt's base (the version of the host's
#    Qt tools), SQLite and libjpeg-turbo through apt, with a source list of
#    its own under build-windows/apt (the system's apt configuration is left
#    as it is).
# 2. Cross-builds them with mingw-w64 into build-windows/deps: Qt Core, Gui,
#    Widgets, Sql (ODBC and SQLite), Network and Test as DLLs, SQLite and
#    libjpeg-turbo as static libraries. Done once; done again only when a
#    source version or the way they are built changes (deps/stamp).
# 3. Builds zentor.exe, zentor-admin.exe and the Windows tests with the
#    project's CMake in build-windows/app.
# 4. Leaves in build-windows/dist/ a zip of the program folder and an NSIS
#    installer (zentor-VERSION-setup.exe).
#
# Environment: ZENTOR_WIN_JOBS (parallel jobs, default the cores up to 8),
# ZENTOR_WIN_DEPS (where the built libraries are kept, default
# build-windows/deps), ZENTOR_WIN_MIRROR (Debian mirror for the sources).
# Timings of each step go to build-windows/times.txt.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)
source "$ROOT/scripts/lib/apt.sh"
source "$ROOT/scripts/lib/windows-build.sh"

deps_only=0
[ "${1:-}" = --deps-only ] && deps_only=1

win_install_tools
win_fetch_sources
win_build_deps
[ "$deps_only" = 1 ] && exit 0
win_build_app
win_package
echo "Windows build done: $(ls "$WIN_TOP"/dist/)"
