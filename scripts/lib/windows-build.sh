# Sourced by scripts/build-windows.sh and scripts/windows-tests.sh: the steps
# of the Windows build. Sets WIN_TOP (build-windows/), WIN_DEPS (the built
# libraries), WIN_APP (the project's Windows build folder).

WIN_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd -P)
WIN_TOP=$WIN_ROOT/build-windows
WIN_DEPS=${ZENTOR_WIN_DEPS:-$WIN_TOP/deps}
WIN_APP=$WIN_TOP/app
WIN_SRC=$WIN_TOP/src
WIN_APT=$WIN_TOP/apt
WIN_TOOLCHAIN=$WIN_ROOT/scripts/lib/mingw-w64.cmake
WIN_TRIPLE=x86_64-w64-mingw32
WIN_MIRROR=${ZENTOR_WIN_MIRROR:-http://deb.debian.org/debian}
if [ -z "${ZENTOR_WIN_JOBS:-}" ]; then
  ZENTOR_WIN_JOBS=$(nproc)
  [ "$ZENTOR_WIN_JOBS" -gt 8 ] && ZENTOR_WIN_JOBS=8
fi
export ZENTOR_WIN_PREFIX=$WIN_DEPS
# Changing how the libraries are built (this number) rebuilds them.
WIN_DEPS_RECIPE=1

win_packages() {
  echo g++-mingw-w64-x86-64-posix cmake ninja-build nsis dpkg-dev xz-utils zip tcl \
    qt6-base-dev-tools qt6-translations-l10n
}

win_install_tools() {
  install_missing --update-if-no-lists $(win_packages)
}

# Seconds of wall and CPU time (this shell's children) of one step, in times.txt.
win_timed() {
  local name=$1
  shift
  local t0 c0 t1 c1
  t0=$(date +%s.%N)
  c0=$(win_child_cpu)
  "$@"
  t1=$(date +%s.%N)
  c1=$(win_child_cpu)
  mkdir -p "$WIN_TOP"
  awk -v n="$name" -v t0="$t0" -v t1="$t1" -v c0="$c0" -v c1="$c1" -v j="$ZENTOR_WIN_JOBS" -v k="$(nproc)" \
    'BEGIN { printf "%s: %.0f s wall, %.0f CPU s, %s jobs, %s cores\n", n, t1 - t0, c1 - c0, j, k }' |
    tee -a "$WIN_TOP/times.txt"
}

# User + system seconds of the finished children of this shell.
win_child_cpu() {
  local tck
  tck=$(getconf CLK_TCK)
  # Fields 16 and 17 of /proc/self/stat: cutime and cstime of the shell.
  awk -v t="$tck" '{ printf "%.2f", ($16 + $17) / t }' "/proc/$$/stat"
}

# apt-get or apt-cache ($1) on the build's own lists.
win_apt() {
  local tool=$1
  shift
  "$tool" -o Dir::Etc::SourceList="$WIN_APT/sources.list" -o Dir::Etc::SourceParts=- \
    -o Dir::State::Lists="$WIN_APT/lists" -o Dir::Cache="$WIN_APT/cache" \
    -o Dir::State::Status=/var/lib/dpkg/status -o APT::Sandbox::User=root "$@"
}

# The source packages and the versions to build: Qt's base at the version of
# the host tools (moc, rcc and uic of the cross build are the host's), SQLite
# and libjpeg-turbo at the distribution's current ones.
win_fetch_sources() {
  mkdir -p "$WIN_APT/lists/partial" "$WIN_APT/cache/archives/partial" "$WIN_SRC"
  local suite
  suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
  cat >"$WIN_APT/sources.list" <<LIST
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $WIN_MIRROR $suite main
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $WIN_MIRROR $suite-updates main
LIST
  local qtver
  qtver=$(dpkg-query -W -f='${Version}' qt6-base-dev-tools)
  if ! win_apt apt-get update -q >"$WIN_APT/update.log" 2>&1; then
    if [ -f "$WIN_DEPS/stamp" ]; then
      echo "apt could not read the source lists (see $WIN_APT/update.log); keeping the built libraries"
      WIN_OFFLINE=1
      return 0
    fi
    cat "$WIN_APT/update.log" >&2
    return 1
  fi
  WIN_OFFLINE=0
  WIN_VERSIONS="qt6-base=$qtver sqlite3=$(win_src_version sqlite3) libjpeg-turbo=$(win_src_version libjpeg-turbo)"
  echo "Windows libraries from Debian sources: $WIN_VERSIONS"
}

win_src_version() {
  win_apt apt-cache showsrc "$1" 2>/dev/null | awk '/^Version:/ { print $2 }' | sort -V | tail -1
}

# Unpacks SRC=VERSION under build-windows/src and prints its folder.
win_unpack() {
  local wanted=$1 name=${1%%=*} ver=${1#*=}
  local upstream=${ver#*:}
  local dir=$WIN_SRC/$name-${upstream%-*}
  if [ ! -f "$dir/.unpacked-$ver" ]; then
    rm -rf "$dir" "$WIN_SRC/$name-$ver.dl"
    mkdir -p "$WIN_SRC/$name-$ver.dl"
    (cd "$WIN_SRC/$name-$ver.dl" && win_apt apt-get source -q --download-only "$wanted" >/dev/null)
    dpkg-source -x --no-check "$WIN_SRC/$name-$ver.dl"/*.dsc "$dir" >/dev/null
    touch "$dir/.unpacked-$ver"
  fi
  echo "$dir"
}

win_build_deps() {
  local want
  if [ "${WIN_OFFLINE:-0}" = 1 ]; then return 0; fi
  want="recipe=$WIN_DEPS_RECIPE $WIN_VERSIONS"
  if [ -f "$WIN_DEPS/stamp" ] && [ "$(cat "$WIN_DEPS/stamp")" = "$want" ]; then
    echo "Windows libraries up to date in $WIN_DEPS ($want)"
    return 0
  fi
  rm -rf "$WIN_DEPS" "$WIN_TOP"/build-sqlite "$WIN_TOP"/build-jpeg "$WIN_TOP"/build-qt
  mkdir -p "$WIN_DEPS"
  local v
  for v in $WIN_VERSIONS; do
    case $v in
      qt6-base=*) WIN_QT_SRC=$(win_unpack "$v") ;;
      sqlite3=*) WIN_SQLITE_SRC=$(win_unpack "$v") ;;
      libjpeg-turbo=*) WIN_JPEG_SRC=$(win_unpack "$v") ;;
    esac
  done
  win_timed "sqlite" win_build_sqlite
  win_timed "libjpeg-turbo" win_build_jpeg
  win_timed "qtbase" win_build_qt
  echo "$want" >"$WIN_DEPS/stamp"
}

# SQLite: the amalgamation (one C file, the same on every platform) made by
# its own build on the host with tclsh, then compiled by mingw into a static
# library.
win_build_sqlite() {
  local b=$WIN_TOP/build-sqlite
  mkdir -p "$b"
  (cd "$b" && "$WIN_SQLITE_SRC/configure" --disable-tcl --disable-readline >configure.log 2>&1 &&
    make -j"$ZENTOR_WIN_JOBS" sqlite3.c >make.log 2>&1) || {
    tail -n 20 "$b/make.log" >&2
    return 1
  }
  $WIN_TRIPLE-gcc-posix -O2 -c "$b/sqlite3.c" -o "$b/sqlite3.o" \
    -DSQLITE_ENABLE_COLUMN_METADATA -DSQLITE_ENABLE_FTS5 -DSQLITE_ENABLE_JSON1 \
    -DSQLITE_ENABLE_UNLOCK_NOTIFY -DSQLITE_THREADSAFE=1 -DSQLITE_OMIT_LOAD_EXTENSION
  mkdir -p "$WIN_DEPS/include" "$WIN_DEPS/lib"
  rm -f "$WIN_DEPS/lib/libsqlite3.a"
  $WIN_TRIPLE-gcc-ar-posix rcs "$WIN_DEPS/lib/libsqlite3.a" "$b/sqlite3.o"
  cp "$b/sqlite3.h" "$WIN_DEPS/include/"
  cp "$WIN_SQLITE_SRC/src/sqlite3ext.h" "$WIN_DEPS/include/" 2>/dev/null || cp "$b/sqlite3ext.h" "$WIN_DEPS/include/" 2>/dev/null || true
}

win_build_jpeg() {
  local b=$WIN_TOP/build-jpeg
  cmake -S "$WIN_JPEG_SRC" -B "$b" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$WIN_TOOLCHAIN" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$WIN_DEPS" -DENABLE_SHARED=OFF \
    -DENABLE_STATIC=ON -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF -DWITH_JPEG8=OFF >"$WIN_TOP/jpeg-configure.log" 2>&1
  cmake --build "$b" -j"$ZENTOR_WIN_JOBS" --target jpeg-static >"$WIN_TOP/jpeg-build.log" 2>&1
  mkdir -p "$WIN_DEPS/include" "$WIN_DEPS/lib"
  cp "$b/libjpeg.a" "$WIN_DEPS/lib/libjpeg.a"
  cp "$b/jconfig.h" "$WIN_JPEG_SRC/jpeglib.h" "$WIN_JPEG_SRC/jmorecfg.h" "$WIN_JPEG_SRC/jerror.h" \
    "$WIN_DEPS/include/"
}

# Qt's base as DLLs: what the programs and the tests link, and the Windows
# platform, style, picture and SQL plugins. The host tools (moc, rcc, uic)
# are Debian's own of the same version. OpenGL stays in: 6.4.2's Windows
# platform plugin does not compile without it (it loads opengl32 only when a
# window asks for it, which ours never do).
win_build_qt() {
  local b=$WIN_TOP/build-qt
  cmake -S "$WIN_QT_SRC" -B "$b" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$WIN_TOOLCHAIN" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$WIN_DEPS/qt" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DBUILD_SHARED_LIBS=ON -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
    -DBUILD_WITH_PCH=OFF \
    -DFEATURE_tabletevent=OFF -DFEATURE_directwrite3=OFF -DFEATURE_pkg_config=OFF \
    -DFEATURE_androiddeployqt=OFF -DFEATURE_system_sqlite=ON \
    -DSQLite3_INCLUDE_DIR="$WIN_DEPS/include" -DSQLite3_LIBRARY="$WIN_DEPS/lib/libsqlite3.a" \
    -DFEATURE_sql_odbc=ON -DFEATURE_sql_sqlite=ON -DFEATURE_sql_psql=OFF -DFEATURE_sql_mysql=OFF \
    -DFEATURE_sql_oci=OFF -DFEATURE_sql_db2=OFF -DFEATURE_sql_ibase=OFF \
    -DFEATURE_vulkan=OFF -DFEATURE_dbus=OFF -DFEATURE_printsupport=OFF \
    -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_icu=OFF -DFEATURE_sql=ON \
    -DFEATURE_network=ON -DFEATURE_testlib=ON -DFEATURE_widgets=ON -DFEATURE_gui=ON \
    -DFEATURE_openssl=OFF -DFEATURE_schannel=OFF \
    >"$WIN_TOP/qt-configure.log" 2>&1 || {
      tail -40 "$WIN_TOP/qt-configure.log" >&2
      return 1
    }
  cmake --build "$b" -j"$ZENTOR_WIN_JOBS" >"$WIN_TOP/qt-build.log" 2>&1 || {
    grep -B2 -A10 -m3 'FAILED\|error:' "$WIN_TOP/qt-build.log" >&2
    return 1
  }
  cmake --install "$b" >"$WIN_TOP/qt-install.log" 2>&1
  # The largest process of the build, for the notes.
  du -sm "$WIN_DEPS/qt" | awk '{ print "qtbase install: " $1 " MB" }' | tee -a "$WIN_TOP/times.txt"
}

# The project with the same CMake files as on Linux, for Windows: the two
# programs and the tests that run under Wine (tests/CMakeLists.txt), then the
# program folder build-windows/app/install.
win_build_app() {
  cmake -S "$WIN_ROOT" -B "$WIN_APP" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$WIN_TOOLCHAIN" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$WIN_DEPS/qt" -DQT_HOST_PATH=/usr \
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DJPEG_INCLUDE_DIR="$WIN_DEPS/include" -DJPEG_LIBRARY="$WIN_DEPS/lib/libjpeg.a" \
    -DCMAKE_INSTALL_PREFIX="$WIN_APP/install" >"$WIN_TOP/app-configure.log" 2>&1 || {
    tail -n 30 "$WIN_TOP/app-configure.log" >&2
    return 1
  }
  win_timed "zentor (Windows)" cmake --build "$WIN_APP" -j"$ZENTOR_WIN_JOBS"
  rm -rf "$WIN_APP/install"
  cmake --install "$WIN_APP" >"$WIN_TOP/app-install.log"
  find "$WIN_APP/install" \( -name '*.dll' -o -name '*.exe' \) -exec $WIN_TRIPLE-strip --strip-unneeded {} +
}

# build-windows/dist/: the program folder zipped (zentor-VERSION-windows-x64.zip)
# and the installer (zentor-VERSION-setup.exe).
win_package() {
  local inst=$WIN_APP/install dist=$WIN_TOP/dist version
  version=$(sed -n 's/^project(Zentor VERSION \([0-9.]*\).*/\1/p' "$WIN_ROOT/CMakeLists.txt")
  rm -rf "$dist"
  mkdir -p "$dist"
  local list=$WIN_TOP/installer-files.nsh f dir
  {
    echo '!ifdef SECTION_INSTALL'
    (cd "$inst" && find . -type d | sort) | while read -r dir; do
      dir=${dir#./}
      [ "$dir" = . ] && dir=""
      echo "  SetOutPath \"\$INSTDIR${dir:+\\${dir//\//\\}}\""
      (cd "$inst/${dir:-.}" && find . -maxdepth 1 -type f | sort) | while read -r f; do
        echo "  File \"$inst/${dir:+$dir/}${f#./}\""
      done
    done
    echo '!endif'
    echo '!ifdef SECTION_UNINSTALL'
    (cd "$inst" && find . -type f | sort) | while read -r f; do
      f=${f#./}
      echo "  Delete \"\$INSTDIR\\${f//\//\\}\""
    done
    (cd "$inst" && find . -mindepth 1 -type d | sort -r) | while read -r dir; do
      dir=${dir#./}
      echo "  RMDir \"\$INSTDIR\\${dir//\//\\}\""
    done
    echo '!endif'
  } >"$list"
  (cd "$WIN_APP" && rm -rf "zentor-$version" && cp -a "$inst" "zentor-$version" &&
    zip -qr -9 "$dist/zentor-$version-windows-x64.zip" "zentor-$version" && rm -rf "zentor-$version")
  makensis -V2 -DVERSION="$version" -DSOURCE="$inst" -DFILES="$list" \
    -DOUTFILE="$dist/zentor-$version-setup.exe" "$WIN_ROOT/package/zentor.nsi" >"$WIN_TOP/nsis.log" 2>&1 || {
    cat "$WIN_TOP/nsis.log" >&2
    return 1
  }
  du -k "$dist"/* | awk '{ printf "%s: %d kB\n", $2, $1 }' | sed "s#$WIN_TOP/##" | tee -a "$WIN_TOP/times.txt"
}
