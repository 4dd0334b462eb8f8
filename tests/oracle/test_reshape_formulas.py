#!/usr/bin/python3
"""Rows and columns inserted and copied in real workbooks with formulas, checked
by two independent evaluators: Apache POI's HSSFFormulaEvaluator and Gnumeric
(`ssconvert --recalc`).

For a sample of corpus files and a few places on their first sheet (before the
data, inside it, after it; rows and columns), and on another sheet that
formulas refer to or that none refers to, `rowvault edit` inserts empty rows or
columns, or copies a block before the data or after it. Both evaluators compute
every formula of the original and of the result afresh: each formula must sit
at its moved address, on every sheet, with the same value. Copies are placed
where no range of the sheet reaches them, so that no value may change; empty
rows and columns go inside the data too, where only formulas whose value
depends on positions (INDEX, ROW, OFFSET, ...) are left out of the comparison.
The copied formulas must be there as well: the result has as many more formulas
as the copied block holds.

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
# several rows and columns, some referring to other sheets or through names;
# in poi-44891 a third sheet's formulas refer to the first.
SAMPLE = ('poi-SharedFormulaTest.xls', 'poi-44958.xls', 'poi-rank.xls', 'poi-27272_2.xls',
          'poi-IfFunctionTestCaseData.xls', 'poi-44891.xls')
# Functions whose value depends on where cells are, not only on their values.
POSITIONAL = re.compile(r'\b(INDEX|MATCH|LOOKUP|VLOOKUP|HLOOKUP|ROWS?|COLUMNS?|OFFSET|INDIRECT|CELL|COUNTBLANK|'
                        r'ADDRESS|AREAS|RAND|NOW|TODAY|INFO)\s*\(', re.I)
# Functions whose value changes from one calculation to the next.
VOLATILE = re.compile(r'\b(RAND|RANDBETWEEN|NOW|TODAY|INFO|CELL)\s*\(', re.I)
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


def extent(values, sheet):
    """Last row and last column (from 1) of a sheet's cells."""
    rows = cols = 1
    for (s, address) in values:
        if s == sheet:
            m = ADDRESS.match(address)
            cols = max(cols, col_number(m.group(1)))
            rows = max(rows, int(m.group(2)))
    return max(rows, 3), max(cols, 2)


def between(texts, sheet, start, rows):
    """A row (column when not rows) from `start` on where no two neighbours, one
    before it and one at it, hold the same formula text: an array formula shows
    its text in every cell, and space inserted inside one (which Excel refuses)
    changes what it covers."""
    def split(at):
        for (s, address), text in texts.items():
            if s != sheet:
                continue
            m = ADDRESS.match(address)
            c, r = col_number(m.group(1)), int(m.group(2))
            if (r if rows else c) == at:
                prev = fo.column_letters(c - 1) + str(r - 1) if rows else fo.column_letters(c - 2) + str(r)
                if texts.get((s, prev)) == text:
                    return True
        return False
    at = start
    while split(at):
        at += 1
    return at


