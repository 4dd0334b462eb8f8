#!/usr/bin/python3
"""`rowvault cells` against xlrd over the corpus.

For every BIFF8 corpus file that xlrd reads, each cell xlrd gives a value
(text, number, date, boolean, error) is listed by `rowvault cells` at the same
sheet and address with the same kind and value: numbers as the same double,
texts with their escapes undone equal, booleans TRUE/FALSE, errors by their
text; for a formula cell the cached result (kind:value) is compared. Every cell
the tool lists as a value is one xlrd reads too. Sheets are matched by their
place among the worksheets (xlrd leaves out chart and macro sheets).
"""
import concurrent.futures
import os
import struct
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import formula_oracles as fo  # noqa: E402
import oracle_common as oc  # noqa: E402
from test_formula_decoder import manifest  # noqa: E402

try:
    import olefile
    import xlrd
except ImportError as e:
    print('FAIL: %s (apt-get install python3-olefile python3-xlrd)' % e)
    sys.exit(1)


def worksheet_numbers(path):
    """The tool's sheet numbers (from 1) of the worksheets, in xlrd's order."""
    ole = olefile.OleFileIO(str(path))
    name = next(n for n in ('Workbook', 'Book') if ole.exists(n))
    data = ole.openstream(name).read()
    numbers, pos, sheet = [], 0, 0
    while pos + 4 <= len(data):
        rid, size = struct.unpack_from('<HH', data, pos)
        if rid == 0x0085:
            sheet += 1
            if data[pos + 9] == 0:  # a worksheet or dialog sheet
                numbers.append(sheet)
        elif rid == 0x000A:  # the end of the globals
            break
        pos += 4 + size
    return numbers


def xlrd_value(book, cell):
    t = cell.ctype
    if t == xlrd.XL_CELL_TEXT:
        return 'text', cell.value
    if t in (xlrd.XL_CELL_NUMBER, xlrd.XL_CELL_DATE):
        return 'number', cell.value
    if t == xlrd.XL_CELL_BOOLEAN:
        return 'boolean', 'TRUE' if cell.value else 'FALSE'
    if t == xlrd.XL_CELL_ERROR:
        return 'error', xlrd.error_text_from_code.get(cell.value, '#CODE%d' % cell.value)
    return None


def same(kind, value, listed_kind, listed_value):
    if kind != listed_kind:
        return False
    if kind == 'number':
        try:
            got = float(listed_value)
        except ValueError:
            return False
        return got == value or (got != got and value != value)  # NaN as NaN
    if kind == 'text':
        return fo.unescape(listed_value) == value
    return listed_value == value


def check(cli, path):
    """(cells compared, problems) for one file."""
    try:
        with open(os.devnull, 'w') as devnull:
            book = xlrd.open_workbook(str(path), logfile=devnull)
    except Exception:  # xlrd cannot read it: nothing to compare
        return 0, []
    r = oc.run(cli, 'cells', path)
    if r.rc != 0:
        return 0, ['%s: rowvault cells %s' % (path.name, r.describe())] if r.rc != 1 else []
    listed = fo.cells_listing(r.out.decode('utf-8'))
    numbers = worksheet_numbers(path)
    problems, compared, seen = [], 0, set()
    if len(numbers) != book.nsheets:
        return 0, ['%s: %d worksheets, xlrd reads %d' % (path.name, len(numbers), book.nsheets)]
    for i in range(book.nsheets):
        sheet = book.sheet_by_index(i)
        for row in range(sheet.nrows):
            for col in range(sheet.ncols):
                v = xlrd_value(book, sheet.cell(row, col))
                if v is None:
                    continue
                key = (numbers[i], fo.column_letters(col) + str(row + 1))
                seen.add(key)
                fields = listed.get(key)
                compared += 1
                if fields is None:
                    problems.append('%s sheet %d %s: xlrd reads %r, not listed' % (path.name, key[0], key[1], v))
                    continue
                if fields[0] == 'formula':
                    kind, _, value = fields[2].partition(':') if len(fields) > 2 else ('', '', '')
                else:
                    kind, value = fields[0], fields[1]
                if not same(v[0], v[1], kind, value):
                    problems.append('%s sheet %d %s: xlrd reads %r, listed %r' % (path.name, key[0], key[1], v, fields))
    for key, fields in listed.items():
        if key not in seen and fields[0] != 'formula' and key[0] in numbers:
            problems.append('%s sheet %d %s: listed %r, xlrd reads no value' % (path.name, key[0], key[1], fields))
    return compared, problems


def main():
    args = oc.parse_args(__doc__)
    kinds = manifest(args.corpus)
    files = [p for p in oc.corpus_files(args.corpus) if kinds.get(p.name) == 'biff8']
    if not files:
        print('FAIL: no corpus at %s' % args.corpus)
        return 1
    problems, compared, read = [], 0, 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
        for n, p in pool.map(lambda f: check(args.cli, f), files):
            compared += n
            read += 1 if n else 0
            problems += p
    print('%d files, %d with values xlrd reads; %d cells the same' % (len(files), read, compared - len(problems)))
    return fo.verdict(problems)


if __name__ == '__main__':
    sys.exit(main())
