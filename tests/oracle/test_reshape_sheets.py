#!/usr/bin/python3
"""Sheets inserted, copied and deleted with `rowvault edit`, checked by POI's
HSSFFormulaEvaluator and Gnumeric (`ssconvert --recalc`), with LibreOffice for
the #REF! of deleted sheets (POI takes those for the first sheet), POI's and
xlrd's reading of the names and xlrd's of the hyperlinks.

The workbook: Sheet1 and Sheet2 hold numbers, a name local to Sheet1 and a
workbook-level name over Sheet2; Sheet3's formulas refer to both sheets, to a
3-D range over them and to the names; Sheet1 and Sheet3 hold links to cells of
this workbook ("#Sheet2!A2"). After each change every formula must give the
value the change leaves it (#REF! where its sheet was deleted), the names must
refer to the same cells (a copied sheet has its own copies of the names local
to its source and of the workbook-level names over it, as Excel makes them),
and every link must still lead to the cell it led to.
"""
import os
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import formula_oracles as fo  # noqa: E402
import oracle_common as oc  # noqa: E402

BASE = {(1, 'C1'): 6.0, (1, 'C2'): 20.0, (3, 'A1'): 201.0, (3, 'A2'): 606.0, (3, 'A3'): 600.0, (3, 'A4'): 26.0}
REF = '#REF!'
NAMES = {('Total', 0, 'Sheet2!$A$1:$A$3'), ('Local', 1, 'Sheet1!$A$1:$A$3')}
# Links as (sheet, cell, text mark, value of the cell it leads to).
LINKS = {(1, 'D1', 'Sheet1!B1', 10.0), (3, 'D1', 'Sheet2!A2', 200.0)}


def with_(values, more):
    return {**values, **more}


def moved_sheets(mapping, values):
    return {(mapping.get(s, s), a): v for (s, a), v in values.items()}


# (what, script, {(sheet, cell): value}, names, links)
CASES = [
    ('two sheets inserted before the first', 'insert-sheets 1 2',
     moved_sheets({1: 3, 3: 5}, BASE), {('Total', 0, 'Sheet2!$A$1:$A$3'), ('Local', 3, 'Sheet1!$A$1:$A$3')},
     {(3, 'D1', 'Sheet1!B1', 10.0), (5, 'D1', 'Sheet2!A2', 200.0)}),
    ('a sheet inserted inside the 3-D range', 'insert-sheets 2 1',
     moved_sheets({3: 4}, BASE), NAMES, {(1, 'D1', 'Sheet1!B1', 10.0), (4, 'D1', 'Sheet2!A2', 200.0)}),
    ('Sheet1 copied to the end, the copy changed', 'copy-sheet 1 4\nsheet 4\nnumber A1 1000\nnumber B1 7',
     with_(BASE, {(4, 'C1'): 1005.0, (4, 'C2'): 14.0}), NAMES | {('Local', 4, 'Sheet4!$A$1:$A$3')},
     LINKS | {(4, 'D1', 'Sheet1!B1', 10.0)}),
    ('Sheet1 copied before itself, the copy changed', 'copy-sheet 1 1\nsheet 1\nnumber A1 1000\nnumber B1 7',
     with_(moved_sheets({1: 2, 3: 4}, BASE), {(1, 'C1'): 1005.0, (1, 'C2'): 14.0}),
     {('Total', 0, 'Sheet2!$A$1:$A$3'), ('Local', 2, 'Sheet1!$A$1:$A$3'), ('Local', 1, 'Sheet4!$A$1:$A$3')},
     {(1, 'D1', 'Sheet1!B1', 10.0), (2, 'D1', 'Sheet1!B1', 10.0), (4, 'D1', 'Sheet2!A2', 200.0)}),
    ('Sheet2 copied to the end, the copy changed',
     'copy-sheet 2 4\nsheet 4\nnumber A1 1000\nformula B1 =SUM(Total)',
     with_(BASE, {(4, 'B1'): 1500.0}), NAMES | {('Total', 4, 'Sheet4!$A$1:$A$3')}, LINKS),
    ('Sheet2 deleted', 'sheet 2\ndelete-sheets 1',
     {(1, 'C1'): 6.0, (1, 'C2'): 20.0, (2, 'A1'): REF, (2, 'A2'): REF, (2, 'A3'): REF, (2, 'A4'): 26.0},
     {('Total', 0, '#REF!$A$1:$A$3'), ('Local', 1, 'Sheet1!$A$1:$A$3')},
     {(1, 'D1', 'Sheet1!B1', 10.0), (2, 'D1', 'Sheet2!A2', None)}),
    ('Sheet1 deleted', 'delete-sheets 1',
     {(2, 'A1'): REF, (2, 'A2'): REF, (2, 'A3'): 600.0, (2, 'A4'): REF},
     {('Total', 0, 'Sheet2!$A$1:$A$3')}, {(2, 'D1', 'Sheet2!A2', 200.0)}),
]


