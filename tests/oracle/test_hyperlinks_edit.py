#!/usr/bin/python3
"""Hyperlinks written by `rowvault edit link` and removed by `unlink`, read by
three independent readers: xlrd, Apache POI HSSF and LibreOffice (converting
to xlsx). Every kind the command writes: a URL, a mail address, a file with
parent-folder steps, an absolute file with characters beyond ASCII, a UNC path,
a place in this workbook, a place in another workbook; with and without a
description. Then rows and columns are inserted, deleted and copied, and the
links (read by xlrd) must move, shrink, go or be copied as the cells do.
"""
import re
import subprocess
import sys
import zipfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import formula_oracles as fo  # noqa: E402
import oracle_common as oc  # noqa: E402

SCRIPT = r'''text A1 url
link A1 http://example.com/a
text B2 url with description
link B2:C3 https://example.com/b Example site
text A4 mail
link A4 mailto:someone@example.com Mail
text A5 file
link A5 ..\data\book.xls
text A6 file with description
link A6 "C:\docs\résumé.xls" Résumé
text A7 unc
link A7 \\server\share\f.xls UNC file
text A8 place
link A8 #Sheet2!B3 Second sheet
text A9 place
link A9 #'Sheet2'!A1
text A10 file place
link A10 book2.xls#Sheet1!A1 other book
link A11 http://gone.example/
unlink 10
'''
# xlrd: first row, last row, first column, last column (from 0), kind, URL or
# path, description, place in the target.
XLRD = [
    (0, 0, 0, 0, 'url', 'http://example.com/a', None, None),
    (1, 2, 1, 2, 'url', 'https://example.com/b', 'Example site', None),
    (3, 3, 0, 0, 'url', 'mailto:someone@example.com', 'Mail', None),
    # xlrd gives a file's 8-bit path as bytes.
    (4, 4, 0, 0, 'local file', b'..\\data\\book.xls', None, None),
    (5, 5, 0, 0, 'local file', 'C:\\docs\\résumé.xls'.encode('latin-1'), 'Résumé', None),
    (6, 6, 0, 0, 'unc', '\\\\server\\share\\f.xls', 'UNC file', None),
    (7, 7, 0, 0, 'workbook', None, 'Second sheet', 'Sheet2!B3'),
    (8, 8, 0, 0, 'workbook', None, None, "'Sheet2'!A1"),
    (9, 9, 0, 0, 'local file', b'book2.xls', 'other book', 'Sheet1!A1'),
]
# POI: first row, first column, last row, last column, type, address, label, text mark.
POI = [
    'link\t0\t0\t0\t0\tURL\thttp://example.com/a\tnull\tnull',
    'link\t1\t1\t2\t2\tURL\thttps://example.com/b\tExample site\tnull',
    'link\t3\t0\t3\t0\tEMAIL\tmailto:someone@example.com\tMail\tnull',
    'link\t4\t0\t4\t0\tFILE\tdata\\book.xls\tnull\tnull',  # POI leaves out the parent steps
    'link\t5\t0\t5\t0\tURL\tC:\\docs\\résumé.xls\tRésumé\tnull',  # and takes absolute paths for URLs
    'link\t6\t0\t6\t0\tURL\t\\\\server\\share\\f.xls\tUNC file\tnull',
    'link\t7\t0\t7\t0\tDOCUMENT\tSheet2!B3\tSecond sheet\tSheet2!B3',
    "link\t8\t0\t8\t0\tDOCUMENT\t'Sheet2'!A1\tnull\t'Sheet2'!A1",
    'link\t9\t0\t9\t0\tFILE\tbook2.xls\tother book\tSheet1!A1',
]
# LibreOffice's xlsx: cell, target, place (it keeps the links of cells with
# values, the first cell of a range).
LIBREOFFICE = [
    ('A1', 'http://example.com/a', ''), ('B2', 'https://example.com/b', ''),
    ('A4', 'mailto:someone@example.com', ''), ('A5', '../data%5Cbook.xls', ''),
    ('A6', 'C:/docs/résumé.xls', ''),
    ('A7', 'file://server/share/f.xls', ''), ('A8', '', 'Sheet2!B3'), ('A9', '', 'Sheet2!A1'),
    ('A10', 'book2.xls', 'Sheet1!A1'),
]


def shifted(links, rows_at=None, rows=0, cols_at=None, cols=0):
    """Links after rows (columns) inserted (positive) or deleted (negative) at
    rows_at (cols_at), from 0: links inside deleted space go, links across it
    shrink, later ones move."""
    out = []
    for link in links:
        r1, r2, c1, c2 = link[:4]
        for at, n, lo, hi in ((rows_at, rows, 0, 1), (cols_at, cols, 2, 3)):
            if not n:
                continue
            a, b = (r1, r2) if lo == 0 else (c1, c2)
            if n > 0:
                a, b = a + n if a >= at else a, b + n if b >= at else b
            else:
                end = at - n
                a = a + n if a >= end else (at if a >= at else a)
                b = b + n if b >= end else (at - 1 if b >= at else b)
            if lo == 0:
                r1, r2 = a, b
            else:
                c1, c2 = a, b
        if r2 >= r1 and c2 >= c1:
            out.append((r1, r2, c1, c2) + link[4:])
    return out


