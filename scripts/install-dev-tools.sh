#!/usr/bin/env bash
# Installs the Debian packages that the reliability scripts need on top of
# scripts/install-deps.sh: clang with libFuzzer and the sanitizer runtimes
# (scripts/fuzz.sh), valgrind (scripts/valgrind.sh). GCC's own sanitizer
# runtimes (scripts/sanitize.sh) come with build-essential.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)
bash "$ROOT/scripts/install-deps.sh"

packages=(
  clang-14 libclang-rt-14-dev   # clang++-14, -fsanitize=fuzzer,address,undefined
  valgrind
  libc6-dbg                     # valgrind needs the C library's symbols
)

source "$ROOT/scripts/lib/apt.sh"
install_missing "${packages[@]}"
