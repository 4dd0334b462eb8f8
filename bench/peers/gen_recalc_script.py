#!/usr/bin/env python3
"""An edit script for `rowvault edit --new` that makes the recalculation
workbook: ROWS rows of five formulas each (arithmetic, IF, a moving 10-cell
SUM, an exact VLOOKUP into a 1,000-row table, text concatenation) over a
column of inputs; 100,000 formulas for ROWS = 20,000.
Usage: gen_recalc_script.py ROWS OUT.txt"""
import sys

rows, out = int(sys.argv[1]), sys.argv[2]
with open(out, "w") as f:
    for k in range(1, 1001):
        f.write("number H%d %d\nnumber I%d %d\n" % (k, k, k, k * 3))
    for r in range(1, rows + 1):
        f.write("number A%d %d\n" % (r, r % 1000 + 1))
        f.write("formula B%d =A%d*2+1\n" % (r, r))
        f.write("formula C%d =IF(B%d>1000,B%d-1000,B%d)\n" % (r, r, r, r))
        f.write("formula D%d =SUM(A%d:A%d)\n" % (r, r, r + 9))
        f.write("formula E%d =VLOOKUP(A%d,$H$1:$I$1000,2,FALSE)\n" % (r, r))
        f.write("formula F%d =\"k\"&A%d&\"-\"&C%d\n" % (r, r, r))
