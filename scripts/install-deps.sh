#!/usr/bin/env bash
# Installs every Debian package needed to build, run and test Zentor.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libqt6sql6-odbc libqt6sql6-sqlite qt6-translations-l10n
  unixodbc unixodbc-dev odbcinst
  libsqliteodbc sqlite3
  odbc-postgresql postgresql postgresql-client
  odbc-mariadb mariadb-server mariadb-client
  libjpeg-dev libjpeg-turbo-progs
  fonts-arphic-uming
  libxcb-xkb-dev
  xvfb xauth imagemagick xdotool
  python3
  git     # scripts/format-check.sh lists the C++ files with git ls-files
  mount util-linux   # the package test mounts in a namespace of its own; setpriv runs a case as an unprivileged user
  libbenchmark-dev
  clang-format-14   # scripts/format-check.sh, part of scripts/test.sh
  dpkg-dev lintian desktop-file-utils man-db   # the package test (tests/package)
  mmdebstrap   # the package test's clean Debian root
  wine wine64 g++-mingw-w64-x86-64-posix
)

source "$(dirname "${BASH_SOURCE[0]}")/lib/apt.sh"
# A fresh machine has no package lists yet: update them first there.
install_missing --update-if-no-lists "${packages[@]}"

# The Debian packages register the ODBC drivers with unixODBC; make sure of it
# (odbcinst -q lists the registered drivers by name).
for drv in "SQLite3" "PostgreSQL Unicode" "MariaDB Unicode"; do
  if ! odbcinst -q -d 2>/dev/null | grep -qx "\[$drv\]"; then
    echo "warning: ODBC driver '$drv' is not registered with unixODBC" >&2
  fi
done
