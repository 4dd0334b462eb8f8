#!/usr/bin/python3
"""Autofit agrees with LibreOffice's optimal column widths and row heights.

python3-xlwt writes a workbook of generated sheets: short and long texts,
numbers in number formats, at 8 to 36 points, regular and bold, and wrapped
texts in a column of fixed width. `rowvault edit` autofits every row and column
(autofit-rows, then autofit-cols; the wrapped sheet keeps its column width) and
python3-xlrd reads the sizes it stored. LibreOffice (driven over UNO by
lo_optimal_sizes.py) sets the optimal height of each row and the optimal width
of each column of the same input. Widths must agree within one character (7
pixels, Arial 10's digit) and heights within one point, except where the two
differ by design:

- LibreOffice's optimal width adds 0.2 cm of its own (113 twips) to what the
  text needs; it is taken off before comparing.
- LibreOffice lays text out about 3 % wider than the sum of its advances at 96
  pixels per inch, so long texts in large fonts come out wider there: widths
  may differ by 4 % of the width on top of the character.
- A row is at least as high as its own format asks (Arial 10: 15 points); a
  row of 8-point text is lower in LibreOffice.
- Times New Roman at 10 points asks for a pixel of line gap: the row is 15.75
  points high, 1.1 more than LibreOffice's (which keeps its standard height).
- Lines of wrapped text follow each other at whole pixels here (GDI's metrics)
  and at fractions of a pixel in LibreOffice: a wrapped cell may differ by 0.3
  points more for each line after its first.

Prints one line per size. Skipped (exit 0) when LibreOffice, python3-uno or
xlwt is missing.
"""
import os
import shutil
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import oracle_common as oc  # noqa: E402

SIZES = [8, 10, 12, 14, 18, 24, 36]
# The other two stand-ins at a small and a large size.
OTHER_FONTS = [('Times New Roman', 10), ('Times New Roman', 24), ('Courier New', 10), ('Courier New', 24)]
CELLS = [  # (text or number, number format)
    ('Total', None),
    ('The quick brown fox jumps over the lazy dog', None),
    (1234567.891, '#,##0.00'),
    (0.4567, '0.00%'),
    (45000, 'yyyy-mm-dd'),
    (42, None),
]
WRAPPED = [
    (10, 'Short'),
    (10, 'A text long enough to wrap onto a few lines within the column width'),
    (14, 'A text long enough to wrap onto a few lines within the column width'),
    (10, 'Several words on several lines ' * 6),
]
WRAP_WIDTH = 20 * 256
# LibreOffice reads a stored width in characters of 7.4 pixels (Arial 10's
# digit unhinted), 7 at 96 pixels per inch here: the engine gets the wrapped
# column that much wider, so that both lay the text out in the same room.
LO_DIGIT_PX = 7.3965
PX_PER_100MM = 96 / 2540.0
LO_EXTRA_PX = 113 / 15.0
CHAR_PX = 7
COL_MULT = 256 / 7.0
# Ascent + descent of Liberation Sans at 13 and 19 pixels to the em.
LINE_PX = {10: 15, 14: 21}


def generate(path, wrap_width):
    import xlwt
    wb = xlwt.Workbook()
    names = []
    cases = [('Arial', size, bold) for size in SIZES for bold in (False, True)]
    cases += [(family, size, False) for family, size in OTHER_FONTS]
    for family, size, bold in cases:
        if True:
            name = '%s%d%s' % ('' if family == 'Arial' else family.split()[0] + ' ', size, 'b' if bold else '')
            ws = wb.add_sheet(name)
            font = 'font: name %s, height %d, bold %s' % (family, size * 20, 'on' if bold else 'off')
            for c, (value, fmt) in enumerate(CELLS):
                style = xlwt.easyxf(font, num_format_str=fmt) if fmt else xlwt.easyxf(font)
                ws.write(0, c, value, style)
            names.append((name, size, bold))
    ws = wb.add_sheet('wrap')
    ws.col(0).width = wrap_width
    for r, (size, text) in enumerate(WRAPPED):
        ws.write(r, 0, text, xlwt.easyxf('font: name Arial, height %d; alignment: wrap on' % (size * 20)))
    wb.save(str(path))
    return names


