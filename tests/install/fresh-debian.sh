#!/usr/bin/env bash
# fresh-debian.sh BUILD ROOT: the install paths as a user on a fresh Debian 12
# tries them, in the debootstrap chroot ROOT (made first with
#   debootstrap --variant=minbase --include=python3 bookworm ROOT
# ; root only, not run by ctest: it installs into ROOT). Each path is tried in
# a copy of ROOT of its own: cmake --install to /usr/local, dpkg -i of the
# packages (their dependencies from apt), the wheel in a venv; each ends with
# Debian's python3 importing rowvault and making a workbook, and the examples
# of the chosen path.
set -euo pipefail
build=$(realpath "$1")
root=$(realpath "$2")
src=$(realpath "$(dirname "$0")/../..")
work=$(mktemp -d)
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

fresh() {  # a copy of ROOT for one path, with /proc and /dev for apt and python
  local copy=$work/root-$1
  cp -a "$root" "$copy"
  mount --bind /proc "$copy/proc"
  mount --bind /dev "$copy/dev"
  cp /etc/resolv.conf "$copy/etc/resolv.conf"
  echo "$copy"
}
release() { umount "$1/proc" "$1/dev"; rm -rf "$1"; }
in_root() { local r=$1; shift; chroot "$r" /usr/bin/env -i PATH=/usr/local/bin:/usr/bin:/bin HOME=/root DEBIAN_FRONTEND=noninteractive "$@"; }
python_check='
import rowvault, tempfile, os
book = rowvault.new(2)
book.sheets[1]["B2"] = 42
path = os.path.join(tempfile.mkdtemp(), "fresh.xls")
book.save(path)
with rowvault.open(path) as again:
    assert again.sheets[1]["B2"] == 42
print("rowvault", rowvault.__version__, "from", rowvault.library_path())'

mount --bind /proc "$root/proc"
cp /etc/resolv.conf "$root/etc/resolv.conf"
chroot "$root" apt-get update -qq
umount "$root/proc"

# The libraries librowvault.so needs, as the package declares them.
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/deb" >/dev/null 2>&1
mapfile -t debs < <(find "$work/deb" -maxdepth 1 -name '*.deb' | sort)
needs=$(dpkg-deb -f "$(find "$work/deb" -maxdepth 1 -name 'librowvault0_*.deb')" Depends | sed 's/([^)]*)//g; s/,/ /g')

# 1. cmake --install to /usr/local of the chroot.
r=$(fresh cmake-install)
in_root "$r" apt-get install -y --no-install-recommends $needs >/dev/null
DESTDIR=$r cmake --install "$build" --prefix /usr/local >/dev/null
in_root "$r" /usr/bin/python3 -c "$python_check" || fail "cmake --install: python3"
in_root "$r" /usr/local/bin/rowvault --version || fail "cmake --install: rowvault --version"
release "$r"

# 2. dpkg -i of the packages, their dependencies from apt.
r=$(fresh deb)
mkdir -p "$r/tmp/debs"
cp "${debs[@]}" "$r/tmp/debs/"
in_root "$r" sh -c 'apt-get install -y --no-install-recommends /tmp/debs/*.deb >/dev/null' || fail "apt-get install of the .debs"
in_root "$r" /usr/bin/python3 -c "$python_check" || fail "deb: python3"
cp -r "$src/examples" "$r/tmp/examples"
in_root "$r" sh -c 'cd /tmp && python3 examples/python/totals.py /tmp/t.xls' || fail "deb: examples/python"
release "$r"

# 3. The wheel into a venv.
ROWVAULT_BUILD_DIR=$build /usr/bin/python3 -m pip wheel --no-build-isolation --no-deps --no-index \
  --disable-pip-version-check -q -w "$work/wheels" "$src/python"
r=$(fresh wheel)
in_root "$r" apt-get install -y --no-install-recommends python3-venv $needs >/dev/null
cp "$work"/wheels/*.whl "$r/tmp/"
in_root "$r" sh -c 'python3 -m venv /tmp/venv && /tmp/venv/bin/pip install -q --no-index /tmp/rowvault-*.whl' ||
  fail "wheel: pip install into a venv"
in_root "$r" /tmp/venv/bin/python -c "$python_check" || fail "wheel: the venv's python"
release "$r"

rm -rf "$work"
[ "$failures" -eq 0 ] && echo "OK: cmake --install, the .debs and the wheel on a fresh Debian" || exit 1