def operations(sheet, rows, cols, texts):
    """(name, script line, rows inserted at, rows, columns inserted at, columns,
    block of copied cells as (first row, last row, first col, last col) or None,
    whether positional formulas count) for a sheet whose cells end at rows, cols."""
    L = lambda c: fo.column_letters(c - 1)  # noqa: E731
    mid_r = between(texts, sheet, max(2, rows // 2), True)
    mid_c = min(between(texts, sheet, max(2, cols // 2), False), 255)
    ops = [
        ('3 empty rows before row 1', 'insert-rows 1 3', 1, 3, 0, 0, None, sheet == 1),
        ('2 empty rows inside', 'insert-rows %d 2' % mid_r, mid_r, 2, 0, 0, None, False),
        ('an empty column inside', 'insert-cols %s 1' % L(mid_c), 0, 0, mid_c, 1, None, False),
        ('rows 1-2 copied twice before row 1', 'copy-rows 1 2 1 2', 1, 4, 0, 0, (1, 2, 1, 256), False),
        ('rows 1-3 copied after the data', 'copy-rows 1 3 %d 1' % (rows + 1), rows + 1, 3, 0, 0, (1, 3, 1, 256),
         False),
        ('column A copied before column A', 'copy-cols A A A 1', 0, 0, 1, 1, (1, 65536, 1, 1), False),
        ('columns A-B copied after the data', 'copy-cols A B %s 1' % L(cols + 1), 0, 0, cols + 1, 2,
         (1, 65536, 1, 2), False),
    ]
    # On a second sheet a few of them are enough.
    return ops if sheet == 1 else [ops[i] for i in (1, 2, 3, 6)]


def compare(problems, what, name, before, after, good, sheet, op):
    """Each formula of `good` at its moved address in `after` with its value of
    `before`; the number compared."""
    _, _, rows_at, nrows, cols_at, ncols, _, positional = op
    compared = 0
    for (s, address), text in good.items():
        if VOLATILE.search(text) or (not positional and POSITIONAL.search(text)):
            continue
        if (s, address) not in before:
            continue
        to = moved(address, rows_at, nrows, cols_at, ncols) if s == sheet else address
        got = after.get((s, to))
        compared += 1
        if got is None:
            problems.append('%s: sheet %d %s (%s) has no value at %s' % (what, s, address, text, to))
        elif not fo.same_result(got if isinstance(got, str) else got[1], before[(s, address)]):
            problems.append('%s: sheet %d %s -> %s: %s = %s, then %s' % (
                what, s, address, to, text, before[(s, address)], got))
    return compared


def check_file(cli, poi, path, work):
    """The problems found in one file, and the numbers of comparisons made with
    POI and with Gnumeric."""
    problems, by_poi, by_gnumeric = [], 0, 0
    before = poi.eval(path)
    good = {k: v for k, v in before.items() if not v[1].startswith('#EVAL-ERROR')}
    if not good:
        return ['%s: POI evaluates no formula' % path.name], 0, 0
    listing = oc.run(cli, 'cells', path)
    if listing.rc != 0:
        return ['%s: rowvault cells %s' % (path.name, listing.describe())], 0, 0
    cells = fo.cells_listing(listing.out.decode('utf-8'))
    gnumeric = fo.gnumeric_values(path, Path(work) / ('%s.gnumeric.xls' % path.stem))
    # The first sheet, and the last other sheet with cells.
    sheets = [1] + sorted({s for (s, _) in cells if s != 1})[-1:]
    i = 0
    for sheet in sheets:
        # Past every cell of the sheet, and past the blocks that are copied.
        rows, cols = extent(cells, sheet)
        for op in operations(sheet, rows, cols, {k: v[0] for k, v in before.items()}):
            what = '%s, sheet %d, %s' % (path.name, sheet, op[0])
            i += 1
            script = Path(work) / ('%s.%d.txt' % (path.stem, i))
            out = Path(work) / ('%s.%d.xls' % (path.stem, i))
            script.write_text('sheet %d\n%s\n' % (sheet, op[1]))
            r = oc.run(cli, 'edit', path, out, script)
            if r.rc != 0:
                problems.append('%s: rowvault edit %s' % (what, r.describe()))
                continue
            after = poi.eval(out)
            by_poi += compare(problems, what + ' (POI)', path.name, {k: v[1] for k, v in good.items()}, after,
                              {k: v[0] for k, v in good.items()}, sheet, op)
            by_gnumeric += compare(problems, what + ' (Gnumeric)', path.name, gnumeric,
                                   fo.gnumeric_values(out, Path(work) / ('%s.%d.gnumeric.xls' % (path.stem, i))),
                                   {k: v[0] for k, v in before.items()}, sheet, op)
            block = op[6]
            if block is not None:
                r1, r2, c1, c2 = block
                nrows, ncols = op[3], op[5]
                copies = nrows // (r2 - r1 + 1) if nrows else ncols // (c2 - c1 + 1)
                inside = 0
                for (s, address) in before:
                    m = ADDRESS.match(address)
                    c, rr = col_number(m.group(1)), int(m.group(2))
                    if s == sheet and r1 <= rr <= r2 and c1 <= c <= c2:
                        inside += 1
                if len(after) != len(before) + copies * inside:
                    problems.append('%s: %d formulas, expected %d' % (what, len(after), len(before) + copies * inside))
    return problems, by_poi, by_gnumeric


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
    """The problems, and the number of values each evaluator was compared on."""
    problems, compared = [], 0
    book = Path(work) / 'deletions.xls'
    script = Path(work) / 'deletions.txt'
    script.write_text(DELETION_BOOK)
    oc.run(cli, 'new', '--sheets', '2', Path(work) / 'two.xls')
    r = oc.run(cli, 'edit', Path(work) / 'two.xls', book, script)
    if r.rc != 0:
        return ['deletion workbook: rowvault edit %s' % r.describe()], 0
    for i, (line, want) in enumerate(DELETIONS):
        s = Path(work) / ('deletion.%d.txt' % i)
        out = Path(work) / ('deletion.%d.xls' % i)
        s.write_text('%s\n' % line)
        r = oc.run(cli, 'edit', book, out, s)
        if r.rc != 0:
            problems.append('%s: rowvault edit %s' % (line, r.describe()))
            continue
        got = {k: v[1] for k, v in poi.eval(out).items()}
        gnumeric = fo.gnumeric_values(out, Path(work) / ('deletion.%d.gnumeric.xls' % i))
        for who, values in (('POI', got), ('Gnumeric', gnumeric)):
            for key, value in sorted(want.items()):
                compared += 1
                if key not in values:
                    problems.append('%s (%s): no value at sheet %d %s' % (line, who, key[0], key[1]))
                elif not fo.same_result(values[key], value):
                    problems.append('%s (%s): sheet %d %s = %s, expected %s' % (line, who, key[0], key[1],
                                                                                values[key], value))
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
    problems, by_poi, by_gnumeric = [], 0, 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
        for p, n, g in pool.map(lambda f: check_file(args.cli, poi, f, work), files):
            problems += p
            by_poi += n
            by_gnumeric += g
    p, deleted = check_deletions(args.cli, poi, work)
    problems += p
    print('%d formula values compared with POI and %d with Gnumeric over %d files; %d after deletions' % (
        by_poi, by_gnumeric, len(files), deleted))
    if by_poi < 500 or by_gnumeric < 500:
        problems.append('only %d and %d comparisons' % (by_poi, by_gnumeric))
    return fo.verdict(problems)


if __name__ == '__main__':
    sys.exit(main())