def make_base(cli, work):
    """The workbook of the cases, through the Python module (for the local
    name) and `rowvault edit` (for the links)."""
    root = oc.SOURCE_DIR
    lib = Path(cli).resolve().parent.parent / 'lib' / 'librowvault.so'
    script = '''
import sys
sys.path.insert(0, sys.argv[1])
import rowvault
with rowvault.new(sheets=3) as b:
    s1, s2, s3 = b.sheets
    for r, v in ((1, 1), (2, 2), (3, 3)):
        s1[(r, 1)] = v
        s2[(r, 1)] = v * 100
    s1['B1'] = 10
    b.add_name('Total', '=Sheet2!$A$1:$A$3')
    b.add_name('Local', '=Sheet1!$A$1:$A$3', 1)
    s1.set_formula('C1', '=SUM(Local)')
    s1.set_formula('C2', '=Sheet1!B1*2')
    s3.set_formula('A1', '=Sheet1!A1+Sheet2!A2')
    s3.set_formula('A2', '=SUM(Sheet1:Sheet2!A1:A3)')
    s3.set_formula('A3', '=SUM(Total)')
    s3.set_formula('A4', '=Sheet1!C1+Sheet1!C2')
    b.save(sys.argv[2])
'''
    cells = Path(work) / 'cells.xls'
    subprocess.run(['/usr/bin/python3', '-c', script, str(root / 'python'), str(cells)], check=True,
                   env=oc.library_env(lib), timeout=60)
    links = Path(work) / 'links.txt'
    links.write_text('link D1 #Sheet1!B1\nsheet 3\nlink D1 #Sheet2!A2\n')
    base = Path(work) / 'base.xls'
    r = oc.run(cli, 'edit', cells, base, links)
    if r.rc != 0:
        raise RuntimeError('rowvault edit: %s' % r.describe())
    return base


def xlrd_links_and_names(path):
    """{(sheet, cell, text mark, value it leads to)} and {(name, scope, None)} as xlrd reads them."""
    import xlrd
    book = xlrd.open_workbook(str(path))
    by_name = {book.sheet_by_index(i).name: book.sheet_by_index(i) for i in range(book.nsheets)}
    links = set()
    for i in range(book.nsheets):
        for h in book.sheet_by_index(i).hyperlink_list:
            target = None
            sheet, _, cell = (h.textmark or '').partition('!')
            if sheet.strip("'") in by_name:
                t = by_name[sheet.strip("'")]
                r, c = int(cell[1:]) - 1, ord(cell[0]) - 65
                if r < t.nrows and c < t.ncols and t.cell(r, c).ctype == xlrd.XL_CELL_NUMBER:
                    target = t.cell(r, c).value
            links.add((i + 1, fo.column_letters(h.fcolx) + str(h.frowx + 1), h.textmark, target))
    return links, {(n.name, n.scope + 1 if n.scope >= 0 else 0) for n in book.name_obj_list}


