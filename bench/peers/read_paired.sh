#!/usr/bin/env bash
# Paired whole-process runs of reading commands: each argument is LABEL=COMMAND
# (run through sh, output to /dev/null unless the command redirects it), run in
# turn A B C A B C ..., PAIRS times under /usr/bin/time; prints per label the
# median wall time, the spread of the middle runs and the median peak RSS.
# Single runs on a shared machine swing by a third: compare medians only.
#
#   PAIRS=9 CPUS=2,3 bench/peers/read_paired.sh \
#     "csv=build/bin/rowvault csv in.xls -o out.csv" "xls2csv=xls2csv in.xls"
#
# Environment: PAIRS (default 9), CPUS (a CPU list for taskset; default: all).
set -euo pipefail
pairs="${PAIRS:-9}"
pin=()
[ -n "${CPUS:-}" ] && pin=(taskset -c "$CPUS")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for ((i = 0; i < pairs; i++)); do
  for entry in "$@"; do
    label=${entry%%=*} cmd=${entry#*=}
    t0=$(date +%s%N)
    /usr/bin/time -f '%M' -o "$work/time.txt" "${pin[@]}" sh -c "exec $cmd" >/dev/null 2>"$work/err.txt" ||
      { echo "FAIL $label" >&2; cat "$work/err.txt" >&2; exit 1; }
    t1=$(date +%s%N)
    printf '%s\t%s\t%s\n' "$label" $((t1 - t0)) "$(tail -1 "$work/time.txt")" >>"$work/runs.tsv"
  done
done
echo "medians of $pairs alternating runs${CPUS:+ on CPUs $CPUS}:"
for entry in "$@"; do
  label=${entry%%=*}
  times=$(awk -F'\t' -v l="$label" '$1 == l {print $2 / 1e9}' "$work/runs.tsv" | sort -g | tr '\n' ' ')
  mems=$(awk -F'\t' -v l="$label" '$1 == l {print $3}' "$work/runs.tsv" | sort -g | tr '\n' ' ')
  echo "$times|$mems" | awk -F'|' -v l="$label" '{
    n = split($1, t, " "); split($2, m, " ")
    lo = int((n + 2) / 4); hi = n + 1 - lo; if (lo < 1) lo = 1
    printf "%-12s %.3f s  (middle half %.3f-%.3f)  %.1f MiB\n", l, t[int((n + 1) / 2)], t[lo], t[hi], m[int((n + 1) / 2)] / 1024
  }'
done
