#!/usr/bin/python3
"""Reads the workbooks that host.exe wrote under wine (argument: OUT.xls).

OUT.xls and the copy under a non-ASCII file name hold exactly the host's rows
as text cells with cell format 15 and nothing else; OUT-empty.xls is one empty
sheet "Sheet1"; OUT-failed.xls does not exist; OUT-large.xls holds 30,000 rows
"r<i>", "c<i>", "Ж<i>".
"""
import sys
from pathlib import Path

import xlrd

ROWS = [
    ['plain', 'ASCII text', '12', '=A1', '  padded  '],
    ['Crème brûlée', 'Ñandú', 'Øre'],
    ['Жёлтый', 'Москва'],
    ['\U0001F600 grin', '\U0001D11E clef', 'a\U0001D11Eb'],
    ['x', 'p|q', 'y', 'a "b"'],
    [],
    ['', 'after an empty row'],
    ['first'],
    ['second'],
]
OTHER_SUFFIX = '-été-Жёл-漢.xls'


def cells(path, problems):
    """{(row, col): text} of the only sheet; every other kind of cell is a problem."""
    book = xlrd.open_workbook(str(path), formatting_info=True, ragged_rows=True)
    if book.sheet_names() != ['Sheet1']:
        problems.append('%s: sheets %r, expected [\'Sheet1\']' % (path.name, book.sheet_names()))
        return {}
    sheet = book.sheet_by_index(0)
    found = {}
    for r in range(sheet.nrows):
        for c in range(sheet.row_len(r)):
            cell = sheet.cell(r, c)
            if cell.ctype == xlrd.XL_CELL_EMPTY:
                continue
            if cell.ctype != xlrd.XL_CELL_TEXT:
                problems.append('%s: cell (%d, %d) of type %d, not text' % (path.name, r, c, cell.ctype))
            elif sheet.cell_xf_index(r, c) != 15:
                problems.append('%s: cell (%d, %d) has cell format %d, not 15'
                                % (path.name, r, c, sheet.cell_xf_index(r, c)))
            found[(r, c)] = cell.value
    return found


def main():
    out = Path(sys.argv[1])
    stem = str(out)[:-len('.xls')]
    other = Path(stem + OTHER_SUFFIX)
    empty = Path(stem + '-empty.xls')
    failed = Path(stem + '-failed.xls')
    large = Path(stem + '-large.xls')
    problems = []

    want = {(r, c): text for r, row in enumerate(ROWS) for c, text in enumerate(row) if text}
    for path in (out, other):
        if not path.exists():
            problems.append('%s: missing' % path.name)
            continue
        got = cells(path, problems)
        for key in sorted(set(want) | set(got)):
            if got.get(key) != want.get(key):
                problems.append('%s: cell (%d, %d) is %r, expected %r'
                                % (path.name, key[0], key[1], got.get(key), want.get(key)))
    if out.exists() and other.exists() and out.read_bytes() != other.read_bytes():
        problems.append('the same rows gave different bytes under another file name')

    if not empty.exists():
        problems.append('%s: missing' % empty.name)
    elif cells(empty, problems):
        problems.append('%s: cells in a workbook exported after clearRows' % empty.name)
    if failed.exists():
        problems.append('%s: written by a failed export' % failed.name)
    if not large.exists():
        problems.append('%s: missing' % large.name)
    else:
        got = cells(large, problems)
        want_large = {}
        for i in range(30000):
            want_large.update({(i, 0): 'r%d' % i, (i, 1): 'c%d' % i, (i, 2): '\u0416%d' % i})
        if got != want_large:
            wrong = sorted(k for k in set(got) | set(want_large) if got.get(k) != want_large.get(k))
            problems.append('%s: %d cells differ, the first at %r: %r, expected %r'
                            % (large.name, len(wrong), wrong[0], got.get(wrong[0]), want_large.get(wrong[0])))

    for p in problems:
        print('FAIL ' + p)
    if problems:
        return 1
    print('workbooks: %d and %d cells read back with xlrd' % (len(want), len(want_large)))
    return 0


if __name__ == '__main__':
    sys.exit(main())
