#!/usr/bin/python3
"""Excel 2.x-95 corpus files (BIFF3-BIFF7: single-stream files and "Book"
streams), an Excel 2.1 worksheet built here, and Excel 95 workbooks that Gnumeric writes from corpus files with
formulas, 3-D references and names, against xlrd, POI, LibreOffice and Gnumeric.

For every such file that xlrd reads: `rowvault cells` lists the values xlrd
reads; the copy `rowvault copy` saves (BIFF8) gives xlrd the same values and,
per cell, the same number format and font (name, height, bold, italic) as the
original; POI reads the copy with the same values; LibreOffice turns original
and copy into the same CSV; Gnumeric, recalculating the copy, gets the
cached result of every formula cell of the original; and `rowvault names`
lists the names xlrd reads, with the same formulas. Gnumeric marks its Excel 95
files as UTF-16 (code page 1200), which byte strings cannot be; xlrd reads them
as Windows-1252, as rowvault does.
"""
import csv
import os
import struct
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import formula_oracles as fo  # noqa: E402
import oracle_common as oc  # noqa: E402
from test_cells_listing import same, xlrd_value  # noqa: E402

try:
    import olefile
    import xlrd
except ImportError as e:
    print('FAIL: %s (apt-get install python3-olefile python3-xlrd)' % e)
    sys.exit(1)

OLD_BOFS = (0x0009, 0x0209, 0x0409)


def older_workbook(path):
    """The older workbook's records, or None for a BIFF8 file."""
    data = path.read_bytes()
    if not data.startswith(b'\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1'):
        return data if len(data) >= 4 and struct.unpack_from('<H', data)[0] in OLD_BOFS else None
    try:
        ole = olefile.OleFileIO(str(path))
        if ole.exists('Workbook'):
            head = ole.openstream('Workbook').read(8)
            return None if len(head) < 6 or struct.unpack_from('<H', head, 4)[0] >= 0x600 else head
        name = next((e for e in ole.listdir() if len(e) == 1 and e[0].lower() == 'book'), None)
        if name is None:
            return None
        stream = ole.openstream(name).read()
        return stream if len(stream) >= 6 and struct.unpack_from('<H', stream, 4)[0] < 0x600 else None
    except Exception:
        return None


ENCODING = {}  # file -> the encoding xlrd is to read its byte strings in


def quiet_book(path, formatting=False):
    with open(os.devnull, 'w') as devnull:
        return xlrd.open_workbook(str(path), logfile=devnull, formatting_info=formatting,
                                  encoding_override=ENCODING.get(str(path)))


# Corpus workbooks with formulas over several sheets and names, written again
# as Excel 95 by Gnumeric.
AS_EXCEL95 = ['poi-3dFormulas.xls', 'poi-mortgage-calculation.xls', 'poi-SimpleWithPrintArea.xls',
              'poi-27852.xls', 'poi-44297.xls']


def excel95_copies(corpus, work):
    out = []
    for name in AS_EXCEL95:
        src = Path(corpus) / name
        if not src.exists():
            continue
        dst = work / ('excel95-' + name)
        p = subprocess.run(['ssconvert', '-T', 'Gnumeric_Excel:excel_biff7', str(src), str(dst)],
                           capture_output=True, timeout=300, stdin=subprocess.DEVNULL)
        if p.returncode == 0 and dst.exists():
            ENCODING[str(dst)] = 'cp1252'
            out.append(dst)
    return out


def biff2_sample(work):
    """An Excel 2.1 worksheet (no corpus file is one): numbers, integers, text,
    booleans, errors, formulas with their results, two fonts and formats in the
    cells' own attribute bytes."""
    path = work / 'biff2-sample.xls'

    def rec(i, body):
        return struct.pack('<HH', i, len(body)) + body

    def bstr(s):
        b = s.encode('cp1252')
        return bytes([len(b)]) + b

    def attr(fmt, font=0, align=0):
        return bytes([0, (font << 6) | fmt, align])

    def cell(i, r, c, a, rest):
        return rec(i, struct.pack('<HH', r, c) + a + rest)

    out = rec(0x0009, struct.pack('<HH', 2, 0x10))
    out += rec(0x0042, struct.pack('<H', 1252))
    out += rec(0x0031, struct.pack('<HH', 200, 0) + bstr('Arial'))
    out += rec(0x0031, struct.pack('<HH', 240, 1) + bstr('Arial'))
    for f in ['General', '0', '0.00', '#,##0', 'd/m/yy']:
        out += rec(0x001E, bstr(f))
    out += rec(0x0000, struct.pack('<HHHH', 0, 6, 0, 3))
    out += rec(0x0024, bytes([0, 0]) + struct.pack('<H', 4000))
    out += cell(0x0004, 0, 0, attr(0, 1), bstr('caf\xe9 title'))
    out += cell(0x0003, 1, 0, attr(2), struct.pack('<d', 3.14159))
    out += cell(0x0002, 1, 1, attr(1), struct.pack('<H', 42))
    out += cell(0x0003, 2, 0, attr(4), struct.pack('<d', 36526.0))
    out += cell(0x0005, 2, 1, attr(0), bytes([1, 0]))
    out += cell(0x0005, 2, 2, attr(0), bytes([7, 1]))
    out += cell(0x0006, 3, 0, attr(3), struct.pack('<d', 1234.5) + bytes([0, 3, 0x44, 0x01, 0xC0]))
    out += cell(0x0006, 4, 0, attr(0), bytes([0, 0, 0, 0, 0, 0, 0xFF, 0xFF]) + bytes([0, 1, 0x1C]))
    out += rec(0x0007, bstr('text result'))
    out += cell(0x0001, 5, 2, attr(0, 0, 2), b'')
    out += rec(0x000A, b'')
    path.write_bytes(out)
    return path


