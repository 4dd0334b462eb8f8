#!/usr/bin/python3
"""Text, date and time, financial and database functions against the results
Excel and other programs stored in the corpus.

For every formula of the BIFF8 corpus files that calls one of these functions
(and reads no volatile function, through the cells it refers to, nor another
workbook, nor a reference deleted since the result was stored), `rowvault
recalc` must give the result the file had stored, apart from the cells of KNOWN below. A formula
whose result depends on a function the engine does not build yet (the recalc
names it on standard error; its cells are #NAME?) is counted apart. The
*FunctionTestCaseData.xls files and FormulaEvalTestData.xls are among them, so
their expected columns are checked cell by cell. Counts are printed.
"""
import concurrent.futures
import re
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import formula_oracles as fo  # noqa: E402
import oracle_common as oc  # noqa: E402

FAMILIES = set('''
CONCATENATE LEFT RIGHT MID LEFTB RIGHTB MIDB LEN LENB FIND FINDB SEARCH SEARCHB REPLACE REPLACEB SUBSTITUTE REPT TRIM
CLEAN UPPER LOWER PROPER CHAR CODE EXACT VALUE TEXT FIXED DOLLAR USDOLLAR ASC DBCS DBSC
DATE TIME DAY MONTH YEAR HOUR MINUTE SECOND WEEKDAY DATEVALUE TIMEVALUE DAYS360 DATEDIF EDATE EOMONTH NETWORKDAYS
WORKDAY YEARFRAC WEEKNUM
PV FV NPER PMT RATE IPMT PPMT NPV IRR MIRR SLN SYD DDB VDB DB ISPMT XNPV XIRR EFFECT NOMINAL CUMIPMT CUMPRINC FVSCHEDULE
DOLLARDE DOLLARFR DISC INTRATE RECEIVED PRICEDISC YIELDDISC TBILLEQ TBILLPRICE TBILLYIELD ACCRINT ACCRINTM COUPDAYBS
COUPDAYS COUPDAYSNC COUPNCD COUPNUM COUPPCD PRICE YIELD PRICEMAT YIELDMAT DURATION MDURATION AMORDEGRC AMORLINC
DSUM DCOUNT DCOUNTA DAVERAGE DMIN DMAX DPRODUCT DSTDEV DSTDEVP DVAR DVARP DGET ISEVEN ISODD
'''.split())
VOLATILE = {'NOW', 'TODAY', 'RAND', 'RANDBETWEEN', 'OFFSET', 'INDIRECT', 'CELL', 'INFO'}

UK = 'the file was saved in a British setting: its currency is £ and $ is no currency there; the engine is English (US)'
KNOWN = {}
for cell in ('D436', 'E436', 'F436', 'G436', 'H436', 'J436', 'K436', 'L436', 'E1484'):
    KNOWN[('poi-FormulaEvalTestData.xls', 1, cell)] = UK
KNOWN[('poi-FormulaEvalTestData.xls', 1, 'I1524')] = \
    'WEEKNUM with return type -1 stored 1; Excel gives #NUM! for a type it does not know'
for cell in ('C3', 'D3', 'E3'):
    KNOWN[('poi-63819.xls', 1, cell)] = 'a date without its year is in the current year, which was 2020 when it was saved'
for cell in ('B46', 'B47', 'B48', 'B49'):
    KNOWN[('poi-DGet.xls', 2, cell)] = \
        'a computed criterion (a formula under a header the list lacks) needs the formula evaluated for each record'
KNOWN[('poi-missingFuncs44675.xls', 1, 'A5')] = \
    'saved by an Excel without a double-byte language, where DBCS (the table names it DBSC) leaves the text; ' \
    'the engine follows the double-byte rules, as for the *B functions'
KNOWN[('poi-44891.xls', 3, 'D8')] = \
    'saved by a Spanish Excel, whose year code is "aa": "yy" was shown as letters there'
for sheet, cells in ((1, ('B2', 'B3', 'B4', 'B5')), (2, ('B4', 'B5', 'B6', 'B7', 'B8'))):
    for cell in cells:
        KNOWN[('libxls-dates-leap-year-1900-xls.xls', sheet, cell)] = \
            'the number-format renderer shows serials before 1900-03-01 a day early (it has no 29 February 1900)'

FUNC = re.compile(r'([A-Z][A-Z0-9.]*)\(')


def functions(formula):
    return set(FUNC.findall(re.sub(r'"(?:[^"]|"")*"', '""', formula.upper())))


