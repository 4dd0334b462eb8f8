#!/usr/bin/env bash
# Paired whole-process runs of `rowvault export` and Apache POI HSSF on the
# 65,536 x 16 table of gen_input.py: A B A B ..., PAIRS times, each run under
# /usr/bin/time; prints the median wall time, CPU time and peak RSS of each
# writer and the ratios of the medians. On a shared machine single runs swing
# by a third, so only medians of alternating runs are compared.
#
# Environment: ROWVAULT (default: a Release build in build-peers/), PAIRS
# (default 9), CPUS (a CPU list for taskset, e.g. 0,1 to stand for a 2-core
# machine; default: all), WORK (default build-peers/work).
# Not part of the test suite; installs POI when run as root.
set -euo pipefail
cd "$(dirname "$0")/../.."
here=bench/peers
pairs="${PAIRS:-9}"
work="${WORK:-$PWD/build-peers/work}"

scripts/ensure-packages cmake ninja-build g++ time default-jre-headless default-jdk-headless libapache-poi-java
if [ -z "${ROWVAULT:-}" ]; then
  cmake -S . -B build-peers -G Ninja -DCMAKE_BUILD_TYPE=Release -DROWVAULT_TESTS=OFF -DROWVAULT_BENCH=OFF >/dev/null
  cmake --build build-peers -j 6 --target rowvault
  ROWVAULT="$PWD/build-peers/bin/rowvault"
fi
mkdir -p "$work/classes"
poi_cp=/usr/share/java/poi.jar:/usr/share/java/commons-collections4.jar:/usr/share/java/commons-math3.jar:/usr/share/java/commons-codec.jar
javac -nowarn -d "$work/classes" -cp "$poi_cp" "$here/PoiWrite.java"
in="$work/t65536x16.txt"
[ -f "$in" ] || /usr/bin/python3 $here/gen_input.py 65536 16 "$in"

pin=()
[ -n "${CPUS:-}" ] && pin=(taskset -c "$CPUS")
runs="$work/paired.tsv"
: >"$runs"
# run LABEL OUT COMMAND...: one run; appends LABEL, wall ns, CPU s, RSS KiB.
run() {
  local label=$1 out=$2 t0 t1
  shift 2
  rm -f "$out"
  t0=$(date +%s%N)
  if ! /usr/bin/time -f '%U %S %M' -o "$work/time.txt" "${pin[@]}" "$@" >"$work/run.log" 2>&1; then
    echo "FAIL $label:" >&2
    cat "$work/run.log" "$work/time.txt" >&2
    exit 1
  fi
  t1=$(date +%s%N)
  awk -v l="$label" -v ns=$((t1 - t0)) '{printf "%s\t%.0f\t%.2f\t%d\n", l, ns, $1 + $2, $3}' "$work/time.txt" >>"$runs"
}
for ((i = 0; i < pairs; i++)); do
  run rowvault "$work/rowvault.xls" "$ROWVAULT" export -o "$work/rowvault.xls" "$in"
  run poi "$work/poi.xls" java -cp "$work/classes:$poi_cp" PoiWrite "$in" "$work/poi.xls"
done

# The median of column C for label L.
median() {
  awk -F'\t' -v l="$1" -v c="$2" '$1 == l {print $c}' "$runs" | sort -g |
    awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}
rw=$(median rowvault 2) rc=$(median rowvault 3) rr=$(median rowvault 4)
pw=$(median poi 2) pc=$(median poi 3) pr=$(median poi 4)
echo "medians of $pairs alternating pairs${CPUS:+ on CPUs $CPUS}:"
printf '%-16s %10s %8s %10s\n' writer "wall s" "CPU s" "RSS MiB"
awk -v w="$rw" -v c="$rc" -v r="$rr" 'BEGIN {printf "%-16s %10.3f %8.2f %10.1f\n", "rowvault export", w / 1e9, c, r / 1024}'
awk -v w="$pw" -v c="$pc" -v r="$pr" 'BEGIN {printf "%-16s %10.3f %8.2f %10.1f\n", "Apache POI HSSF", w / 1e9, c, r / 1024}'
awk -v a="$rw" -v b="$pw" -v c="$rc" -v d="$pc" 'BEGIN {printf "rowvault / POI: wall %.3f, CPU %.3f\n", a / b, c / d}'
