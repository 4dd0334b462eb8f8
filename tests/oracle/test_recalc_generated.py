#!/usr/bin/python3
"""`rowvault recalc` against two independent evaluators, Apache POI's
HSSFFormulaEvaluator and Gnumeric (ssconvert --recalc), on a few hundred
generated formulas: operators over every kind of value, aggregates with their
rules for texts and booleans, criteria, logical, information and lookup
functions, 3-D references, names, errors and dates (array constants are left
out: the formula text reader does not write them). A result must agree with
at least one of the two; where it differs from one, the difference is counted
and shown (each program has known differences of its own: POI gives #VALUE!
for CHOOSE returning areas, Gnumeric computes in long double). KNOWN lists
formulas where both differ, with the reason."""
import collections
import itertools
import re
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import formula_oracles as fo  # noqa: E402
import oracle_common as oc  # noqa: E402

DATA = """number A1 1
number A2 2
number A3 3
text A4 4
number A5 5
set A6 TRUE
number A7 7
number A9 9
number A10 10
text B1 apple
text B2 Banana
text B3 cherry
text B4 date
text B5 a*b
text B6 elder
text B7 fig
text B8 grape
text B9 kiwi
text B10 lemon
"""
for r in range(1, 11):
    DATA += "number C%d %d\n" % (r, r * 10)
DATA += 'formula D1 =1/0\nformula D2 =NA()\ntext D3 x\nformula D4 =""\n'
DATA += "name Data =Sheet1!$A$1:$A$10\nname Tbl =Sheet1!$B$1:$C$10\n"

UNION = 'a union of references: POI cannot evaluate it, Gnumeric takes it for one value; Excel counts both areas'
KNOWN = {
    '=SUM((A1:A3,C1:C3))': UNION, '=SUM((A1:A3,C8:C10))': UNION, '=COUNT((A1:A3,C8:C10))': UNION,
    '=COUNTA((A1:A3,C8:C10))': UNION, '=AVERAGE((A1:A3,C8:C10))': UNION, '=MIN((A1:A3,C8:C10))': UNION,
    '=MAX((A1:A3,C8:C10))': UNION, '=PRODUCT((A1:A3,C8:C10))': UNION,
    '=COUNT(1,"2",TRUE)': 'Excel counts numbers typed as text and booleans typed directly; both oracles do not',
    '=SUBTOTAL(101,A1:A10)': 'POI does not implement 101-111, Gnumeric gives #NUM!; Excel 2003 has them',
    '=SUBTOTAL(109,A1:A10)': 'POI does not implement 101-111, Gnumeric gives #NUM!; Excel 2003 has them',
    '=N(A4)': 'POI has no N; Gnumeric reads the text "4" as 4 where Excel gives 0 for texts',
    '=N(A8)': 'POI has no N; Gnumeric gives #NUM! for an empty cell, Excel 0',
    '=N(Data)': 'POI has no N; Gnumeric refuses an area, Excel takes its first cell',
}


