#!/usr/bin/python3
"""Text, date and time, financial and database functions against two
independent evaluators.

A workbook of the calls in fn_families_cases.py (literal arguments, and
references to a small list, cash flows and texts) is written by Gnumeric from
its own file format, so that its cached results are Gnumeric's; Apache POI's
HSSFFormulaEvaluator evaluates the same file, and `rowvault recalc` computes
it afresh. Every result must equal POI's (where POI evaluates the function) and
Gnumeric's, apart from the documented differences of those programs below;
the counts of agreement are printed.
"""
import html
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import fn_families_cases as cases  # noqa: E402
import formula_oracles as fo  # noqa: E402
import oracle_common as oc  # noqa: E402

# Where Excel's rule (and this engine) differ from an oracle: formula -> {which: why}.
POI_GIVES_UP = ('#EVAL-ERROR', 'error:#NAME?')
DBCS = 'Gnumeric counts UTF-8 bytes; the *B functions count double-byte character set bytes'
LEAP = 'Gnumeric does not keep the 1900 system\'s 29 February (serial 60) and counts days before it one off'
DIFFERENCES = {}


def differs(which, why, *formulas):
    for f in formulas:
        DIFFERENCES.setdefault(f, {})[which] = why


differs('gnumeric', LEAP, 'DATE(1900,2,29)', 'YEAR(0)', 'MONTH(0)', 'DAY(0)', 'DAY(-1)', 'WEEKDAY(-1)')
differs('both', 'serial 60 is the 29 February 1900 of the 1900 system', 'DAY(60)', 'MONTH(60)')
differs('both', 'Excel counts serial 1 (1900-01-01) as a Sunday, as its 29 February 1900 shifts the days before it',
        'WEEKDAY(1)', 'WEEKDAY(0)', 'WEEKDAY(60)')
differs('poi', 'POI returns a day 0 of January 1900 as -1', 'DATE(1900,1,0)')
differs('poi', 'POI accepts years from 10000 and negative years give #VALUE! there; Excel gives #NUM!', 'DATE(10000,1,1)',
        'DATE(-1,1,1)', 'YEAR(2958466)')
differs('gnumeric', 'Gnumeric takes years below 1900 as they are; Excel adds 1900', 'DATE(1899,1,1)')
differs('poi', 'POI gives #VALUE! for a negative time; Excel #NUM!', 'TIME(0,-1,0)', 'TIME(0,0,-1)')
differs('gnumeric', 'Gnumeric refuses a negative part of a time whose total is positive', 'TIME(1,-30,0)')
differs('both', 'Excel takes no TIME argument above 32767 (#NUM!)', 'TIME(0,0,86400)', 'TIME(32768,0,0)')
differs('poi', 'POI reads no dates or times in texts', 'DAY("2020-03-04")', 'MONTH("15-Jan-2021")', 'MINUTE("12:45:30")',
        'SECOND("12:45:30 PM")', 'HOUR("3:00 PM")')
differs('gnumeric', 'Gnumeric reads a plain number or a time alone as a date; Excel gives #VALUE!', 'DATEVALUE("123")',
        'DATEVALUE("12:00")')
differs('gnumeric', 'Gnumeric reads 25:00 as a time of the next day', 'TIMEVALUE("25:00")')
differs('gnumeric', 'Gnumeric\'s DAYS360 does not make the last day of February the 30th in the US method',
        'DAYS360(43890,43921)', 'DAYS360(44196,43831)', 'DAYS360(43524,43555)', 'DAYS360(43524,43890)')
differs('gnumeric', 'Gnumeric gives #VALUE! for an unknown unit or return type; Excel #NUM!', 'DATEDIF(43831,44196,"x")',
        'WEEKNUM(43831,3)', 'XIRR({100,200},{39448,39508})')