def plain(text):
    return ''.join(ch for ch in text if ch not in '\'"=')


def names_problems(cli, path, book):
    r = oc.run(cli, 'names', path)
    if r.rc != 0:
        return ['%s: rowvault names %s' % (path.name, r.describe())]
    listed = set()
    for line in fo.lines(r.out.decode('utf-8')):
        f = line.split('\t')
        listed.add((f[0], int(f[1]), plain(fo.unescape(f[2]))))
    problems = []
    for n in book.name_obj_list:
        text = getattr(n.result, 'text', None) if n.result is not None else None
        if text is None:
            continue
        key = (n.name, n.scope + 1 if n.scope >= 0 else 0, plain(text))
        if key not in listed:
            problems.append('%s: xlrd reads the name %r, not listed as such' % (path.name, key))
    return problems


def cell_style(book, cell):
    xf = book.xf_list[cell.xf_index] if cell.xf_index is not None and cell.xf_index < len(book.xf_list) else None
    if xf is None:
        return None
    fmt = book.format_map.get(xf.format_key)
    font = book.font_list[xf.font_index] if xf.font_index < len(book.font_list) else None
    return (fmt.format_str if fmt else None,
            (font.name, font.height, font.bold, font.italic) if font else None)


def values(book):
    out = {}
    for s in range(book.nsheets):
        sheet = book.sheet_by_index(s)
        for r in range(sheet.nrows):
            for c in range(sheet.ncols):
                v = xlrd_value(book, sheet.cell(r, c))
                if v is not None:
                    out[(s + 1, fo.column_letters(c) + str(r + 1))] = v
    return out


def libreoffice_csv(path, outdir):
    outdir.mkdir(parents=True, exist_ok=True)
    profile = 'file://' + str(outdir / 'lo-profile')
    subprocess.run(['soffice', '-env:UserInstallation=' + profile, '--headless', '--norestore',
                    '--convert-to', 'csv', '--outdir', str(outdir), str(path)],
                   capture_output=True, timeout=300, stdin=subprocess.DEVNULL)
    out = outdir / (path.stem + '.csv')
    return out.read_text(encoding='utf-8', errors='replace') if out.exists() else None


def formula_cells(records):
    """(sheet from 1, row, col) of every FORMULA record of an older stream; the
    sheets in the order of their substreams, after the globals of a workbook."""
    cells, pos, bofs = set(), 0, 0
    single = len(records) >= 2 and struct.unpack_from('<H', records)[0] in OLD_BOFS
    while pos + 4 <= len(records):
        rid, size = struct.unpack_from('<HH', records, pos)
        if rid in (0x0809,) + OLD_BOFS:
            bofs += 1
        if rid in (0x0006, 0x0206, 0x0406) and size >= 4:
            row, col = struct.unpack_from('<HH', records, pos + 4)
            cells.add((1 if single else bofs - 1, row, col))
        pos += 4 + size
    return cells


