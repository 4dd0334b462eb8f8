#!/usr/bin/env bash
# Paired whole-process runs of `rowvault recalc` and Apache POI HSSF (open +
# evaluateAllFormulaCells + save, PoiRecalc.java) on a workbook of 100,000
# formulas (gen_recalc_script.py): A B A B ..., PAIRS times; prints the median
# wall time, CPU time and peak RSS of each and the ratio of the medians. Both
# outputs are checked to hold the same results (xlrd, sampled).
#
# Environment: ROWVAULT (default: a Release build in build-peers/), PAIRS
# (default 9), ROWS (default 20000: five formulas a row), CPUS (a CPU list for
# taskset), WORK (default build-peers/work).
# Not part of the test suite; installs POI when run as root.
set -euo pipefail
cd "$(dirname "$0")/../.."
here=bench/peers
pairs="${PAIRS:-9}"
rows="${ROWS:-20000}"
work="${WORK:-$PWD/build-peers/work}"

scripts/ensure-packages cmake ninja-build g++ time python3-xlrd default-jre-headless default-jdk-headless libapache-poi-java
if [ -z "${ROWVAULT:-}" ]; then
  cmake -S . -B build-peers -G Ninja -DCMAKE_BUILD_TYPE=Release -DROWVAULT_TESTS=OFF -DROWVAULT_BENCH=OFF >/dev/null
  cmake --build build-peers -j 6 --target rowvault
  ROWVAULT="$PWD/build-peers/bin/rowvault"
fi
mkdir -p "$work/classes"
poi_cp=/usr/share/java/poi.jar:/usr/share/java/commons-collections4.jar:/usr/share/java/commons-math3.jar:/usr/share/java/commons-codec.jar:/usr/share/java/commons-logging.jar
javac -nowarn -d "$work/classes" -cp "$poi_cp" "$here/PoiRecalc.java"
in="$work/recalc$rows.xls"
if [ ! -f "$in" ]; then
  /usr/bin/python3 $here/gen_recalc_script.py "$rows" "$work/recalc.txt"
  "$ROWVAULT" edit --new "$in" "$work/recalc.txt" --no-recalc
fi

pin=()
[ -n "${CPUS:-}" ] && pin=(taskset -c "$CPUS")
runs="$work/recalc_paired.tsv"
: >"$runs"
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
  run rowvault "$work/rowvault-recalc.xls" "$ROWVAULT" recalc "$in" "$work/rowvault-recalc.xls"
  run poi "$work/poi-recalc.xls" java -cp "$work/classes:$poi_cp" PoiRecalc "$in" "$work/poi-recalc.xls"
done
/usr/bin/python3 - "$work/rowvault-recalc.xls" "$work/poi-recalc.xls" <<'PY'
import sys, xlrd
a, b = (xlrd.open_workbook(p).sheet_by_index(0) for p in sys.argv[1:3])
for r in range(0, a.nrows, 97):
    for c in range(1, 6):
        x, y = a.cell(r, c), b.cell(r, c)
        if (x.ctype, x.value) != (y.ctype, y.value):
            sys.exit("results differ at row %d col %d: %r %r" % (r + 1, c + 1, x, y))
print("same results (sampled)")
PY
/usr/bin/python3 - "$runs" <<'PY'
import statistics, sys
rows = [l.split("\t") for l in open(sys.argv[1]).read().split("\n") if l]
med = {}
for name in ("rowvault", "poi"):
    r = [x for x in rows if x[0] == name]
    med[name] = [statistics.median(float(x[i]) for x in r) for i in (1, 2, 3)]
    print("%-9s wall %.3f s  cpu %.2f s  rss %d KiB  (median of %d)" % (name, med[name][0] / 1e9, med[name][1], med[name][2], len(r)))
print("ratio rowvault/poi: wall %.3f  cpu %.3f  rss %.3f" % tuple(med["rowvault"][i] / med["poi"][i] for i in range(3)))
PY