differs('poi', 'POI shifts dates before the first day of the system', 'EDATE(1,-1)', 'EOMONTH(43845,-1500000)')
differs('gnumeric', 'Gnumeric counts workdays backwards as positive', 'NETWORKDAYS(43861,43831)')
differs('poi', 'POI counts a holiday given twice twice', 'NETWORKDAYS(43831,43861,{43836,43837,43835,43836})')
differs('poi', 'POI implements WEEKNUM with a Sunday start only and refuses a missing type',
        'WEEKNUM(43831)', 'WEEKNUM(43836)', 'WEEKNUM(44196)', 'WEEKNUM(44196,2)')
differs('gnumeric', 'Gnumeric shows 1E+20 with all its digits', 'LEN(1E+20)')
differs('poi', 'POI has no wildcards in SEARCH', 'SEARCH("l?o","hello")', 'SEARCH("h*o","hello")', 'SEARCH("*l","hello")',
        'SEARCH("e*l","hello",2)', 'SEARCH("~*","a*b")', 'SEARCH("~?","a?b")', 'SEARCH("?","hello",5)')
differs('poi', 'POI\'s TRIM trims only the ends', 'TRIM("  a   b  ")')
differs('both', 'Java and Gnumeric upper-case the sharp s as SS; Excel keeps it', 'UPPER("abc äöü ß")')
differs('poi', 'POI maps CHAR to Unicode, not windows-1252', 'CHAR(128)', 'CHAR(150)')
differs('both', 'Excel rounds the decimal digits it shows (2.675 to 2.68); both oracles round the binary value',
        'FIXED(2.675,2)')
differs('gnumeric', 'Gnumeric has no windows-1252 question mark for a character outside the code page', 'CODE("Ā")')
differs('gnumeric', DBCS, 'LENB("日本語")', 'LENB("aé")', 'LEFTB("日本語",3)', 'RIGHTB("日本語",4)', 'MIDB("日本語",3,2)',
        'MIDB("日本語",2,2)', 'FINDB("本","日本語")', 'SEARCHB("語","日本語")', 'REPLACEB("日本語",3,2,"x")')
differs('gnumeric', 'Gnumeric\'s ASC leaves the ideographic space', 'ASC("ＡＢＣ　１２３")')
differs('gnumeric', 'Gnumeric lets a text grow past 32,767 characters', 'LEN(REPT("abc",11000))', 'LEN(REPT("a",32768))')
differs('gnumeric', 'Gnumeric gives #DIV/0! for NPER without rate and payment; Excel #NUM!', 'NPER(0,0,1000)')
differs('poi', 'POI ends RATE and IRR at a false root near 0 or after a divergent step',
        'RATE(10,100,1000)', 'RATE(360,-1000,100000)')
differs('gnumeric', 'Gnumeric charges interest in the first period of payments at its start', 'IPMT(0.1,1,3,8000,0,1)')
differs('poi', 'POI refuses payments at the start of a period and periods outside the term', 'IPMT(0.1,1,3,8000,0,1)',
        'IPMT(0.1,2,3,8000,0,1)', 'IPMT(0.1,4,3,8000)', 'IPMT(0.1,0,3,8000)', 'PPMT(0.08,2,10,200000,0,1)')
differs('poi', 'POI gives #NUM! for NPV at -100 %; Excel #DIV/0!', 'NPV(-1,1,2)')
differs('poi', 'POI counts texts and booleans given to NPV directly; Excel passes over them', 'NPV(0.1,"5",TRUE)')
differs('gnumeric', 'Gnumeric gives #NUM! for a life of 0; Excel #DIV/0!', 'SLN(30000,7500,0)', 'ISPMT(0.1,1,0,8000)')
differs('gnumeric', 'Gnumeric accepts periods past the life and month 13', 'SYD(30000,7500,10,11)',
        'DB(1000000,100000,6,7)', 'DB(1000000,100000,6,8,7)', 'DB(1000000,100000,6,3,13)')
differs('gnumeric', 'Gnumeric refuses a cost of 0', 'DB(0,0,6,1)')
differs('gnumeric', 'Gnumeric accepts a date before the first', 'XNPV(0.09,{-10000,2750},{39448,39300})')
differs('gnumeric', 'Gnumeric takes basis 0 periods as 30/360 days without the February rules of YEARFRAC',
        'DISC(39479,39632,97.975,100)', 'RECEIVED(39482,39589,1000000,0.0575,0)')
