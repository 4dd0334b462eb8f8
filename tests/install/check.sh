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

# Debian's python3 imports the installed module and uses it without any
# variable: it must find the library of the same install (under LIBROOT).
python_uses_install() {
  local what=$1 sitedir=$2 libroot=$3 got
  got=$(cd / && env -u ROWVAULT_LIBRARY ${sitedir:+PYTHONPATH=$sitedir} "${PYTHON:-/usr/bin/python3}" -c '
import sys, rowvault, tempfile, os
book = rowvault.new(2)
book.sheets[1]["B2"] = 42
path = os.path.join(tempfile.mkdtemp(), "py.xls")
book.save(path)
with rowvault.open(path) as again:
    assert again.sheets[1]["B2"] == 42
assert rowvault._load().rowvault_version().decode() == rowvault.__version__
print(rowvault.__version__, rowvault.library_path())') || { fail "$what: python3 -c \"import rowvault\" and a call"; return; }
  [ "${got%% *}" = "$version" ] || fail "$what: rowvault.__version__ \"${got%% *}\", expected $version"
  [[ ${got#* } == "$libroot"/* ]] || fail "$what: the module loads \"${got#* }\", not the library under $libroot"
}

version=$("$build/bin/rowvault" --version | awk '{print $2}')
pyver=$(/usr/bin/python3 -c 'import sys; print("%d.%d" % sys.version_info[:2])')
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)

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
[ "$libdir" = "$prefix/lib/$multiarch" ] || fail "install: library in $libdir, not the multiarch folder"
python_uses_install install "$prefix/lib/python$pyver/dist-packages" "$prefix"
pc_version=$(PKG_CONFIG_PATH="$libdir/pkgconfig" PKG_CONFIG_LIBDIR= pkg-config --modversion rowvault)
[ "$pc_version" = "$version" ] || fail "install: rowvault.pc version $pc_version, rowvault --version $version"

# 1a. The examples, against the installed tree: the C program through
# pkg-config and through the CMake project, the Python and pandas scripts with
# the installed module.
ex=$src/examples
mkdir -p "$work/examples"
# shellcheck disable=SC2046
if cc -std=c11 -Wall -Wextra -Werror -o "$work/examples/totals" "$ex/c/totals.c" \
     $(PKG_CONFIG_PATH="$libdir/pkgconfig" PKG_CONFIG_LIBDIR= pkg-config --cflags --libs rowvault); then
  out=$(LD_LIBRARY_PATH=$libdir "$work/examples/totals" "$work/examples/c.xls") || fail "examples/c: run"
  [[ $out == *'A3 is "pears"'* ]] || fail "examples/c: printed \"$out\""
else
  fail "examples/c: does not build"
fi
if cmake -S "$ex/cmake" -B "$work/examples/cmake" -DCMAKE_PREFIX_PATH="$prefix" >"$work/examples/cmake.log" 2>&1 &&
   cmake --build "$work/examples/cmake" >>"$work/examples/cmake.log" 2>&1; then
  "$work/examples/cmake/totals" "$work/examples/cmake.xls" >/dev/null || fail "examples/cmake: run"
else
  cat "$work/examples/cmake.log"
  fail "examples/cmake: does not build"
fi
site=$prefix/lib/python$pyver/dist-packages
out=$(cd "$work/examples" && env -u ROWVAULT_LIBRARY PYTHONPATH="$site" /usr/bin/python3 "$ex/python/totals.py" py.xls) ||
  fail "examples/python: run"
[ "$(head -n1 <<<"$out")" = "$(printf 'apples\t12.0\t2024-09-01 00:00:00\tTrue')" ] || fail "examples/python: printed \"$out\""
if /usr/bin/python3 -c 'import pandas' 2>/dev/null; then
  out=$(cd "$work/examples" && env -u ROWVAULT_LIBRARY PYTHONPATH="$site" /usr/bin/python3 "$ex/pandas/frames.py" pd.xls) ||
    fail "examples/pandas: run"
  [[ $out == *"north"*"2023-01-01"* ]] || fail "examples/pandas: printed \"$out\""
fi

# 1b. The same as a user does it, into /usr/local, where Debian's python3 looks
# by itself: in a mount namespace of its own over an empty /usr/local, so
# that nothing reaches the system (root only).
if [ "$(id -u)" = 0 ] && command -v unshare >/dev/null &&
   unshare -m --propagation private mount -t tmpfs none /usr/local 2>/dev/null; then
  # shellcheck disable=SC2016
  unshare -m --propagation private bash -c '
    set -e
    mount -t tmpfs none /usr/local
    cmake --install "$1" >/dev/null
    cd /
    env -i PATH=/usr/local/bin:/usr/bin:/bin /usr/bin/python3 -c "
import rowvault
assert rowvault.library_path().startswith(\"/usr/local/lib/\"), rowvault.library_path()
rowvault.new().close()"
    [ "$(/usr/local/bin/rowvault --version)" = "rowvault $2" ]
  ' check "$build" "$version" >"$work/usr-local.log" 2>&1 || { cat "$work/usr-local.log"; fail "cmake --install to /usr/local"; }
else
  echo "skipped: cmake --install to /usr/local in a mount namespace (needs root and unshare)"
fi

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

# 4. The Debian packages (split the Debian way), unpacked into a scratch root.
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/deb" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack"; }
declare -A debs=()
for name in librowvault0 librowvault-dev rowvault python3-rowvault; do
  debs[$name]=$(find "$work/deb" -maxdepth 1 -name "${name}_*.deb" | head -n1)
  [ -n "${debs[$name]}" ] || fail "cpack made no ${name}_*.deb"
done
if [ -n "${debs[librowvault0]}" ] && [ -n "${debs[librowvault-dev]}" ] && [ -n "${debs[rowvault]}" ] &&
   [ -n "${debs[python3-rowvault]}" ]; then
  root=$work/root
  ml=usr/lib/$multiarch
  for name in "${!debs[@]}"; do
    deb=${debs[$name]}
    [ "$(dpkg-deb -f "$deb" Package)" = "$name" ] || fail "deb $name: package name"
    [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "deb $name: version $(dpkg-deb -f "$deb" Version)"
    # Listed whole first: grep -q ending the pipe early would fail it under pipefail.
    contents=$(dpkg-deb -c "$deb")
    grep -q "usr/share/doc/$name/copyright\$" <<<"$contents" || fail "deb $name: no copyright file"
    dpkg -x "$deb" "$root"
  done
  depends=$(dpkg-deb -f "${debs[librowvault0]}" Depends)
  for d in libc6 libstdc++6; do
    [[ $depends == *"$d"* ]] || fail "deb librowvault0: Depends \"$depends\" lacks $d"
  done
  control=$(dpkg-deb --ctrl-tarfile "${debs[librowvault0]}" | tar -t)
  grep -q 'shlibs' <<<"$control" || fail "deb librowvault0: no shlibs file"
  [[ $(dpkg-deb -f "${debs[librowvault-dev]}" Depends) == *"librowvault0 (= $version)"* ]] ||
    fail "deb librowvault-dev: does not depend on librowvault0 (= $version)"
  [[ $(dpkg-deb -f "${debs[python3-rowvault]}" Depends) == *"librowvault0 (= $version)"*python3* ]] ||
    fail "deb python3-rowvault: Depends $(dpkg-deb -f "${debs[python3-rowvault]}" Depends)"
  for pair in "librowvault0 $ml/librowvault.so.0.1" "librowvault0 $ml/librowvault.so.0" \
              "librowvault-dev $ml/librowvault.so" "librowvault-dev usr/include/rowvault.h" \
              "librowvault-dev usr/include/rowvault/engine.h" "librowvault-dev $ml/pkgconfig/rowvault.pc" \
              "librowvault-dev $ml/cmake/Rowvault/RowvaultConfig.cmake" "rowvault usr/bin/rowvault" \
              "rowvault usr/share/man/man1/rowvault.1.gz" \
              "python3-rowvault usr/lib/python3/dist-packages/rowvault/__init__.py"; do
    read -r name f <<<"$pair"
    contents=$(dpkg-deb -c "${debs[$name]}")
    grep -q " \./$f\( \|\$\)" <<<"$contents" || fail "deb $name: no /$f"
  done
  "$root/usr/bin/rowvault" new "$work/deb-new.xls" || fail "deb: rowvault new"
  [ "$(stat -c %s "$work/deb-new.xls" 2>/dev/null)" = 14336 ] || fail "deb: rowvault new wrote no 14,336-byte workbook"
  pkg_config_hosts "$root/usr" "$root/$ml" deb-root
  python_uses_install deb-root "$root/usr/lib/python3/dist-packages" "$root/usr"

  # dpkg -i as a user does it, in a mount namespace whose /usr, /etc and /var
  # are overlays of the system's, thrown away afterwards (root only).
  if [ "$(id -u)" = 0 ] && command -v unshare >/dev/null; then
    mkdir -p "$work/overlay"
    # shellcheck disable=SC2016
    unshare -m --propagation private bash -c '
      set -e
      for d in usr etc var; do
        mkdir -p "$1/$d-up" "$1/$d-work"
        mount -t overlay overlay -o "lowerdir=/$d,upperdir=$1/$d-up,workdir=$1/$d-work" "/$d"
      done
      shift 2
      dpkg -i "$@" >/dev/null
      cd /
      env -i PATH=/usr/bin:/bin /usr/bin/python3 -c "
import rowvault
assert rowvault.library_path().startswith(\"/usr/lib/\"), rowvault.library_path()
rowvault.new().close()"
      /usr/bin/rowvault --version
    ' check "$work/overlay" "$version" "${debs[@]}" >"$work/dpkg-i.log" 2>&1 &&
      grep -qx "rowvault $version" "$work/dpkg-i.log" || { cat "$work/dpkg-i.log"; fail "dpkg -i then python3"; }
  fi
fi

# 5. The wheel, built offline on Debian's pip and installed into a venv; and
# an editable install of the source folder.
if /usr/bin/python3 -c 'import venv, ensurepip' 2>/dev/null; then
  wheels=$work/wheels
  if ROWVAULT_BUILD_DIR=$build /usr/bin/python3 -m pip wheel --no-build-isolation --no-deps --no-index \
       --disable-pip-version-check -w "$wheels" "$src/python" >"$work/wheel.log" 2>&1; then
    wheel=$(find "$wheels" -name "rowvault-$version-py3-none-linux_*.whl" | head -n1)
    if [ -z "$wheel" ]; then
      fail "wheel: no platform wheel rowvault-$version-py3-none-linux_*.whl in $(ls "$wheels")"
    else
      # Listed whole first: grep -q ending the pipe early would fail it under pipefail.
      listing=$(unzip -l "$wheel")
      grep -q 'rowvault/librowvault.so$' <<<"$listing" || fail "wheel: no rowvault/librowvault.so"
      grep -q 'rowvault/py.typed$' <<<"$listing" || fail "wheel: no py.typed"
      metadata=$(unzip -p "$wheel" "rowvault-$version.dist-info/METADATA")
      grep -q '^License: ' <<<"$metadata" || fail "wheel: no License"
      /usr/bin/python3 -m venv "$work/venv"
      "$work/venv/bin/pip" install --no-index --disable-pip-version-check "$wheel" >"$work/venv.log" 2>&1 ||
        { cat "$work/venv.log"; fail "wheel: pip install into a venv"; }
      venv_site=$("$work/venv/bin/python" -c 'import sysconfig; print(sysconfig.get_paths()["purelib"])')
      PYTHON=$work/venv/bin/python python_uses_install venv "" "$venv_site"
    fi
  else
    cat "$work/wheel.log"
    fail "pip wheel --no-build-isolation python/"
  fi
  /usr/bin/python3 -m venv "$work/venv-dev"
  if "$work/venv-dev/bin/pip" install --no-index --no-build-isolation --disable-pip-version-check -e "$src/python" \
       >"$work/editable.log" 2>&1; then
    got=$(cd / && ROWVAULT_LIBRARY=$build/lib/librowvault.so "$work/venv-dev/bin/python" -c \
          'import rowvault; rowvault.new().close(); print(rowvault.__file__)')
    [ "$got" = "$src/python/rowvault/__init__.py" ] || fail "editable install: the module is $got"
  else
    cat "$work/editable.log"
    fail "pip install -e python/"
  fi
else
  echo "skipped: the wheel in a venv (python3-venv missing)"
fi

if [ "$failures" -ne 0 ]; then
  echo "FAIL: $failures problems"
  exit 1
fi
echo "OK: installed tree, pkg-config and CMake hosts, manual page, Debian package, Python from each, wheel"
