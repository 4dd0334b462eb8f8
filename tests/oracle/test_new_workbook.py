#!/usr/bin/python3
"""New workbooks (`rowvault new`) against independent readers.

A new one-sheet workbook is exactly 14,336 bytes; python3-olefile finds its three
streams, python3-xlrd reads one empty sheet "Sheet1" with Arial 10 as the default
font, and with --sheets 3 the sheets "Sheet1", "Sheet2", "Sheet3". LibreOffice and
Gnumeric (ssconvert) open both, when they are installed.
"""
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import oracle_common as oc  # noqa: E402

try:
    import olefile
    import xlrd
except ImportError as e:
    print('FAIL: %s (apt-get install python3-olefile python3-xlrd)' % e)
    sys.exit(1)


def converts(cmd, out_dir):
    try:
        p = subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True, timeout=180)
    except subprocess.TimeoutExpired:
        return 'timed out'
    if p.returncode != 0:
        return 'exit %d: %s' % (p.returncode, p.stderr.decode('utf-8', 'replace')[:200])
    if not any(Path(out_dir).iterdir()):
        return 'no output'
    return None


def main():
    args = oc.parse_args(__doc__)
    work = Path(oc.fresh_dir(os.path.join(args.work, 'new_workbook')))
    problems = []
    for sheets in (1, 3):
        out = work / ('new%d.xls' % sheets)
        r = oc.run(args.cli, 'new', '--sheets', sheets, out)
        if r.rc != 0:
            problems.append('new --sheets %d: %s' % (sheets, r.describe()))
            continue
        size = out.stat().st_size
        if sheets == 1 and size != 14336:
            problems.append('a new one-sheet workbook has %d bytes, not 14336' % size)
        ole = olefile.OleFileIO(str(out))
        names = sorted('/'.join(p) for p in ole.listdir())
        if names != ['\x05DocumentSummaryInformation', '\x05SummaryInformation', 'Workbook']:
            problems.append('streams: %r' % names)
        ole.close()
        with open(os.devnull, 'w') as devnull:
            book = xlrd.open_workbook(str(out), formatting_info=True, logfile=devnull)
        want = ['Sheet%d' % (i + 1) for i in range(sheets)]
        if book.sheet_names() != want:
            problems.append('sheets %r, expected %r' % (book.sheet_names(), want))
        if any(s.nrows for s in book.sheets()):
            problems.append('a new workbook has cells')
        font = book.font_list[book.xf_list[15].font_index]
        if (font.name, font.height) != ('Arial', 200):
            problems.append('XF 15 font %r %d' % (font.name, font.height))
        if shutil.which('soffice'):
            with tempfile.TemporaryDirectory() as tmp:
                os.makedirs(tmp + '/out')
                err = converts(['soffice', '-env:UserInstallation=file://%s/profile' % tmp, '--headless',
                                '--norestore', '--convert-to', 'csv', '--outdir', tmp + '/out', str(out)],
                               tmp + '/out')
                if err:
                    problems.append('LibreOffice: %s' % err)
        else:
            print('SKIP LibreOffice: soffice is not installed')
        if shutil.which('ssconvert'):
            with tempfile.TemporaryDirectory() as tmp:
                err = converts(['ssconvert', str(out), tmp + '/out.csv'], tmp)
                if err:
                    problems.append('Gnumeric: %s' % err)
        else:
            print('SKIP Gnumeric: ssconvert is not installed')
    for p in problems:
        print('FAIL ' + p)
    print('%s: new workbooks, %d problems' % ('FAIL' if problems else 'OK', len(problems)))
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