differs('gnumeric', 'Gnumeric accepts a price of 0', 'DISC(39479,39632,0,100)')
differs('gnumeric', 'Gnumeric accrues as one year fraction, not per coupon period, and ignores calc_method',
        'ACCRINT(39508,39691,39569,0.1,1000,2,1)', 'ACCRINT(39000,39691,39569,0.1,1000,2,0,TRUE)',
        'ACCRINT(39000,39200,39800,0.05,1000,1,1,TRUE)', 'ACCRINT(39000,39200,39800,0.05,1000,1,1,FALSE)')
differs('gnumeric', 'Gnumeric counts PRICEMAT\'s days from settlement to maturity by another rule; this engine gives the '
        'value of Excel\'s documented example', 'PRICEMAT(39493,39734,39384,0.061,0.061,0)',
        'PRICEMAT(39493,39734,39384,0.061,0.061,1)')
differs('poi', 'POI refuses a field given by its number', 'DSUM(H1:K7,4,M1:O3)')
differs('gnumeric', 'Gnumeric takes the first of several records in DGET; Excel gives #NUM!', 'DGET(H1:K7,"Yield",M1:O3)')
differs('gnumeric', 'Gnumeric gives #NUM! for a field the list lacks; Excel #VALUE!', 'DSUM(H1:K7,"Weight",M1:O3)')
differs('poi', 'POI\'s TRIM trims only the ends', 'TRIM(W1)')
differs('poi', 'POI accepts years from 10000', 'DATE(W3,1,1)')
differs('poi', 'POI\'s CODE gives a text of the UTF-16 code, not the windows-1252 number', 'CODE("A")', 'CODE("abc")',
        'CODE("€")', 'CODE(1)', 'CODE("–")', 'CODE("Ā")')
differs('poi', 'POI gives CHAR(0) a NUL character; Excel #VALUE!', 'CHAR(0)')
differs('poi', 'POI reads no parentheses, dates or times in VALUE and gives 0 for an empty text', 'VALUE("(5)")',
        'VALUE("")', 'VALUE("2020-01-15")', 'VALUE("12:30")', 'VALUE("1/2/2020 6:00")')
differs('gnumeric', 'Gnumeric gives VALUE of a boolean the boolean; Excel #VALUE!', 'VALUE(TRUE)')
differs('poi', 'POI formats a text as a number and a boolean as 1; Excel shows the text itself',
        'TEXT("abc","0.00")', 'TEXT(TRUE,"0")')
differs('poi', 'POI takes more than 127 decimals', 'FIXED(1,128)')
differs('poi', 'POI\'s DOLLAR returns the number unformatted', 'DOLLAR(1234.567)', 'DOLLAR(-1234.567)',
        'DOLLAR(1234.567,0)', 'DOLLAR(1234.567,-2)', 'DOLLAR(0.125,2)')
differs('gnumeric', 'Gnumeric has no USDOLLAR and no DBCS', 'USDOLLAR(1234.567)', 'DBCS("ABC 123")')


def formulas():
    out = []
    for block in (cases.TEXT, cases.DATETIME, cases.FINANCIAL, cases.REFERENCES):
        out += [line.strip() for line in block.strip().split('\n') if line.strip()]
    return out


def address(a):
    col = ''.join(ch for ch in a if ch.isalpha())
    row = int(''.join(ch for ch in a if ch.isdigit()))
    c = 0
    for ch in col:
        c = c * 26 + ord(ch) - 64
    return row - 1, c - 1


