#!/usr/bin/python3
"""check_output.py IN OUT.xls: the workbook holds the table of IN as text cells.

Reads OUT with xlrd and compares its size and every 97th cell (and the last)
with the fields of IN, so that every writer in the comparison is seen to have
done the same work."""
import sys

import xlrd


def main():
    with open(sys.argv[1], encoding='utf-8', newline='\n') as f:
        table = [line.rstrip('\n').split('|') for line in f]
    sheet = xlrd.open_workbook(sys.argv[2], on_demand=True).sheet_by_index(0)
    rows, cols = len(table), max(len(r) for r in table)
    if (sheet.nrows, sheet.ncols) != (rows, cols):
        print('FAIL %s: %d x %d cells, expected %d x %d' % (sys.argv[2], sheet.nrows, sheet.ncols, rows, cols))
        return 1
    total = rows * cols
    for k in list(range(0, total, 97)) + [total - 1]:
        r, c = divmod(k, cols)
        want = table[r][c] if c < len(table[r]) else ''
        if sheet.cell_type(r, c) != xlrd.XL_CELL_TEXT or sheet.cell_value(r, c) != want:
            print('FAIL %s: cell (%d, %d) is %r, expected %r' % (sys.argv[2], r, c, sheet.cell_value(r, c), want))
            return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
