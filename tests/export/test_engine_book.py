#!/usr/bin/python3
"""The workbook that tests/export/engine_host.c writes through rowvault/engine.h,
read back with python3-xlrd: sheet names, every kind of cell, the formula cell,
the defined names."""
import struct
import subprocess
import sys
from pathlib import Path

import xlrd


def main():
    host, work = sys.argv[1], Path(sys.argv[2])
    work.mkdir(parents=True, exist_ok=True)
    p = subprocess.run([host, str(work)], capture_output=True, text=True)
    sys.stdout.write(p.stdout)
    sys.stderr.write(p.stderr)
    if p.returncode != 0:
        return 1
    book = xlrd.open_workbook(str(work / 'book.xls'), formatting_info=True)
    problems = []
    if book.sheet_names() != ['Sheet1', 'Sheet2']:
        problems.append('sheet names %r' % book.sheet_names())
    s = book.sheet_by_index(0)
    want = {
        (0, 0): (xlrd.XL_CELL_NUMBER, 1.5),
        (0, 1): (xlrd.XL_CELL_TEXT, 'Grüße ✓ \U0001F600'),
        (0, 2): (xlrd.XL_CELL_BOOLEAN, 1),
        (0, 3): (xlrd.XL_CELL_ERROR, 0x07),
        (1, 0): (xlrd.XL_CELL_NUMBER, -2e300),
        (2, 0): (xlrd.XL_CELL_NUMBER, 3.0),
    }
    for (r, c), (ctype, value) in want.items():
        cell = s.cell(r, c)
        if (cell.ctype, cell.value) != (ctype, value):
            problems.append('cell %d,%d: %r, expected %r' % (r, c, (cell.ctype, cell.value), (ctype, value)))
    # The formula cell is there (its result is computed by a spreadsheet program).
    if s.ncols < 5:
        problems.append('no formula cell in column E: %d columns' % s.ncols)
    if s.ncols > 5 and s.cell_type(0, 5) not in (xlrd.XL_CELL_EMPTY, xlrd.XL_CELL_BLANK):
        problems.append('F1 should be empty: %r' % s.cell(0, 5))
    # (name, scope, sheet, first row, last row, first col, last col) from the
    # name's one token, a 3-D area (xlrd's own evaluation of names is unreliable).
    names = []
    for n in book.name_obj_list:
        f = n.raw_formula
        if len(f) != 11 or f[0] != 0x3B:
            names.append((n.name, 'token %s' % f.hex()))
            continue
        ixti, r1, r2, c1, c2 = struct.unpack('<HHHHH', f[1:])
        sheet = book._externsheet_info[ixti][1]
        names.append((n.name, n.scope, sheet, r1, r2, c1 & 0xFF, c2 & 0xFF))
    names.sort()
    if names != [('Print_Area', 1, 1, 0, 1, 0, 1), ('Total', -1, 0, 0, 2, 0, 0)]:
        problems.append('names %r' % names)
    if book.sheet_by_index(1).cell_value(0, 0) != 'second':
        problems.append('Sheet2!A1 %r' % book.sheet_by_index(1).cell_value(0, 0))
    for p in problems:
        print('FAIL ' + p)
    if not problems:
        print('OK xlrd')
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