def gnumeric_file(path, forms):
    cells = []
    for i, f in enumerate(forms):
        cells.append('<gnm:Cell Row="%d" Col="0">=%s</gnm:Cell>' % (i, html.escape(f, quote=False)))
    for a, v in cases.DATA:
        r, c = address(a)
        if isinstance(v, bool):
            cells.append('<gnm:Cell Row="%d" Col="%d" ValueType="20">%s</gnm:Cell>' % (r, c, 'TRUE' if v else 'FALSE'))
        elif isinstance(v, (int, float)):
            cells.append('<gnm:Cell Row="%d" Col="%d" ValueType="40">%r</gnm:Cell>' % (r, c, v))
        else:
            cells.append('<gnm:Cell Row="%d" Col="%d" ValueType="60">%s</gnm:Cell>' % (r, c, html.escape(v, quote=False)))
    Path(path).write_text(
        '<?xml version="1.0" encoding="UTF-8"?>\n<gnm:Workbook xmlns:gnm="http://www.gnumeric.org/v10.dtd">'
        '<gnm:SheetNameIndex><gnm:SheetName>Sheet1</gnm:SheetName></gnm:SheetNameIndex><gnm:Sheets><gnm:Sheet>'
        '<gnm:Name>Sheet1</gnm:Name><gnm:MaxCol>30</gnm:MaxCol><gnm:MaxRow>%d</gnm:MaxRow><gnm:Cells>\n%s\n'
        '</gnm:Cells></gnm:Sheet></gnm:Sheets></gnm:Workbook>\n' % (len(forms) + 10, '\n'.join(cells)), encoding='utf-8')


def cached_values(xls):
    import xlrd
    sheet = xlrd.open_workbook(str(xls)).sheet_by_index(0)
    out = {}
    for r in range(sheet.nrows):
        cell = sheet.cell(r, 0)
        if cell.ctype == xlrd.XL_CELL_NUMBER:
            out[r] = 'number:' + repr(float(cell.value))
        elif cell.ctype == xlrd.XL_CELL_TEXT:
            out[r] = 'text:' + cell.value
        elif cell.ctype == xlrd.XL_CELL_BOOLEAN:
            out[r] = 'boolean:' + ('TRUE' if cell.value else 'FALSE')
        elif cell.ctype == xlrd.XL_CELL_ERROR:
            out[r] = 'error:' + xlrd.error_text_from_code.get(cell.value, '?')
    return out


def main():
    args = oc.parse_args(__doc__)
    if not fo.tools_or_fail():
        return 1
    work = oc.fresh_dir(Path(args.work) / 'fn_families')
    forms = formulas()
    gnm, xls, out = work / 'calls.gnumeric', work / 'calls.xls', work / 'recalc.xls'
    gnumeric_file(gnm, forms)
    subprocess.run(['ssconvert', '-T', 'Gnumeric_Excel:excel_biff8', str(gnm), str(xls)], check=True,
                   capture_output=True, timeout=120, stdin=subprocess.DEVNULL)
    gnumeric = cached_values(xls)
    poi = {int(k[1][1:]) - 1: v[1] for k, v in fo.Poi(work).eval(str(xls)).items() if k[1].startswith('A')}
    r = oc.run(args.cli, 'recalc', str(xls), str(out))
    if r.rc != 0:
        print('FAIL: rowvault recalc: %s' % r.describe())
        return 1
    listing = oc.run(args.cli, 'cells', str(out))
    engine = {address(k[1])[0]: v[2] for k, v in fo.cells_listing(listing.out.decode('utf-8', 'replace')).items()
              if k[1].startswith('A') and v[0] == 'formula'}
    problems, counts = [], {'formulas': len(forms)}
    for i, f in enumerate(forms):
        got = engine.get(i, 'missing')
        for name, theirs in (('gnumeric', gnumeric.get(i, 'missing')), ('poi', poi.get(i, 'missing'))):
            if name == 'poi' and theirs.startswith(POI_GIVES_UP):
                counts['POI does not evaluate'] = counts.get('POI does not evaluate', 0) + 1
                continue
            if fo.same_result(got, theirs):
                counts['same as ' + name] = counts.get('same as ' + name, 0) + 1
                continue
            known = DIFFERENCES.get(f, {})
            if name in known or 'both' in known:
                counts['documented difference of ' + name] = counts.get('documented difference of ' + name, 0) + 1
                continue
            problems.append('=%s: rowvault %s, %s %s' % (f, got, name, theirs))
    print(fo.counted(counts))
    return fo.verdict(problems)


if __name__ == '__main__':
    sys.exit(main())
