#!/usr/bin/python3
"""Sheet settings written by `rowvault edit` as LibreOffice reads them.

A workbook made with the edit commands for merged cells, page breaks, column
widths, row heights, frozen panes, zoom, autofilter and outline levels (and
1,100 merged ranges on a second sheet, more than one MERGEDCELLS record holds)
is converted to .xlsx by LibreOffice; the sheet XML it writes must hold the same
settings.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import oracle_common as oc  # noqa: E402

SCRIPT = """text A1 Name
text B1 Qty
merge A3:B4
merge B4:C5
merge E1:F1
hbreak 10
vbreak C
width B 12.5
height 2 20.25
freeze B3
zoom 150
autofilter A1:D1
outline-rows 5 8 2
outline-cols C E 1
sheet 2
text A2200 last
""" + "".join("merge A%d:B%d\n" % (2 * i + 1, 2 * i + 2) for i in range(1100))

# (LibreOffice's xlsx export leaves out merged ranges past the last cell of a
# sheet, hence the text in A2200.)
# What the xlsx sheets must contain, as regular expressions over their XML.
EXPECTED_SHEET1 = [
    r'<mergeCell ref="A3:C5"/>',
    r'<mergeCell ref="E1:F1"/>',
    r'<rowBreaks[^>]*>\s*<brk id="10"',
    r'<colBreaks[^>]*>\s*<brk id="3"',
    r'<col [^>]*max="2" min="2"[^>]*width="12.5"',
    r'<col [^>]*outlineLevel="1" max="5" min="3"',
    r'<row r="2"[^>]*ht="20.25"',
    r'<row r="5"[^>]*outlineLevel="2"',
    r'<row r="8"[^>]*outlineLevel="2"',
    r'<pane xSplit="1" ySplit="2" topLeftCell="B3"[^>]*state="frozen"',
    r'<sheetView [^>]*zoomScale="150"',
    r'<autoFilter ref="A1:D1"',
]


def main():
    args = oc.parse_args(__doc__)
    if not shutil.which('soffice'):
        print('SKIP LibreOffice: soffice is not installed')
        return 0
    work = Path(oc.fresh_dir(os.path.join(args.work, 'sheet_settings_libreoffice')))
    book = work / 'settings.xls'
    new = oc.run(args.cli, 'new', '--sheets', 2, book)
    script = work / 'script.txt'
    script.write_text(SCRIPT)
    r = oc.run(args.cli, 'edit', book, book, script)
    problems = []
    if new.rc != 0 or r.rc != 0:
        problems.append('edit: %s' % r.describe())
    else:
        with tempfile.TemporaryDirectory() as tmp:
            cmd = ['soffice', '-env:UserInstallation=file://%s/profile' % tmp, '--headless', '--norestore',
                   '--infilter=MS Excel 97', '--convert-to', 'xlsx', '--outdir', str(work), str(book)]
            p = subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True, timeout=180)
        xlsx = work / 'settings.xlsx'
        if p.returncode != 0 or not xlsx.exists():
            problems.append('LibreOffice did not convert: exit %d' % p.returncode)
        else:
            with zipfile.ZipFile(xlsx) as z:
                sheet1 = z.read('xl/worksheets/sheet1.xml').decode('utf-8')
                sheet2 = z.read('xl/worksheets/sheet2.xml').decode('utf-8')
            for pattern in EXPECTED_SHEET1:
                if not re.search(pattern, sheet1):
                    problems.append('sheet 1 lacks %s' % pattern)
            merged = re.findall(r'<mergeCell ref="A(\d+):B(\d+)"/>', sheet2)
            want = [(str(2 * i + 1), str(2 * i + 2)) for i in range(1100)]
            if sorted(merged, key=lambda m: int(m[0])) != want:
                problems.append('sheet 2 has %d of 1100 merged ranges' % len(merged))
    for p in problems:
        print('FAIL ' + p)
    print('%s: sheet settings in LibreOffice, %d problems' % ('FAIL' if problems else 'OK', len(problems)))
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
