#!/usr/bin/env bash
# Cross-builds Rowvault.dll and its Windows test host (build-mingw/, 32-bit,
# mingw-w64 i686), checks what the DLL exports and imports, runs the host under
# wine and reads its workbooks with xlrd, and checks the DLL's font measurer
# (GDI) against the extents the Linux one gives. Installs what is missing when run as
# root (wine32 needs the i386 architecture). JOBS=N limits the parallel jobs;
# FULL_SHEET=1 also exports the full sheet (65,536 x 256 cells, about 20 s and
# 1.8 GB) through the DLL. Then the Win32 clipboard: one process copies a
# range (text and "Biff8") and ends, two others paste it and xlrd reads the
# results.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs="${JOBS:-$(nproc)}"
build=build-mingw

if [ "$(id -u)" -eq 0 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
# ensure-packages runs apt-get update before it installs anything.
scripts/ensure-packages cmake ninja-build gcc-mingw-w64-i686 g++-mingw-w64-i686 libz-mingw-w64-dev wine wine32:i386 python3-xlrd \
  fonts-liberation

cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j "$jobs" --target rowvault_shared rowvault_wine_host rowvault_wine_measure rowvault_clipboard_host

dll="$build/bin/Rowvault.dll"
host="$build/bin/rowvault_wine_host.exe"

# Exports: exactly the four plain names (no _name@N); imports: only DLLs that
# every Windows has (GDI32 for the font measurer of autofit, USER32 for the
# clipboard).
dump=$(i686-w64-mingw32-objdump -p "$dll")
exports=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" | awk '/\[ *[0-9]+\]/ {print $NF}' | sort | tr '\n' ' ')
if [ "$exports" != "addRow clearRows exportar lastError " ]; then
  echo "FAIL Rowvault.dll exports: $exports" >&2
  exit 1
fi
imports=$(awk '/DLL Name:/ {print $3}' <<<"$dump" | sort -u | tr '\n' ' ')
for name in $imports; do
  case "${name,,}" in
    kernel32.dll | msvcrt.dll | user32.dll | gdi32.dll | advapi32.dll | ntdll.dll) ;;
    *) echo "FAIL Rowvault.dll imports $name (imports: $imports)" >&2; exit 1 ;;
  esac
done
echo "Rowvault.dll exports: $exports; imports: $imports"

# A prefix of its own, without the Mono and Gecko installers.
export WINEPREFIX="$PWD/$build/wine-prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
trap 'wineserver -k 2>/dev/null || true' EXIT

work="$PWD/$build/wine-work"
rm -rf "$work"
mkdir -p "$work"
wine "$host" "$(winepath -w "$work/out.xls")"
/usr/bin/python3 tests/wine/check_workbooks.py "$work/out.xls"
# The font measurer (GDI) with the Liberation fonts standing in for Arial,
# Times New Roman and Courier New, as fontconfig has them on Linux.
for pair in "Arial:Liberation Sans" "Times New Roman:Liberation Serif" "Courier New:Liberation Mono"; do
  wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "${pair%%:*}" /d "${pair#*:}" /f >/dev/null
done
wine "$build/bin/rowvault_wine_measure.exe"
if [ "${FULL_SHEET:-0}" = 1 ]; then
  wine "$host" --full "$(winepath -w "$work/full.xls")"
  rm -f "$work/full.xls"
fi

# The clipboard between processes. The copier ends before anyone pastes; the
# data stays with the desktop, which wine keeps only while some program runs:
# a waiting one stands in for the rest of a Windows session.
clip_host="$build/bin/rowvault_clipboard_host.exe"
wine cmd /c "ping -n 120 127.0.0.1 >nul" &
keeper=$!
wine "$clip_host" copy
wine "$clip_host" paste "$(winepath -w "$work/pasted.xls")" >"$work/pasted.txt"
wine "$clip_host" paste-text "$(winepath -w "$work/text.xls")" >/dev/null
kill "$keeper" 2>/dev/null || true
/usr/bin/python3 tests/wine/check_clipboard.py "$work/pasted.txt" "$work/pasted.xls" "$work/text.xls"

echo "Windows DLL under wine: passed"
