#!/usr/bin/env bash
# Whole-process benchmarks of `rowvault export` against other .xls writers.
#
# 1. The same table (65,536 rows x 16 text fields, about a third of them
#    distinct, from gen_input.py) written as text cells by rowvault, Apache POI
#    HSSF (PoiWrite.java), python3-xlwt (xlwt_write.py) and
#    Spreadsheet::WriteExcel (writeexcel_write.pl); each output is read back
#    with xlrd (sampled) to show the same work was done.
# 2. rowvault alone at 10,000, 100,000 and 1,000,000 cells and the full sheet
#    (65,536 x 256), with the cost per cell beyond an empty export.
#
# Every run is one process under /usr/bin/time -v: wall time (nanosecond clock
# around it, the median of REPEAT runs), CPU time and maximum resident set size
# of that run. For a ratio to a peer use paired.sh, which alternates the
# programs' runs. Each program reads the input file itself.
#
# Environment: ROWVAULT (the rowvault binary; default: a Release build in
# build-peers/), REPEAT (default 3), WORK (default build-peers/work), JOBS.
# Not part of the test suite; installs the peers when run as root
# (Spreadsheet::WriteExcel needs OLE::Storage_Lite for files over 7 MB).
set -euo pipefail
cd "$(dirname "$0")/../.."
here=bench/peers
repeat="${REPEAT:-3}"
jobs="${JOBS:-$(nproc)}"
work="${WORK:-$PWD/build-peers/work}"

scripts/ensure-packages cmake ninja-build g++ time python3-xlrd python3-xlwt default-jre-headless \
  default-jdk-headless libapache-poi-java libspreadsheet-writeexcel-perl libole-storage-lite-perl

if [ -z "${ROWVAULT:-}" ]; then
  cmake -S . -B build-peers -G Ninja -DCMAKE_BUILD_TYPE=Release -DROWVAULT_TESTS=OFF -DROWVAULT_BENCH=OFF >/dev/null
  cmake --build build-peers -j "$jobs" --target rowvault
  ROWVAULT="$PWD/build-peers/bin/rowvault"
fi
mkdir -p "$work"
rm -f "$work"/*.xls

poi_cp=/usr/share/java/poi.jar:/usr/share/java/commons-collections4.jar:/usr/share/java/commons-math3.jar:/usr/share/java/commons-codec.jar
mkdir -p "$work/classes"
javac -nowarn -d "$work/classes" -cp "$poi_cp" "$here/PoiWrite.java"

# measure LABEL CELLS OUT COMMAND...: runs COMMAND (which writes OUT) REPEAT
# times; prints one line and leaves the median run's wall time (ns) in RES_NS
# and its maximum resident set size (KiB) in RES_RSS.
measure() {
  local label=$1 cells=$2 out=$3
  shift 3
  local best_ns='' best_rss='' best_cpu='' i t0 t1 ns rss cpu runs=()
  for ((i = 0; i < repeat; i++)); do
    rm -f "$out"
    t0=$(date +%s%N)
    if ! /usr/bin/time -v -o "$work/time.txt" "$@" >"$work/run.log" 2>&1; then
      echo "FAIL $label:" >&2
      cat "$work/run.log" "$work/time.txt" >&2
      exit 1
    fi
    t1=$(date +%s%N)
    ns=$((t1 - t0))
    rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
    cpu=$(awk -F': ' '/User time/ {u = $2} /System time/ {s = $2} END {printf "%.2f", u + s}' "$work/time.txt")
    runs+=("$ns $rss $cpu")
  done
  read -r best_ns best_rss best_cpu < <(printf '%s\n' "${runs[@]}" | sort -n | sed -n "$(((repeat + 1) / 2))p")
  RES_NS=$best_ns RES_RSS=$best_rss
  local size
  size=$(stat -c %s "$out")
  awk -v l="$label" -v c="$cells" -v ns="$best_ns" -v cpu="$best_cpu" -v rss="$best_rss" -v sz="$size" 'BEGIN {
    printf "%-26s %10d %10.3f %8.2f %10.1f %9.1f %9.0f %11.1f\n", l, c, ns / 1e9, cpu, rss / 1024, sz / 1048576,
      c ? ns / c : 0, c ? rss * 1024 / c : 0 }'
}

header() {
  printf '%-26s %10s %10s %8s %10s %9s %9s %11s\n' "$1" cells "wall s" "CPU s" "RSS MiB" "file MiB" "ns/cell" "RSS B/cell"
}

echo "== Generating the input"
/usr/bin/python3 $here/gen_input.py 65536 16 "$work/t65536x16.txt"

echo
echo "== 65,536 rows x 16 text fields (1,048,576 cells, a third distinct), median of $repeat"
header writer
cells=$((65536 * 16))
in="$work/t65536x16.txt"
measure "rowvault export" $cells "$work/rowvault.xls" "$ROWVAULT" export -o "$work/rowvault.xls" "$in"
rv_ns=$RES_NS rv_rss=$RES_RSS
peers=()
measure "Apache POI HSSF (java)" $cells "$work/poi.xls" java -cp "$work/classes:$poi_cp" PoiWrite "$in" "$work/poi.xls"
peers+=("POI:$RES_NS:$RES_RSS")
measure "python3-xlwt" $cells "$work/xlwt.xls" /usr/bin/python3 $here/xlwt_write.py "$in" "$work/xlwt.xls"
peers+=("xlwt:$RES_NS:$RES_RSS")
measure "Spreadsheet::WriteExcel" $cells "$work/writeexcel.xls" perl $here/writeexcel_write.pl "$in" "$work/writeexcel.xls"
peers+=("WriteExcel:$RES_NS:$RES_RSS")

for f in rowvault poi xlwt writeexcel; do
  /usr/bin/python3 $here/check_output.py "$in" "$work/$f.xls"
done
echo "(every output read back with xlrd: same size, sampled cells equal to the input)"

printf '%s\n' "${peers[@]}" | awk -F: -v ns="$rv_ns" -v rss="$rv_rss" '
  NR == 1 || $2 < fast { fast = $2; fastName = $1 }
  NR == 1 || $3 < lean { lean = $3; leanName = $1 }
  END {
    printf "rowvault: %.1f times faster than the fastest peer (%s); peak memory %.0f%% of the leanest (%s)\n",
      fast / ns, fastName, 100 * rss / lean, leanName
  }'

echo
echo "== rowvault export alone, median of $repeat; per cell: beyond an empty export"
header "rows x fields"
: >"$work/empty.txt"
measure "empty" 0 "$work/scale.xls" "$ROWVAULT" export -o "$work/scale.xls" "$work/empty.txt"
base_ns=$RES_NS base_rss=$RES_RSS
for shape in 625x16 6250x16 62500x16 65536x256; do
  rows=${shape%x*} cols=${shape#*x}
  in="$work/t$shape.txt"
  [ -f "$in" ] || /usr/bin/python3 $here/gen_input.py "$rows" "$cols" "$in"
  measure "$shape" $((rows * cols)) "$work/scale.xls" "$ROWVAULT" export -o "$work/scale.xls" "$in"
  awk -v c=$((rows * cols)) -v ns="$RES_NS" -v rss="$RES_RSS" -v bns="$base_ns" -v brss="$base_rss" 'BEGIN {
    printf "%-26s %10s %10s %8s %10s %9s %9.0f %11.1f\n", "  beyond empty", "", "", "", "", "", (ns - bns) / c,
      (rss - brss) * 1024 / c }'
done
rm -f "$work/t65536x256.txt" "$work/scale.xls"