def ours(cli, src, out, names, work):
    script = work / 'autofit.txt'
    lines = []
    for i, _ in enumerate(names):
        lines += ['sheet %d' % (i + 1), 'autofit-rows 1 1', 'autofit-cols A %s' % chr(ord('A') + len(CELLS) - 1)]
    lines += ['sheet %d' % (len(names) + 1), 'autofit-rows 1 %d' % len(WRAPPED)]
    script.write_text('\n'.join(lines) + '\n')
    r = oc.run(cli, 'edit', src, out, script)
    if r.rc != 0:
        raise RuntimeError('rowvault edit: ' + r.describe())
    import xlrd
    book = xlrd.open_workbook(str(out), formatting_info=True)
    sizes = {}
    for s, sheet in enumerate(book.sheets()):
        for c, info in sheet.colinfo_map.items():
            sizes[(s + 1, 'col', c)] = info.width
        for r_, info in sheet.rowinfo_map.items():
            sizes[(s + 1, 'row', r_)] = info.height
    return sizes


def libreoffice(src, work):
    tsv = work / 'lo.tsv'
    p = subprocess.run([sys.executable, str(Path(__file__).resolve().parent / 'lo_optimal_sizes.py'), str(tsv), str(src)],
                       capture_output=True, timeout=300)
    if p.returncode != 0:
        raise RuntimeError(p.stderr.decode('utf-8', 'replace'))
    sizes = {}
    for line in tsv.read_text().splitlines():
        _, sheet, kind, index, value = line.split('\t')
        sizes[(int(sheet), kind, int(index))] = int(value)
    return sizes


def main():
    args = oc.parse_args(__doc__)
    if (shutil.which('soffice') or shutil.which('libreoffice')) is None:
        print('SKIP: LibreOffice (soffice) is not installed')
        return 0
    try:
        import uno  # noqa: F401
        import xlwt  # noqa: F401
    except ImportError as e:
        print('SKIP: %s' % e)
        return 0
    work = Path(oc.fresh_dir(os.path.join(args.work, 'autofit_libreoffice'))).resolve()
    src, out = work / 'generated.xls', work / 'autofit.xls'
    names = generate(src, WRAP_WIDTH)
    ours_src = work / 'generated-wider.xls'
    generate(ours_src, round(WRAP_WIDTH * LO_DIGIT_PX / CHAR_PX))
    mine = ours(args.cli, ours_src, out, names, work)
    lo = libreoffice(src, work)

    failures = []
    print('sheet\trow pt (ours, LO)\tcolumn px (ours, LO - 0.2 cm) for: ' + ', '.join(repr(v) for v, _ in CELLS))
    for s, (name, size, bold) in enumerate(names, start=1):
        h_ours, h_lo = mine[(s, 'row', 0)] / 20.0, lo[(s, 'row', 0)] / 2540.0 * 72
        cols = []
        if size >= 10 and abs(h_ours - h_lo) > (1.1 if name == 'Times 10' else 1):
            failures.append('%s: row height %.2f pt, LibreOffice %.2f pt' % (name, h_ours, h_lo))
        if size < 10 and h_ours != 15:
            failures.append('%s: row height %.2f pt, not the 15 points of the row format' % (name, h_ours))
        for c in range(len(CELLS)):
            w_ours = mine[(s, 'col', c)] / COL_MULT
            w_lo = lo[(s, 'col', c)] * PX_PER_100MM - LO_EXTRA_PX
            cols.append('%.0f/%.0f' % (w_ours, w_lo))
            if abs(w_ours - w_lo) > CHAR_PX + 0.04 * w_lo:
                failures.append('%s column %d (%r): %.1f px, LibreOffice %.1f px' % (name, c, CELLS[c][0], w_ours, w_lo))
        print('%s\t%.2f, %.2f\t%s' % (name, h_ours, h_lo, ' '.join(cols)))
    s = len(names) + 1
    for r, (size, text) in enumerate(WRAPPED):
        h_ours, h_lo = mine[(s, 'row', r)] / 20.0, lo[(s, 'row', r)] / 2540.0 * 72
        lines = round((h_ours * 4 / 3 - 5) / LINE_PX[size])
        print('wrap %d pt, %d characters, %d lines\t%.2f, %.2f' % (size, len(text), lines, h_ours, h_lo))
        if abs(h_ours - h_lo) > 1 + 0.3 * (lines - 1):
            failures.append('wrapped row %d: %.2f pt, LibreOffice %.2f pt' % (r + 1, h_ours, h_lo))
    for f in failures:
        print('FAIL ' + f)
    if failures:
        return 1
    print('autofit agrees with LibreOffice on %d sheets' % (len(names) + 1))
    return 0


if __name__ == '__main__':
    sys.exit(main())
