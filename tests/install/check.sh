#!/usr/bin/env bash
# check.sh BUILD WORK: installs the build into a scratch prefix, builds the C
# hosts against it through pkg-config and through find_package(Rowvault) and
# runs them; checks the manual page names every command; builds the Debian
# package with CPack, unpacks it into a scratch root and checks its files and
# fields, and builds a host against the unpacked tree. Nothing is installed
# into the system.
set -euo pipefail
build=$(realpath "$1")
work=$2
src=$(realpath "$(dirname "$0")/../..")
hosts=$src/tests/export
rm -rf "$work"
mkdir -p "$work"
work=$(realpath "$work")
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

# The hosts built with pkg-config against the tree under PREFIX, then run.
pkg_config_hosts() {
  local prefix=$1 libdir=$2 what=$3 flags
  flags=$(PKG_CONFIG_PATH="$libdir/pkgconfig" PKG_CONFIG_LIBDIR= pkg-config --cflags --libs rowvault) ||
    { fail "$what: pkg-config finds no rowvault"; return; }
  for host in c_host engine_host; do
    mkdir -p "$work/$what"
    # shellcheck disable=SC2086
    cc -std=c11 -Wall -Wextra -Werror -o "$work/$what/$host" "$hosts/$host.c" $flags ||
      { fail "$what: $host does not build"; continue; }
  done
  LD_LIBRARY_PATH=$libdir "$work/$what/c_host" "$work/$what/c_host.xls" >/dev/null || fail "$what: c_host"
  LD_LIBRARY_PATH=$libdir "$work/$what/engine_host" "$work/$what" >/dev/null || fail "$what: engine_host"
}

# 1. cmake --install into a scratch prefix.
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name 'librowvault.so' | head -n1)")
for f in include/rowvault.h include/rowvault/engine.h bin/rowvault share/man/man1/rowvault.1.gz; do
  [ -e "$prefix/$f" ] || fail "install: no $f"
done
soname=$(objdump -p "$libdir/librowvault.so" | awk '/SONAME/ {print $2}')
[ "$soname" = librowvault.so.0 ] || fail "install: soname \"$soname\""
[ -L "$libdir/librowvault.so" ] && [ -L "$libdir/$soname" ] || fail "install: librowvault.so and $soname are no links"
pkg_config_hosts "$prefix" "$libdir" pkg-config

# 2. find_package(Rowvault) in a project of its own.
if cmake -S "$src/tests/install/host" -B "$work/cmake-host" -G Ninja -DCMAKE_BUILD_TYPE=Release \
     -DCMAKE_PREFIX_PATH="$prefix" -DROWVAULT_TEST_SOURCES="$hosts" >"$work/cmake-host.log" 2>&1 &&
   cmake --build "$work/cmake-host" >>"$work/cmake-host.log" 2>&1; then
  "$work/cmake-host/c_host" "$work/cmake-host/c_host.xls" >/dev/null || fail "find_package: c_host"
  "$work/cmake-host/engine_host" "$work/cmake-host" >/dev/null || fail "find_package: engine_host"
else
  cat "$work/cmake-host.log"
  fail "find_package: the host does not build"
fi

# 3. The manual page: every command of rowvault --help, and no troff warnings.
man=$work/rowvault.1
gzip -dc "$prefix/share/man/man1/rowvault.1.gz" >"$man"
commands=$("$prefix/bin/rowvault" --help | awk '/^Commands:/ {on = 1; next} on && /^  [a-z]/ {print $1} on && /^$/ {exit}')
[ -n "$commands" ] || fail "rowvault --help lists no commands"
for c in $commands; do
  grep -q "^\.B rowvault $c\b" "$man" || fail "man page: no command $c"
done
if command -v groff >/dev/null; then
  warnings=$(groff -man -Tutf8 -ww -z "$man" 2>&1)
  [ -z "$warnings" ] || fail "man page: $warnings"
fi

# 4. The Debian package, unpacked into a scratch root.
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/deb" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack"; }
deb=$(find "$work/deb" -maxdepth 1 -name 'rowvault_*.deb' | head -n1)
if [ -z "$deb" ]; then
  fail "cpack made no rowvault_*.deb"
else
  [ "$(dpkg-deb -f "$deb" Package)" = rowvault ] || fail "deb: package name"
  depends=$(dpkg-deb -f "$deb" Depends)
  for d in libc6 libstdc++6; do
    [[ $depends == *"$d"* ]] || fail "deb: Depends \"$depends\" lacks $d"
  done
  # Listed whole first: grep -q ending the pipe early would fail it under pipefail.
  control=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t)
  grep -q 'shlibs' <<<"$control" || fail "deb: no shlibs file"
  root=$work/root
  dpkg -x "$deb" "$root"
  for f in usr/bin/rowvault usr/lib/librowvault.so.0.1 usr/lib/librowvault.so.0 usr/lib/librowvault.so \
           usr/include/rowvault.h usr/include/rowvault/engine.h usr/share/man/man1/rowvault.1.gz \
           usr/lib/pkgconfig/rowvault.pc usr/lib/cmake/Rowvault/RowvaultConfig.cmake; do
    [ -e "$root/$f" ] || fail "deb: no /$f"
  done
  "$root/usr/bin/rowvault" new "$work/deb-new.xls" || fail "deb: rowvault new"
  [ "$(stat -c %s "$work/deb-new.xls" 2>/dev/null)" = 14336 ] || fail "deb: rowvault new wrote no 14,336-byte workbook"
  pkg_config_hosts "$root/usr" "$root/usr/lib" deb-root
fi

if [ "$failures" -ne 0 ]; then
  echo "FAIL: $failures problems"
  exit 1
fi
echo "OK: installed tree, pkg-config and CMake hosts, manual page, Debian package"
