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

Deletions are checked on a workbook made with `rowvault edit`, whose values
after the deletion are known: references into deleted cells become #REF!,
ranges over them shrink, formulas on other sheets and names follow.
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


# Sheet 1: A1..A10 hold 1..10, B1..B10 hold 100..109; formulas over them on both
# sheets, and a name.
DELETION_BOOK = """number A1 1
number A2 2
number A3 3
number A4 4
number A5 5
number A6 6
number A7 7
number A8 8
number A9 9
number A10 10
number B1 100
number B2 101
number B5 104
formula C1 =SUM(A1:A10)
formula C2 =A5
formula C5 =A4*2
formula C6 =SUM(A3:B3)+B5
formula D7 =A7+C2
name Head =Sheet1!$A$1:$A$4
sheet 2
number Z1 0
formula A1 =SUM(Sheet1!A2:A6)
formula A2 =Sheet1!A3
formula A3 =Sheet1!A10
formula A4 =SUM(Head)
formula A5 =Sheet1!B5+Sheet1!C2
formula A6 =SUM(Sheet1!A1:B2)
"""
# (script, {(sheet, address): value POI must evaluate}).
DELETIONS = [
    ('delete-rows 3 2', {
        (1, 'C1'): 'number:48.0', (1, 'C2'): 'number:5.0', (1, 'C3'): 'error:#REF!', (1, 'C4'): 'error:#REF!',
        (1, 'D5'): 'number:12.0', (2, 'A1'): 'number:13.0', (2, 'A2'): 'error:#REF!', (2, 'A3'): 'number:10.0',
        (2, 'A4'): 'number:3.0', (2, 'A5'): 'number:109.0', (2, 'A6'): 'number:204.0'}),
    ('delete-rows 1 1', {
        (1, 'C1'): 'number:5.0', (1, 'C4'): 'number:8.0',
        (1, 'C5'): 'number:107.0', (1, 'D6'): 'number:12.0', (2, 'A1'): 'number:20.0', (2, 'A2'): 'number:3.0',
        (2, 'A3'): 'number:10.0', (2, 'A4'): 'number:9.0', (2, 'A5'): 'number:109.0', (2, 'A6'): 'number:103.0'}),
    ('delete-cols A 1', {
        (1, 'B1'): 'error:#REF!', (1, 'B2'): 'error:#REF!', (1, 'B5'): 'error:#REF!', (1, 'B6'): 'number:104.0',
        (1, 'C7'): 'error:#REF!', (2, 'A1'): 'error:#REF!', (2, 'A2'): 'error:#REF!', (2, 'A3'): 'error:#REF!', (2, 'A4'): 'error:#REF!',
        (2, 'A5'): 'error:#REF!', (2, 'A6'): 'number:201.0'}),
    ('delete-cols B 1', {
        (1, 'B1'): 'number:55.0', (1, 'B2'): 'number:5.0', (1, 'B5'): 'number:8.0', (1, 'B6'): 'error:#REF!',
        (1, 'C7'): 'number:12.0', (2, 'A1'): 'number:20.0', (2, 'A5'): 'error:#REF!', (2, 'A6'): 'number:3.0'}),
]


def check_deletions(cli, poi, work):
    problems = []
    book = Path(work) / 'deletions.xls'
    script = Path(work) / 'deletions.txt'
    script.write_text(DELETION_BOOK)
    oc.run(cli, 'new', '--sheets', '2', Path(work) / 'two.xls')
    r = oc.run(cli, 'edit', Path(work) / 'two.xls', book, script)
    if r.rc != 0:
        return ['deletion workbook: rowvault edit %s' % r.describe()]
    for i, (line, want) in enumerate(DELETIONS):
        s = Path(work) / ('deletion.%d.txt' % i)
        out = Path(work) / ('deletion.%d.xls' % i)
        s.write_text('%s\n' % line)
        r = oc.run(cli, 'edit', book, out, s)
        if r.rc != 0:
            problems.append('%s: rowvault edit %s' % (line, r.describe()))
            continue
        got = poi.eval(out)
        for key, value in sorted(want.items()):
            if key not in got:
                problems.append('%s: no formula at sheet %d %s' % (line, key[0], key[1]))
            elif got[key][1] != value:
                problems.append('%s: sheet %d %s %s = %s, expected %s' % (line, key[0], key[1], got[key][0],
                                                                          got[key][1], value))
    return problems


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
    problems += check_deletions(args.cli, poi, work)
    print('%d formula values compared over %d files' % (compared, len(files)))
    if compared < 500:
        problems.append('only %d comparisons' % compared)
    return fo.verdict(problems)


if __name__ == '__main__':
    sys.exit(main())