# (script, expected xlrd links)
MOVES = [
    ('insert-rows 1 2', shifted(XLRD, rows_at=0, rows=2)),
    ('delete-rows 2 1', shifted(XLRD, rows_at=1, rows=-1)),      # B2:C3 shrinks to B2:C2
    ('delete-rows 4 1', shifted(XLRD, rows_at=3, rows=-1)),      # A4's link goes, A5's moves up
    ('insert-cols A 3', shifted(XLRD, cols_at=0, cols=3)),
    ('delete-cols B 2', shifted(XLRD, cols_at=1, cols=-2)),      # B2:C3 lay inside
    ('copy-rows 2 3 12 2', XLRD + [(11, 12, 1, 2) + XLRD[1][4:], (13, 14, 1, 2) + XLRD[1][4:]]),
    # The source lies after the place: it moves first, then its link is copied.
    ('copy-cols B C A 1', shifted(XLRD, cols_at=0, cols=2) + [(1, 2, 0, 1) + XLRD[1][4:]]),
]


def xlrd_links(path):
    import xlrd
    sheet = xlrd.open_workbook(str(path)).sheet_by_index(0)
    return sorted((h.frowx, h.lrowx, h.fcolx, h.lcolx, h.type, h.url_or_path, h.desc, h.textmark)
                  for h in sheet.hyperlink_list)


def poi_links(work, path):
    classes = Path(work) / 'poi-structures'
    classes.mkdir(exist_ok=True)
    subprocess.run(['javac', '-nowarn', '-d', str(classes), '-cp', fo.POI_CLASSPATH,
                    str(Path(__file__).resolve().parent / 'PoiSheetStructures.java')], check=True)
    p = subprocess.run(['java', '-cp', '%s:%s' % (classes, fo.POI_CLASSPATH), 'PoiSheetStructures', str(path)],
                       capture_output=True, check=True, timeout=300)
    lines = p.stdout.decode('utf-8').split('\n')
    return sorted(line for line in lines[1:lines.index('sheet\t1')] if line.startswith('link\t'))


def libreoffice_links(work, path):
    subprocess.run(['soffice', '-env:UserInstallation=file://%s' % (Path(work) / 'lo-profile'), '--headless',
                    '--norestore', '--infilter=MS Excel 97', '--convert-to', 'xlsx', '--outdir', str(work),
                    str(path)], check=True, capture_output=True, timeout=300, stdin=subprocess.DEVNULL)
    z = zipfile.ZipFile(Path(work) / (path.stem + '.xlsx'))
    x = z.read('xl/worksheets/sheet1.xml').decode()
    rels = z.read('xl/worksheets/_rels/sheet1.xml.rels').decode()
    targets = {re.search(r'Id="([^"]*)"', r).group(1): re.search(r'Target="([^"]*)"', r).group(1)
               for r in re.findall(r'<Relationship [^>]*>', rels)}
    out = []
    for h in re.findall(r'<hyperlink [^>]*>', x):
        rid, loc = re.search(r'r:id="([^"]+)"', h), re.search(r'location="([^"]+)"', h)
        target = targets[rid.group(1)] if rid else ''
        # A drive path is made relative to the xlsx file's folder.
        target = re.sub(r'^(\.\./)+(?=[A-Za-z]:/)', '', target)
        out.append((re.search(r'ref="([^"]+)"', h).group(1), target, loc.group(1) if loc else ''))
    return sorted(out)


def main():
    args = oc.parse_args(__doc__)
    if not fo.tools_or_fail():
        return 1
    work = Path(oc.fresh_dir(Path(args.work) / 'hyperlinks_edit'))
    problems = []
    two = work / 'two.xls'
    book = work / 'links.xls'
    (work / 'links.txt').write_text(SCRIPT, encoding='utf-8')
    oc.run(args.cli, 'new', '--sheets', '2', two)
    r = oc.run(args.cli, 'edit', two, book, work / 'links.txt')
    if r.rc != 0:
        return fo.verdict(['rowvault edit: %s' % r.describe()])
    for who, got, want in (('xlrd', xlrd_links(book), sorted(XLRD)), ('POI', poi_links(work, book), sorted(POI)),
                           ('LibreOffice', libreoffice_links(work, book), sorted(LIBREOFFICE))):
        if got != want:
            problems.append('%s reads\n    %s\n  expected\n    %s' % (who, '\n    '.join(map(repr, got)),
                                                                    '\n    '.join(map(repr, want))))
    for i, (line, want) in enumerate(MOVES):
        s, out = work / ('move.%d.txt' % i), work / ('move.%d.xls' % i)
        s.write_text(line + '\n')
        r = oc.run(args.cli, 'edit', book, out, s)
        if r.rc != 0:
            problems.append('%s: rowvault edit %s' % (line, r.describe()))
            continue
        got = xlrd_links(out)
        if got != sorted(want):
            problems.append('%s: xlrd reads\n    %s\n  expected\n    %s' % (
                line, '\n    '.join(map(repr, got)), '\n    '.join(map(repr, sorted(want)))))
    print('%d kinds of links read by three readers; %d moves' % (len(XLRD), len(MOVES)))
    return fo.verdict(problems)


if __name__ == '__main__':
    sys.exit(main())