def libreoffice_values(path, outdir):
    """{(sheet, cell): text shown} of every sheet as LibreOffice computes it."""
    import csv
    outdir.mkdir(parents=True, exist_ok=True)
    subprocess.run(['soffice', '-env:UserInstallation=file://%s' % (outdir / 'profile'), '--headless', '--norestore',
                    '--infilter=MS Excel 97', '--convert-to',
                    'csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,true,false,false,-1',
                    '--outdir', str(outdir), str(path)], check=True, capture_output=True, timeout=300,
                   stdin=subprocess.DEVNULL)
    import xlrd
    sheets = xlrd.open_workbook(str(path), on_demand=True).sheet_names()
    values = {}
    for n, name in enumerate(sheets, 1):
        with open(outdir / ('%s-%s.csv' % (path.stem, name)), newline='', encoding='utf-8') as f:
            for r, row in enumerate(csv.reader(f)):
                for c, v in enumerate(row):
                    values[(n, fo.column_letters(c) + str(r + 1))] = v
    return values


def check(cli, poi, base, work, i, case):
    what, script, values, names, links = case
    problems = []
    s = Path(work) / ('case.%d.txt' % i)
    out = Path(work) / ('case.%d.xls' % i)
    s.write_text(script + '\n')
    r = oc.run(cli, 'edit', base, out, s)
    if r.rc != 0:
        return ['%s: rowvault edit %s' % (what, r.describe())]
    evaluated = poi.eval(out)
    gnumeric = fo.gnumeric_values(out, Path(work) / ('case.%d.gnumeric.xls' % i))
    lo = libreoffice_values(out, Path(work) / ('case.%d.lo' % i)) if REF in values.values() else {}
    for key, want in sorted(values.items()):
        expected = 'error:#REF!' if want == REF else 'number:%r' % want
        got = evaluated.get(key)
        if got is None:
            problems.append('%s: POI finds no formula at sheet %d %s' % (what, key[0], key[1]))
        elif want == REF:
            # POI takes a reference to a deleted sheet for one to the first sheet; LibreOffice stands in.
            if lo.get(key) != REF:
                problems.append('%s (LibreOffice): sheet %d %s = %s, expected #REF!' % (what, *key, lo.get(key)))
        elif not fo.same_result(got[1], expected):
            problems.append('%s (POI): sheet %d %s %s = %s, expected %s' % (what, *key, got[0], got[1], expected))
        if not fo.same_result(gnumeric.get(key, 'none'), expected):
            problems.append('%s (Gnumeric): sheet %d %s = %s, expected %s' % (what, *key, gnumeric.get(key),
                                                                               expected))
    got_names = {(n, scope, text) for n, scope, text in poi.names([out])[str(out)]}
    if got_names != names:
        problems.append('%s: POI reads the names %s, expected %s' % (what, sorted(got_names), sorted(names)))
    got_links, xlrd_names = xlrd_links_and_names(out)
    if xlrd_names != {(n, scope) for n, scope, _ in names}:
        problems.append('%s: xlrd reads the names %s' % (what, sorted(xlrd_names)))
    if got_links != links:
        problems.append('%s: links %s, expected %s' % (what, sorted(got_links, key=str), sorted(links, key=str)))
    return problems


def main():
    args = oc.parse_args(__doc__)
    if not fo.tools_or_fail():
        return 1
    work = Path(oc.fresh_dir(Path(args.work) / 'reshape_sheets'))
    poi = fo.Poi(work)
    base = make_base(args.cli, work)
    problems = check(args.cli, poi, base, work, 0, ('the workbook as made', '', BASE, NAMES, LINKS))
    for i, case in enumerate(CASES, 1):
        problems += check(args.cli, poi, base, work, i, case)
    print('%d changes of sheets checked' % len(CASES))
    return fo.verdict(problems)


if __name__ == '__main__':
    sys.exit(main())
