#!/usr/bin/python3
"""Drawings, notes and charts of real files as LibreOffice shows them.

Corpus workbooks that hold drawings (MSODRAWING), notes (NOTE) or chart
substreams are copied with `rowvault copy`; LibreOffice prints the original
and the copy to PDF, and the two prints must agree: the same pages, the same
text (cells, text boxes, chart titles and axis labels), the same embedded
images, and the first pages rasterised to the same pixels. Pictures, shapes
and charts that the copy lost, moved or damaged show up as a difference.
A sample of the corpus keeps the LibreOffice runs to about a minute.
"""
import concurrent.futures
import csv
import shutil
import struct
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import oracle_common as oc  # noqa: E402

try:
    import olefile
except ImportError as e:
    print('FAIL: %s (apt-get install python3-olefile)' % e)
    sys.exit(1)

PER_KIND = {'chart': 10, 'note': 8, 'drawing': 12}  # files sampled of each kind
MAX_BYTES = 1 << 20
RASTER_PAGES = 3


def drawing_kinds(path):
    """The kinds of drawing content of a BIFF8 file: chart, note, drawing."""
    try:
        with olefile.OleFileIO(str(path)) as ole:
            name = 'Workbook' if ole.exists('Workbook') else 'Book'
            data = ole.openstream(name).read()
    except Exception:
        return set()
    kinds, pos = set(), 0
    while pos + 4 <= len(data):
        rid, size = struct.unpack_from('<HH', data, pos)
        if rid == 0x00EC:
            kinds.add('drawing')
        elif rid == 0x001C:
            kinds.add('note')
        elif rid == 0x0809 and size >= 4 and pos + 8 <= len(data) and struct.unpack_from('<H', data, pos + 6)[0] == 0x20:
            kinds.add('chart')
        pos += 4 + size
    return kinds


def sample(corpus):
    """Files of each kind, spread over the corpus in name order; the richest
    kind of a file decides where it counts (chart, then note, then drawing)."""
    with open(Path(corpus) / 'MANIFEST.tsv', newline='', encoding='utf-8') as f:
        names = sorted(r['file'] for r in csv.DictReader(f, delimiter='\t') if r['kind'] == 'biff8')
    by_kind = {k: [] for k in PER_KIND}
    for name in names:
        path = Path(corpus) / name
        if not path.is_file() or path.stat().st_size > MAX_BYTES:
            continue
        kinds = drawing_kinds(path)
        for k in ('chart', 'note', 'drawing'):
            if k in kinds:
                by_kind[k].append(name)
                break
    chosen = []
    for k, files in by_kind.items():
        step = max(1, len(files) // PER_KIND[k])
        chosen += [(k, n) for n in files[::step][:PER_KIND[k]]]
    return chosen


def to_pdf(soffice, files, outdir, profile):
    """One LibreOffice run printing every file of files into outdir."""
    subprocess.run([soffice, '-env:UserInstallation=file://%s' % profile, '--headless', '--norestore',
                    '--infilter=MS Excel 97', '--convert-to', 'pdf', '--outdir', str(outdir)] + [str(f) for f in files],
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=900)


def output(*cmd):
    return subprocess.run(list(cmd), capture_output=True, timeout=120).stdout


def print_facts(pdf, raster_dir):
    """Pages, text, image list and rasters of the first pages of a PDF."""
    info = output('pdfinfo', str(pdf)).decode('utf-8', 'replace')
    pages = next((line.split()[-1] for line in info.splitlines() if line.startswith('Pages:')), '?')
    text = output('pdftotext', '-q', str(pdf), '-')
    images = [line.split()[3:] for line in output('pdfimages', '-list', str(pdf)).decode().splitlines()[2:]]
    raster_dir.mkdir(parents=True, exist_ok=True)
    subprocess.run(['pdftoppm', '-q', '-r', '30', '-gray', '-l', str(RASTER_PAGES), str(pdf), str(raster_dir / 'p')],
                   timeout=300)
    rasters = [p.read_bytes() for p in sorted(raster_dir.glob('p*.pgm'))]
    return pages, text, images, rasters


def main():
    args = oc.parse_args(__doc__)
    soffice = shutil.which('soffice') or shutil.which('libreoffice')
    tools = [shutil.which(t) for t in ('pdfinfo', 'pdftotext', 'pdfimages', 'pdftoppm')]
    if soffice is None or None in tools:
        print('FAIL: LibreOffice or poppler-utils is missing (apt-get install libreoffice-calc poppler-utils)')
        return 1
    work = Path(oc.fresh_dir(args.work + '/drawing-libreoffice'))
    chosen = sample(args.corpus)
    if len(chosen) < 10:
        print('FAIL: only %d corpus files with drawings found' % len(chosen))
        return 1
    originals, copies = work / 'original', work / 'copy'
    originals.mkdir()
    copies.mkdir()
    problems, compared, refused = [], [], []
    for kind, name in chosen:
        r = oc.run(args.cli, 'copy', Path(args.corpus) / name, copies / name)
        if r.rc == 0:
            # The same file name on both sides: headers and footers may print it.
            shutil.copy(Path(args.corpus) / name, originals / name)
            compared.append((kind, name))
        elif r.rc == 1 and not r.crashed:
            refused.append('%s (%s)' % (name, r.err.decode('utf-8', 'replace').strip()))
        else:
            problems.append('%s: rowvault copy %s' % (name, r.describe()))
    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        runs = [pool.submit(to_pdf, soffice, [d / n for _, n in compared], work / ('pdf-' + d.name),
                            work / ('profile-' + d.name)) for d in (originals, copies)]
        for f in runs:
            f.result()
    counts = {}
    for kind, name in compared:
        stem = Path(name).stem
        a_pdf, b_pdf = work / 'pdf-original' / (stem + '.pdf'), work / 'pdf-copy' / (stem + '.pdf')
        if not a_pdf.exists():
            continue  # LibreOffice cannot print the original: no oracle
        if not b_pdf.exists():
            problems.append('%s: LibreOffice printed the original but not the copy' % name)
            continue
        a = print_facts(a_pdf, work / 'raster-original' / stem)
        b = print_facts(b_pdf, work / 'raster-copy' / stem)
        for what, i in (('pages', 0), ('text', 1), ('images', 2), ('rasters of the first pages', 3)):
            if a[i] != b[i]:
                detail = '%s vs %s' % (a[i], b[i]) if i in (0, 2) else ''
                problems.append('%s (%s): the copy prints other %s %s' % (name, kind, what, detail))
                break
        else:
            counts[kind] = counts.get(kind, 0) + 1
    for r in refused:
        print('refused: ' + r)
    for p in problems:
        print('FAIL ' + p)
    summary = ', '.join('%d with %ss' % (n, k) for k, n in sorted(counts.items()))
    if not problems:
        print('OK: %s print the same in LibreOffice before and after the copy' % summary)
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