REF = re.compile(r"(?<![A-Za-z0-9_!'$.])\$?([A-Z]{1,2})\$?(\d+)(?::\$?([A-Z]{1,2})\$?(\d+))?(?![A-Za-z0-9_(!])")


def column(letters):
    c = 0
    for ch in letters:
        c = c * 26 + ord(ch) - 64
    return c


def volatile_cells(cells):
    """The formula cells that use a volatile function or read, through references
    on their own sheet, a cell that does: their results change with the clock."""
    reads = {}
    for (sheet, cell), v in cells.items():
        if not v or v[0] != 'formula':
            continue
        refs = set()
        for m in REF.finditer(re.sub(r'"(?:[^"]|"")*"', '""', v[1])):
            c1, r1 = column(m.group(1)), int(m.group(2))
            c2, r2 = (column(m.group(3)), int(m.group(4))) if m.group(3) else (c1, r1)
            if (c2 - c1 + 1) * (r2 - r1 + 1) > 5000:
                continue
            for c in range(c1, c2 + 1):
                for r in range(r1, r2 + 1):
                    refs.add((sheet, fo.column_letters(c - 1) + str(r)))
        reads[(sheet, cell)] = refs
    marked = {k for k in reads if functions(cells[k][1]) & VOLATILE}
    changed = True
    while changed:
        changed = False
        for k, refs in reads.items():
            if k not in marked and refs & marked:
                marked.add(k)
                changed = True
    return marked


def check(cli, work, path):
    """(counts, problems, known used) of one file."""
    counts, problems, used = {}, [], set()
    listed = oc.run(cli, 'cells', path)
    if listed.rc != 0:
        return counts, problems, used
    before = fo.cells_listing(listed.out.decode('utf-8', 'replace'))
    mine = {k: v for k, v in before.items() if v and v[0] == 'formula' and functions(v[1]) & FAMILIES
            and '[' not in v[1] and '#REF!' not in v[1]}
    if mine:
        clock = volatile_cells(before)
        mine = {k: v for k, v in mine.items() if k not in clock}
    if not mine:
        return counts, problems, used
    out = Path(work) / Path(path).name
    r = oc.run(cli, 'recalc', path, out)
    if r.rc != 0:
        problems.append('%s: rowvault recalc: %s' % (Path(path).name, r.describe()))
        return counts, problems, used
    unbuilt = 'not built' in r.err.decode('utf-8', 'replace')
    after = fo.cells_listing(oc.run(cli, 'cells', out).out.decode('utf-8', 'replace'))
    name = Path(path).name
    for (sheet, cell), v in mine.items():
        got = after.get((sheet, cell), ('', '', 'missing'))[2]
        if fo.same_result(v[2], got):
            counts['same result'] = counts.get('same result', 0) + 1
        elif (name, sheet, cell) in KNOWN:
            used.add((name, sheet, cell))
            counts['known difference'] = counts.get('known difference', 0) + 1
        elif unbuilt and got == 'error:#NAME?':
            counts['depends on a function not built'] = counts.get('depends on a function not built', 0) + 1
        else:
            problems.append('%s sheet %d %s %s: stored %s, recalc %s' % (name, sheet, cell, v[1], v[2], got))
    return counts, problems, used


def main():
    args = oc.parse_args(__doc__)
    work = oc.fresh_dir(Path(args.work) / 'fn_families_corpus')
    files = [str(Path(args.corpus) / f) for f in (l.split('\t')[0] for l in open(Path(args.corpus) / 'MANIFEST.tsv'))
             if (Path(args.corpus) / f).is_file()]
    manifest = {l.split('\t')[0]: l.rstrip('\n').split('\t')[-1] for l in open(Path(args.corpus) / 'MANIFEST.tsv')}
    files = [f for f in files if manifest.get(Path(f).name) == 'biff8']
    counts, problems, used = {}, [], set()
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        for c, p, u in pool.map(lambda f: check(args.cli, work, f), files):
            for k, n in c.items():
                counts[k] = counts.get(k, 0) + n
            problems += p
            used |= u
    print('%d files; formulas of these families: %s' % (len(files), fo.counted(counts)))
    for key in sorted(set(KNOWN) - used):
        print('  note: %s sheet %d %s is listed as a known difference but gives the stored result now' % key)
    return fo.verdict(problems)


if __name__ == '__main__':
    sys.exit(main())