def check(cli, path, work, poi):
    problems = []
    try:
        book = quiet_book(path)
        styled = quiet_book(path, formatting=True)
    except Exception:
        return 0, []
    want = values(book)
    problems += names_problems(cli, path, book)
    r = oc.run(cli, 'cells', path)
    if r.rc != 0:
        return 0, ['%s: rowvault cells %s' % (path.name, r.describe())]
    listed = fo.cells_listing(r.out.decode('utf-8'))
    for key, v in want.items():
        fields = listed.get(key)
        if fields is None:
            problems.append('%s %s: xlrd reads %r, not listed' % (path.name, key, v))
            continue
        if fields[0] == 'formula':
            kind, _, value = fields[2].partition(':') if len(fields) > 2 else ('', '', '')
        else:
            kind, value = fields[0], fields[1]
        if not same(v[0], v[1], kind, value):
            problems.append('%s %s: xlrd reads %r, listed %r' % (path.name, key, v, fields))

    copy = work / ('copy-' + path.name)
    r = oc.run(cli, 'copy', path, copy)
    if r.rc != 0:
        return len(want), problems + ['%s: rowvault copy %s' % (path.name, r.describe())]
    try:
        cbook = quiet_book(copy, formatting=True)
    except Exception as e:
        return len(want), problems + ['%s: xlrd cannot read the copy: %r' % (path.name, e)]
    got = values(cbook)
    if got != want:
        diff = sorted(k for k in set(got) | set(want) if got.get(k) != want.get(k))
        problems.append('%s: the copy reads differently in xlrd at %s' % (path.name, diff[:5]))
    for s in range(min(styled.nsheets, cbook.nsheets)):
        a, b = styled.sheet_by_index(s), cbook.sheet_by_index(s)
        for row in range(min(a.nrows, b.nrows)):
            for col in range(min(a.ncols, b.ncols)):
                sa, sb = cell_style(styled, a.cell(row, col)), cell_style(cbook, b.cell(row, col))
                if sa is not None and sa[0] is None and sb is not None:  # xlrd has no format here
                    sb = (None, sb[1])
                if a.cell(row, col).ctype != xlrd.XL_CELL_EMPTY and sa != sb:
                    problems.append('%s sheet %d %s: style %r, the copy %r' %
                                    (path.name, s + 1, fo.column_letters(col) + str(row + 1), sa, sb))

    poi_cells = poi(copy)
    if poi_cells is None:
        problems.append('%s: POI cannot open the copy' % path.name)
    else:
        for key, v in want.items():
            p = poi_cells.get(key)
            kind, _, value = p.partition(':') if p else ('', '', '')
            if not same(v[0], v[1], kind, fo.unescape(value) if kind != 'text' else value.replace('\\\\', '\\')):
                problems.append('%s %s: xlrd reads %r in the original, POI %r in the copy' % (path.name, key, v, p))

    # LibreOffice reads Excel 2.1 text as another code page and recomputes the
    # sample's token bytes, which are no real formula's: no oracle for it.
    lo_a = None if path.name == 'biff2-sample.xls' else libreoffice_csv(path, work / ('lo-a-' + path.stem))
    lo_b = libreoffice_csv(copy, work / ('lo-b-' + path.stem)) if lo_a is not None else None
    if lo_a is not None and lo_a != lo_b:
        problems.append('%s: LibreOffice reads the copy differently' % path.name)

    formulas = formula_cells(older_workbook(path) or b'')
    if formulas:
        recalc = fo.gnumeric_values(copy, work / ('gnumeric-' + path.name))
        recalc_original = None
        for (sheet, row, col) in formulas:
            key = (sheet, fo.column_letters(col) + str(row + 1))
            v = want.get(key)
            if v is None or v[0] != 'number':
                continue
            g = recalc.get(key, '')
            try:
                ok = abs(float(g.partition(':')[2]) - v[1]) <= 1e-9 * max(1.0, abs(v[1]))
            except ValueError:
                ok = False
            if not ok:
                # A function Gnumeric does not have (a macro's) fails on the original as well.
                if recalc_original is None:
                    recalc_original = fo.gnumeric_values(path, work / ('gnumeric-original-' + path.name))
                ok = g.startswith('error:') and recalc_original.get(key) == g
            if not ok:
                problems.append('%s %s: cached %r, Gnumeric recalculates %r' % (path.name, key, v, g))
    return len(want), problems


def poi_reader(work):
    classes = work / 'poi-cells'
    classes.mkdir(parents=True, exist_ok=True)
    subprocess.run(['javac', '-nowarn', '-d', str(classes), '-cp', fo.POI_CLASSPATH,
                    str(fo.HERE / 'PoiValues.java')], check=True)

    def read(path):
        p = subprocess.run(['java', '-cp', '%s:%s' % (classes, fo.POI_CLASSPATH), 'PoiValues', str(path)],
                           capture_output=True, timeout=300)
        cells = {}
        for line in p.stdout.decode('utf-8').splitlines():
            f = line.split('\t')
            if f[0] == '#OPEN-FAILED':
                return None
            if f[0] != '#FILE' and len(f) >= 3:
                cells[(int(f[0]), f[1])] = f[2]
        return cells
    return read


def main():
    args = oc.parse_args(__doc__)
    if not fo.tools_or_fail():
        return 1
    files = [p for p in oc.corpus_files(args.corpus) if older_workbook(p) is not None]
    if not files:
        print('FAIL: no older workbook in the corpus at %s' % args.corpus)
        return 1
    work = Path(oc.fresh_dir(os.path.join(args.work, 'older-files')))
    files += excel95_copies(args.corpus, work) + [biff2_sample(work)]
    poi = poi_reader(work)
    problems, compared = [], 0
    for p in files:
        n, found = check(args.cli, p, work, poi)
        compared += n
        problems += found
    print('%d older files; %d cells compared' % (len(files), compared))
    return fo.verdict(problems)


if __name__ == '__main__':
    sys.exit(main())
