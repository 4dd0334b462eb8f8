#!/usr/bin/python3
"""Rows and columns inserted and copied in real workbooks with formulas, checked
by Apache POI's HSSFFormulaEvaluator.

For a sample of corpus files and a few places on their first sheet (before the
data, inside it, after it; rows and columns), `rowvault edit` inserts empty rows
or columns, or copies a block before the data or after it. POI evaluates every
formula of the original and of the result: each formula that POI evaluates in
the original must sit at its moved address, on every sheet, with the same
value. Copies are placed where no range of the sheet reaches them, so that no
value may change; empty rows and columns go inside the data too, where only
formulas whose value depends on positions (INDEX, ROW, OFFSET, ...) are left
out of the comparison. The copied formulas must be there as well: the result
has as many more formulas as the copied block holds.
"""
import concurrent.futures
import re
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import formula_oracles as fo  # noqa: E402
import oracle_common as oc  # noqa: E402

# Files whose first sheet holds formulas that POI evaluates, over ranges of
# several rows and columns, some referring to other sheets or through names.
SAMPLE = ('poi-SharedFormulaTest.xls', 'poi-44958.xls', 'poi-rank.xls', 'poi-27272_2.xls',
          'poi-IfFunctionTestCaseData.xls')
# Functions whose value depends on where cells are, not only on their values.
POSITIONAL = re.compile(r'\b(INDEX|MATCH|LOOKUP|VLOOKUP|HLOOKUP|ROWS?|COLUMNS?|OFFSET|INDIRECT|CELL|COUNTBLANK|'
                        r'ADDRESS|AREAS|RAND|NOW|TODAY|INFO)\s*\(', re.I)
ADDRESS = re.compile(r'([A-Z]+)(\d+)$')


def col_number(letters):
    n = 0
    for ch in letters:
        n = n * 26 + ord(ch) - 64
    return n


def moved(address, rows_at, rows, cols_at, cols):
    """The address after `rows` rows inserted before row rows_at and `cols`
    columns before column cols_at (all from 1)."""
    m = ADDRESS.match(address)
    c, r = col_number(m.group(1)), int(m.group(2))
    if rows and r >= rows_at:
        r += rows
    if cols and c >= cols_at:
        c += cols
    return fo.column_letters(c - 1) + str(r)


def extent(values):
    """Last row and last column (from 1) of the first sheet's cells."""
    rows = cols = 1
    for (sheet, address) in values:
        if sheet == 1:
            m = ADDRESS.match(address)
            cols = max(cols, col_number(m.group(1)))
            rows = max(rows, int(m.group(2)))
    return rows, cols


def operations(rows, cols):
    """(name, script line, rows inserted at, rows, columns inserted at, columns,
    block of copied cells as (first row, last row, first col, last col) or None,
    whether positional formulas count)."""
    L = lambda c: fo.column_letters(c - 1)  # noqa: E731
    mid_r, mid_c = max(2, rows // 2), max(2, cols // 2)
    return [
        ('3 empty rows before row 1', 'insert-rows 1 3', 1, 3, 0, 0, None, True),
        ('2 empty rows inside', 'insert-rows %d 2' % mid_r, mid_r, 2, 0, 0, None, False),
        ('an empty column inside', 'insert-cols %s 1' % L(mid_c), 0, 0, mid_c, 1, None, False),
        ('rows 1-2 copied twice before row 1', 'copy-rows 1 2 1 2', 1, 4, 0, 0, (1, 2, 1, 256), False),
        ('rows 1-3 copied after the data', 'copy-rows 1 3 %d 1' % (rows + 1), rows + 1, 3, 0, 0, (1, 3, 1, 256),
         False),
        ('column A copied before column A', 'copy-cols A A A 1', 0, 0, 1, 1, (1, 65536, 1, 1), False),
        ('columns A-B copied after the data', 'copy-cols A B %s 1' % L(cols + 1), 0, 0, cols + 1, 2,
         (1, 65536, 1, 2), False),
    ]


def check_file(cli, poi, path, work):
    """The problems found in one file, and the number of comparisons made."""
    problems, compared = [], 0
    before = poi.eval(path)
    good = {k: v for k, v in before.items() if not v[1].startswith('#EVAL-ERROR')}
    if not good:
        return ['%s: POI evaluates no formula' % path.name], 0
    listing = oc.run(cli, 'cells', path)
    if listing.rc != 0:
        return ['%s: rowvault cells %s' % (path.name, listing.describe())], 0
    # Past every cell of the sheet, and past the blocks that are copied.
    rows, cols = extent(fo.cells_listing(listing.out.decode('utf-8')))
    rows, cols = max(rows, 3), max(cols, 2)
    for i, (what, line, rows_at, nrows, cols_at, ncols, block, positional) in enumerate(operations(rows, cols)):
        script = Path(work) / ('%s.%d.txt' % (path.stem, i))
        out = Path(work) / ('%s.%d.xls' % (path.stem, i))
        script.write_text('sheet 1\n%s\n' % line)
        r = oc.run(cli, 'edit', path, out, script)
        if r.rc != 0:
            problems.append('%s, %s: rowvault edit %s' % (path.name, what, r.describe()))
            continue
        after = poi.eval(out)
        for (sheet, address), (text, value) in good.items():
            if not positional and POSITIONAL.search(text):
                continue
            to = moved(address, rows_at, nrows, cols_at, ncols) if sheet == 1 else address
            got = after.get((sheet, to))
            compared += 1
            if got is None:
                problems.append('%s, %s: sheet %d %s (%s) is no formula at %s' % (path.name, what, sheet, address,
                                                                                  text, to))
            elif got[1] != value:
                problems.append('%s, %s: sheet %d %s -> %s: %s = %s, then %s = %s' % (
                    path.name, what, sheet, address, to, text, value, got[0], got[1]))
        if block is not None:
            r1, r2, c1, c2 = block
            copies = nrows // (r2 - r1 + 1) if nrows else ncols // (c2 - c1 + 1)
            inside = 0
            for (sheet, address) in before:
                m = ADDRESS.match(address)
                c, rr = col_number(m.group(1)), int(m.group(2))
                if sheet == 1 and r1 <= rr <= r2 and c1 <= c <= c2:
                    inside += 1
            if len(after) != len(before) + copies * inside:
                problems.append('%s, %s: %d formulas, expected %d' % (path.name, what, len(after),
                                                                      len(before) + copies * inside))
    return problems, compared


def main():
    args = oc.parse_args(__doc__)
    if not fo.tools_or_fail():
        return 1
    work = Path(oc.fresh_dir(Path(args.work) / 'reshape_formulas'))
    poi = fo.Poi(work)
    files = [Path(args.corpus) / name for name in SAMPLE]
    missing = [f.name for f in files if not f.exists()]
    if missing:
        print('FAIL: missing from the corpus: %s' % ', '.join(missing))
        return 1
    problems, compared = [], 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
        for p, n in pool.map(lambda f: check_file(args.cli, poi, f, work), files):
            problems += p
            compared += n
    print('%d formula values compared over %d files' % (compared, len(files)))
    if compared < 500:
        problems.append('only %d comparisons' % compared)
    return fo.verdict(problems)


if __name__ == '__main__':
    sys.exit(main())