def formulas():
    vals = ['A1', 'A4', 'A6', 'A8', 'B2', 'D1', 'D4', '"3"', '"x"', 'TRUE', '2.5', '"2000-01-31"']
    ops = ['+', '-', '*', '/', '^', '&', '=', '<', '>=', '<>']
    out = []
    for a, op in itertools.product(vals, ops):
        out.append('=%s%s%s' % (a, op, 'A2' if op not in '&' else 'B1'))
    out += ['=0.1+0.2=0.3', '=-A2^2', '=A5%', '="abc"="ABC"', '=1<"a"', '="a"<FALSE', '=(1/3)*3=1',
            '=A1:A10*1', '=SUM((A1:A3,C1:C3))', '=10^400', '=0^0']
    ranges = ['A1:A10', 'Data', 'B1:B10', 'A1:C10', 'Sheet1:Sheet3!A1', '(A1:A3,C8:C10)', 'A:A']
    for fn in ['SUM', 'COUNT', 'COUNTA', 'AVERAGE', 'MIN', 'MAX', 'PRODUCT']:
        for rg in ranges:
            out.append('=%s(%s)' % (fn, rg))
        out.append('=%s(1,"2",TRUE)' % fn)
        out.append('=%s(A1:A10,D1)' % fn)
    out += ['=COUNTBLANK(A1:A10)', '=COUNTBLANK(D1:D4)', '=COUNTA(D1:D4)']
    for crit in ['">3"', '"<>"', '"="', '"a*"', '"?pple"', '3', '"3"', 'TRUE', '"<=c"', '"a~*b"', '"<>4"', '""']:
        out.append('=COUNTIF(A1:A10,%s)' % crit)
        out.append('=COUNTIF(B1:B10,%s)' % crit)
        out.append('=SUMIF(A1:A10,%s,C1:C10)' % crit)
    for n in list(range(1, 12)) + [101, 109]:
        out.append('=SUBTOTAL(%d,A1:A10)' % n)
    out += ['=IF(A1,"y","n")', '=IF(A8,"y","n")', '=IF(D1,1,2)', '=IF(B1,1,2)', '=IF(FALSE,1)', '=IF(TRUE,,1)',
            '=AND(A1:A3)', '=AND(A1,0)', '=OR(B1:B3)', '=OR(A8)', '=AND("TRUE",1)', '=NOT(A6)', '=NOT("x")',
            '=CHOOSE(2,"a","b","c")', '=CHOOSE(4,1,2,3)', '=CHOOSE(1.9,1,2)', '=SUM(CHOOSE(2,A1:A2,C1:C2))',
            '=TRUE()', '=FALSE()']
    for v in ['A1', 'A4', 'A6', 'A8', 'B1', 'D1', 'D2', 'D4', 'Data']:
        for fn in ['ISNUMBER', 'ISTEXT', 'ISNONTEXT', 'ISLOGICAL', 'ISBLANK', 'ISERROR', 'ISERR', 'ISNA', 'ISREF']:
            out.append('=%s(%s)' % (fn, v))
        out.append('=TYPE(%s)' % v)
        out.append('=N(%s)' % v)
        out.append('=T(%s)' % v)
    out += ['=ERROR.TYPE(D1)', '=ERROR.TYPE(D2)', '=ERROR.TYPE(1)', '=NA()']
    for key in ['30', '35', '"cherry"', '"CHERRY"', '"c*"', '5', '0', '"zzz"']:
        for t in ['0', '1', '-1']:
            out.append('=MATCH(%s,C1:C10,%s)' % (key, t))
            out.append('=MATCH(%s,B1:B10,%s)' % (key, t))
        out.append('=VLOOKUP(%s,B1:C10,2,FALSE)' % key)
        out.append('=VLOOKUP(%s,C1:C10,1,TRUE)' % key)
        out.append('=HLOOKUP(%s,A1:C10,3,FALSE)' % key)
        out.append('=LOOKUP(%s,C1:C10,B1:B10)' % key)
    out += ['=VLOOKUP("fig",Tbl,2,FALSE)', '=VLOOKUP("fig",Tbl,3,FALSE)', '=VLOOKUP("fig",Tbl,0,FALSE)',
            '=INDEX(A1:C10,3,2)', '=INDEX(A1:C10,11,1)', '=INDEX(C1:C10,4)',
            '=SUM(INDEX(A1:C10,0,3))', '=SUM(INDEX(A1:C10,2,0))', '=ROW(C5)', '=COLUMN(C5)', '=ROW()',
            '=ROWS(A1:C10)', '=COLUMNS(A1:C10)', '=AREAS((A1:A2,B3))',
            '=ADDRESS(3,4)', '=ADDRESS(3,4,4)', '=ADDRESS(3,4,2,FALSE)', '=ADDRESS(3,4,1,TRUE,"Sheet2")',
            '=SUM(OFFSET(A1,1,2,3,1))', '=OFFSET(A1,-1,0)', '=SUM(INDIRECT("C1:C3"))', '=INDIRECT("Sheet2!A1")',
            '=INDIRECT("R2C3",FALSE)', '=INDIRECT("x!!")',
            '=HYPERLINK("http://x","site")', '=SUM(Sheet2:Sheet3!A1)+Sheet3!A1', '=Sheet2!A1*2',
            '="2000-02-29"+0', '="1900-03-01"-"1900-02-28"', '=MAX(Sheet1:Sheet3!A1:A2)']
    return out


def main():
    args = oc.parse_args(__doc__)
    if not fo.tools_or_fail():
        return 1
    work = Path(oc.fresh_dir(args.work + '/recalc-generated'))
    book, out = work / 'in.xls', work / 'out.xls'
    r = oc.run(args.cli, 'new', '--sheets', '3', book)
    assert r.rc == 0, r.describe()
    script = DATA + 'sheet 2\nnumber A1 100\nnumber A2 200\nsheet 3\nnumber A1 1000\nsheet 1\n'
    cases = formulas()
    for i, f in enumerate(cases):
        script += 'formula %s%d %s\n' % (fo.column_letters(5 + i // 200), 1 + i % 200, f)
    (work / 'script.txt').write_text(script)
    r = oc.run(args.cli, 'edit', book, book, work / 'script.txt', '--no-recalc')
    assert r.rc == 0, r.describe()
    r = oc.run(args.cli, 'recalc', book, out)
    assert r.rc == 0, r.describe()
    # Formulas of functions other families have not built yet wait for them.
    missing = re.findall(r'function not built, its cells are #NAME\?: (\S+)', r.err.decode('utf-8', 'replace'))
    ours = fo.cells_listing(oc.run(args.cli, 'cells', out).out.decode('utf-8'))
    poi = fo.Poi(work).eval(book)
    gnumeric = fo.gnumeric_values(book, work / 'gnumeric.xls')
    problems, differs = [], collections.Counter()
    shown = collections.defaultdict(list)
    for i, f in enumerate(cases):
        key = (1, '%s%d' % (fo.column_letters(5 + i // 200), 1 + i % 200))
        got = ours.get(key, ('', '', ''))[2]
        p = poi.get(key, ('', 'missing'))[1]
        g = gnumeric.get(key, 'missing')
        # (SUBTOTAL calls STDEV, VAR ... of the statistical family.)
        if got == 'error:#NAME?' and (f.startswith('=SUBTOTAL(') or any(m + '(' in f for m in missing)):
            differs['waiting for a function'] += 1
            continue
        with_poi, with_gnumeric = fo.same_result(got, p), fo.same_result(got, g)
        if not with_poi:
            differs['POI'] += 1
            shown['POI'].append('%s: rowvault %s, POI %s' % (f, got, p))
        if not with_gnumeric:
            differs['Gnumeric'] += 1
            shown['Gnumeric'].append('%s: rowvault %s, Gnumeric %s' % (f, got, g))
        if not with_poi and not with_gnumeric and f not in KNOWN:
            problems.append('%s: rowvault %s, POI %s, Gnumeric %s' % (f, got, p, g))
    print('%d formulas; differences from one oracle: %s' % (len(cases), fo.counted(differs) or 'none'))
    for who, items in shown.items():
        for line in items[:40]:
            print('  [%s] %s' % (who, line))
    return fo.verdict(problems)


if __name__ == '__main__':
    sys.exit(main())
