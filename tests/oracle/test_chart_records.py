#!/usr/bin/python3
"""Charts survive `rowvault copy` and follow reshaping.

1. Every corpus file with a chart (chart sheets and charts embedded in sheet
   drawings) is copied; olefile reads both workbook streams, and every chart's
   records, BOF to EOF, must be the same bytes in the same order. Not compared:
   the font-basis records (0x1060), which the engine drops, and CODENAME, which
   it writes just before the EOF (and gives to every sheet of a workbook with
   macros).
2. LibreOffice exports a sample of originals and copies to PDF: the pages and
   their text (pdftotext) must be the same, and the chart's own text (a legend
   or axis title) must be on them.
3. Rows and columns are inserted before a chart's data and a sheet with a chart
   is copied (`rowvault edit`); LibreOffice's .xlsx export of the result must
   give the moved ranges in the chart XML (c:f).
Parts 2 and 3 are skipped when LibreOffice or pdftotext is missing.
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile
from pathlib import Path

import olefile

sys.path.insert(0, str(Path(__file__).resolve().parent))
import oracle_common as oc  # noqa: E402

BOF, EOF, FBI, CODENAME = 0x0809, 0x000A, 0x1060, 0x01BA

# File, the text of its chart in LibreOffice's PDF.
PDF_SAMPLE = [
    ('poi-SimpleChart.xls', 'Column B'),              # embedded, legend
    ('poi-44010-SingleChart.xls', 'Nombre de cycles'),  # chart sheet, axis title
    ('poi-WithTwoCharts.xls', None),                  # embedded on two sheets
]

# File, edit script, the ranges of its charts afterwards (in XML order).
RESHAPES = [
    ('poi-SimpleChart.xls', 'insert-rows 1 2\ninsert-cols B 1\n',
     ['Sheet1!$A$3:$A$27', 'Sheet1!$C$3:$C$27']),
    ('poi-44010-SingleChart.xls', 'delete-rows 12 5\ninsert-rows 1 3\n',
     ['auto_1!$C$4', 'auto_1!$C$5:$C$13', 'auto_1!$D$4', 'auto_1!$D$5:$D$13']),
    ('poi-WithTwoCharts.xls', 'insert-cols A 2\n',
     ['Sheet1!$C$1:$C$6', 'Sheet1!$D$1:$D$6', 'Sheet1!$F$1:$F$6', 'Sheet1!$G$1:$G$6']),
    # The copy's chart shows the copy's data.
    ('poi-SimpleChart.xls', 'copy-sheet 1 2\n',
     ['Sheet1!$A$1:$A$25', 'Sheet1!$B$1:$B$25', 'Sheet4!$A$1:$A$25', 'Sheet4!$B$1:$B$25']),
]


def workbook_stream(path):
    with olefile.OleFileIO(str(path)) as ole:
        name = 'Workbook' if ole.exists('Workbook') else 'Book'
        return ole.openstream(name).read()


def charts(stream):
    """The records of every chart substream, in stream order."""
    found, current, depth, pos = [], None, 0, 0
    while pos + 4 <= len(stream):
        rid, size = struct.unpack_from('<HH', stream, pos)
        body = stream[pos + 4:pos + 4 + size]
        pos += 4 + size
        if rid == BOF and current is None and len(body) >= 4 and struct.unpack_from('<H', body, 2)[0] == 0x20:
            current, depth = [], 0
        if current is None:
            continue
        if rid == BOF:
            depth += 1
        if rid not in (FBI, CODENAME):
            current.append((rid, body))
        if rid == EOF:
            depth -= 1
            if depth == 0:
                found.append(current)
                current = None
    return found


def check_records(args, work):
    failures, checked = 0, 0
    for f in oc.corpus_files(args.corpus):
        try:
            before = charts(workbook_stream(f))
        except Exception:  # not a compound document, encrypted, damaged: other tests cover them
            continue
        if not before:
            continue
        out = work / f.name
        r = oc.run(args.cli, 'copy', f, out)
        if r.rc != 0:
            # Refusals of damaged files are checked elsewhere; a chart file must copy.
            print('FAIL %s: copy %s' % (f.name, r.describe()))
            failures += 1
            continue
        after = charts(workbook_stream(out))
        checked += 1
        if after == before:
            continue
        failures += 1
        if len(after) != len(before):
            print('FAIL %s: %d charts before, %d after' % (f.name, len(before), len(after)))
            continue
        for i, (a, b) in enumerate(zip(before, after)):
            if a != b:
                at = next((j for j, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))
                print('FAIL %s: chart %d differs at record %d (%d records before, %d after)' % (
                    f.name, i, at, len(a), len(b)))
                break
    print('%s: chart records of %d files compared, %d differ' % ('FAIL' if failures else 'ok', checked, failures))
    if checked == 0:
        print('FAIL: no corpus file with charts in %s' % args.corpus)
        failures += 1
    return failures


def soffice_convert(soffice, target, outdir, files):
    # A profile of its own, or a concurrent LibreOffice would take the job over.
    profile = Path(tempfile.mkdtemp(prefix='lo-profile-'))
    cmd = [soffice, '-env:UserInstallation=' + profile.as_uri(), '--headless', '--norestore',
           '--infilter=MS Excel 97', '--convert-to', target, '--outdir', str(outdir)] + [str(p) for p in files]
    try:
        subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True, timeout=600, check=False)
    finally:
        shutil.rmtree(profile, ignore_errors=True)


def pdf_pages(pdf):
    text = subprocess.run(['pdftotext', '-layout', str(pdf), '-'], capture_output=True, check=True).stdout
    return text.decode('utf-8', 'replace').split('\f')


def check_pdf(args, work, soffice):
    failures = 0
    inputs = []
    for name, _ in PDF_SAMPLE:
        src = Path(args.corpus) / name
        if not src.exists():
            print('FAIL %s: not in the corpus' % name)
            failures += 1
            continue
        shutil.copyfile(src, work / ('orig-' + name))
        r = oc.run(args.cli, 'copy', src, work / ('copy-' + name))
        if r.rc != 0:
            print('FAIL %s: copy %s' % (name, r.describe()))
            failures += 1
            continue
        inputs += [work / ('orig-' + name), work / ('copy-' + name)]
    pdf = work / 'pdf'
    soffice_convert(soffice, 'pdf', pdf, inputs)
    for name, chart_text in PDF_SAMPLE:
        a, b = pdf / ('orig-' + Path(name).stem + '.pdf'), pdf / ('copy-' + Path(name).stem + '.pdf')
        if not a.exists() or not b.exists():
            print('FAIL %s: LibreOffice made no PDF of %s' % (name, 'the copy' if a.exists() else 'the original'))
            failures += 1
            continue
        before, after = pdf_pages(a), pdf_pages(b)
        if before != after:
            print('FAIL %s: the copy prints differently (%d pages before, %d after)' % (
                name, len(before), len(after)))
            failures += 1
        elif chart_text and not any(chart_text in p for p in after):
            print('FAIL %s: "%s" of the chart is not in the PDF' % (name, chart_text))
            failures += 1
        else:
            print('ok   %s: %d pages print alike' % (name, len(after)))
    return failures


def chart_ranges(xlsx):
    with zipfile.ZipFile(xlsx) as z:
        parts = sorted((n for n in z.namelist() if re.fullmatch(r'xl/charts/chart\d+\.xml', n)),
                       key=lambda n: int(re.search(r'\d+', n).group()))
        ranges = []
        for n in parts:
            # Series names given as text come as c:f too; only ranges count.
            ranges += [f for f in re.findall(r'<c:f>([^<]*)</c:f>', z.read(n).decode('utf-8')) if '!' in f]
    return ranges


def check_reshapes(args, work, soffice):
    failures = 0
    edited = []
    for i, (name, script, _) in enumerate(RESHAPES):
        out = work / ('reshaped%d.xls' % i)
        p = subprocess.run([args.cli, 'edit', str(Path(args.corpus) / name), str(out)], input=script.encode(),
                           capture_output=True, timeout=oc.TIMEOUT)
        if p.returncode != 0:
            print('FAIL %s: edit failed: %s' % (name, p.stderr.decode('utf-8', 'replace')[:300]))
            failures += 1
        edited.append(out)
    xlsx = work / 'xlsx'
    soffice_convert(soffice, 'xlsx', xlsx, [e for e in edited if e.exists()])
    for i, (name, script, expected) in enumerate(RESHAPES):
        x = xlsx / ('reshaped%d.xlsx' % i)
        if not x.exists():
            print('FAIL %s: LibreOffice made no .xlsx' % name)
            failures += 1
            continue
        got = chart_ranges(x)
        if sorted(got) != sorted(expected):
            print('FAIL %s after %r: chart ranges %s, expected %s' % (name, script, got, expected))
            failures += 1
        else:
            print('ok   %s after %r: %s' % (name, script.strip().replace('\n', '; '), ', '.join(got)))
    return failures


def main():
    args = oc.parse_args(__doc__)
    work = Path(oc.fresh_dir(os.path.join(args.work, 'chart_records'))).resolve()
    failures = check_records(args, work)
    soffice = shutil.which('soffice') or shutil.which('libreoffice')
    if soffice is None or shutil.which('pdftotext') is None:
        print('SKIP: LibreOffice or pdftotext is not installed; charts not rendered')
    else:
        failures += check_pdf(args, work, soffice)
        failures += check_reshapes(args, work, soffice)
    print('%s: %d failures' % ('FAIL' if failures else 'OK', failures))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
