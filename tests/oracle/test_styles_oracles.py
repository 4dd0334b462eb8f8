#!/usr/bin/python3
"""Cell styles and dates against Apache POI, xlrd and LibreOffice.

A table of styled cells is written through each surface: `rowvault edit`'s
style command, the C functions (rowvault_set_style through ctypes) and the
Python module's Sheet.style with keyword arguments. POI (HSSFCellStyle,
HSSFFont, the palette's colours) and xlrd (formatting_info=True) must read
exactly the font, size, weight, italic, underline, strike, colours, fill,
borders, alignment, wrap, rotation, indent, protection and number format asked
for. Dates and times written through each surface, in a new (1900) workbook and
in the corpus' 1904 one, read back in xlrd (xldate_as_datetime) and POI
(getDateCellValue) and show in LibreOffice as their format says. The dates the
Python module reads from the corpus' date files agree with POI's
getDateCellValue. LibreOffice is skipped when it is not installed.
"""
import datetime
import os
import shutil
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import oracle_common as oc  # noqa: E402

HERE = Path(__file__).resolve().parent
FIELDS = ('sheet row col font points bold italic underline strike offset color pattern fg bg '
          'bl br bt bb cl cr ct cb halign valign wrap rot indent locked hidden format date').split()

# (style words, what POI reads: field -> value). Every other field must be the default's.
CASES = [
    ('bold', {'bold': 'true'}),
    ('italic size=14 font="Times New Roman"', {'italic': 'true', 'points': '14', 'font': 'Times New Roman'}),
    ('underline=double strike', {'underline': '2', 'strike': 'true'}),
    ('underline', {'underline': '1'}),
    ('color=#123456', {'color': '123456'}),
    ('color=orange super', {'color': 'FF6600', 'offset': '1'}),
    ('sub', {'offset': '2'}),
    ('fill=#FFFF00', {'pattern': '1', 'fg': 'FFFF00'}),
    ('fill=#C0FFEE', {'pattern': '1', 'fg': 'C0FFEE'}),
    ('pattern=gray25 pattern-color=red fill=navy', {'pattern': '4', 'fg': 'FF0000', 'bg': '000080'}),
    ('pattern=crisscross pattern-color=#0A0B0C', {'pattern': '16', 'fg': '0A0B0C'}),
    ('border=thin border-color=blue', {'bl': '1', 'br': '1', 'bt': '1', 'bb': '1',
                                       'cl': '0000FF', 'cr': '0000FF', 'ct': '0000FF', 'cb': '0000FF'}),
    ('border-top=thick border-bottom=double border-left=dashed border-right=hair',
     {'bt': '5', 'bb': '6', 'bl': '3', 'br': '7'}),
    ('border=medium-dash-dot border-top-color=#FF00AA', {'bl': '10', 'br': '10', 'bt': '10', 'bb': '10',
                                                         'ct': 'FF00AA'}),
    ('align=center valign=top wrap', {'halign': '2', 'valign': '0', 'wrap': 'true'}),
    ('align=right valign=center', {'halign': '3', 'valign': '1'}),
    ('align=justify valign=justify', {'halign': '5', 'valign': '3'}),
    ('align=center-across', {'halign': '6'}),
    ('rotate=45', {'rot': '45'}),
    ('rotate=-30', {'rot': '-30'}),
    ('rotate=vertical', {'rot': '255'}),
    ('indent=3 align=left', {'indent': '3', 'halign': '1'}),
    ('shrink', {}),
    ('locked=no hidden', {'locked': 'false', 'hidden': 'true'}),
    ('format=0.00%', {'format': '0.00%'}),
    ('format=#,##0_);(#,##0)', {'format': '#,##0_);(#,##0)'}),
    ('format="#,##0.000 ""kg"""', {'format': '#,##0.000 "kg"'}),
    ('bold italic fill=#00FF00 border=thin format=0.0', {'bold': 'true', 'italic': 'true', 'pattern': '1',
                                                         'fg': '00FF00', 'bl': '1', 'br': '1', 'bt': '1',
                                                         'bb': '1', 'format': '0.0'}),
]
DEFAULT = dict(font='Arial', points='10', bold='false', italic='false', underline='0', strike='false', offset='0',
               color='auto', pattern='0', fg='auto', bg='auto', bl='0', br='0', bt='0', bb='0', cl='000000',
               cr='000000', ct='000000', cb='000000', halign='0', valign='2', wrap='false', rot='0', indent='0',
               locked='true', hidden='false', format='General', date='')
# Colour of the sides without a border: the one the case gives all four, else black.
SIDES = {'bl': 'cl', 'br': 'cr', 'bt': 'ct', 'bb': 'cb'}

DATES = [  # (value, default format, what xlrd and POI read, what LibreOffice shows)
    (datetime.datetime(2024, 3, 15, 13, 45, 30), 'yyyy-mm-dd hh:mm:ss', '2024-03-15T13:45:30', '2024-03-15 13:45:30'),
    (datetime.date(1999, 12, 31), 'yyyy-mm-dd', '1999-12-31T00:00:00', '1999-12-31'),
    (datetime.date(1904, 1, 1), 'yyyy-mm-dd', '1904-01-01T00:00:00', '1904-01-01'),
    (datetime.date(9999, 12, 31), 'yyyy-mm-dd', '9999-12-31T00:00:00', '9999-12-31'),
    (datetime.time(6, 30, 15), 'hh:mm:ss', None, '06:30:15'),
]


def python_kwargs(words):
    """Style words as Sheet.style's keyword arguments."""
    import shlex
    out = {}
    for w in shlex.split(words.replace('""', '\\"')):
        key, eq, value = w.partition('=')
        out[key.replace('-', '_')] = value if eq else True
    return out


def write_cli(cli, src, dst, work):
    lines = ['style J%d %s' % (i + 1, words) for i, (words, _) in enumerate(CASES)]
    for i, (value, _, _, _) in enumerate(DATES):
        text = value.isoformat() if not isinstance(value, datetime.time) else value.strftime('%H:%M:%S')
        lines.append('date L%d %s' % (i + 1, text))
    script = Path(work) / 'styles.txt'
    script.write_text('\n'.join(lines) + '\n', encoding='utf-8')
    r = oc.run(cli, 'edit', src, dst, script)
    if r.rc != 0:
        raise AssertionError(r.describe())


def write_c(lib, src, dst):
    import ctypes
    book = ctypes.c_void_p()
    rc = lib.rowvault_open(str(src).encode(), ctypes.byref(book)) if src != '--new' else \
        lib.rowvault_create(1, ctypes.byref(book))
    assert rc == 0, lib.rowvault_last_error()
    for i, (words, _) in enumerate(CASES):
        assert lib.rowvault_set_style(book, 1, i + 1, 10, i + 1, 10, words.encode()) == 0, lib.rowvault_last_error()
    for i, (value, _, _, _) in enumerate(DATES):
        if isinstance(value, datetime.time):
            parts = (0, 0, 0, value.hour, value.minute, value.second)
        elif isinstance(value, datetime.datetime):
            parts = (value.year, value.month, value.day, value.hour, value.minute, value.second)
        else:
            parts = (value.year, value.month, value.day, 0, 0, 0)
        assert lib.rowvault_set_date(book, 1, i + 1, 12, *parts, None) == 0, lib.rowvault_last_error()
    assert lib.rowvault_save(book, str(dst).encode()) == 0, lib.rowvault_last_error()
    lib.rowvault_close(book)


def write_python(rowvault, src, dst):
    book = rowvault.new() if src == '--new' else rowvault.open(src)
    sheet = book.sheets[0]
    for i, (words, _) in enumerate(CASES):
        sheet.style('J%d' % (i + 1), **python_kwargs(words))
    for i, (value, _, _, _) in enumerate(DATES):
        sheet['L%d' % (i + 1)] = value
        assert sheet['L%d' % (i + 1)] == value, (sheet['L%d' % (i + 1)], value)
    # The style reads back as keyword arguments that make it again; texts as shown.
    again = sheet.style('J1')
    sheet.style('K1', **again)
    assert sheet.style('K1') == again and again, (again, sheet.style('K1'))
    assert sheet.style('Z99') == {}, sheet.style('Z99')
    sheet['K2'] = -142975.0
    sheet.style('K2', format='#,##0_);(#,##0)')
    assert sheet.text('K2') == '(142,975)', sheet.text('K2')
    assert sheet.text('Z99') == '', sheet.text('Z99')
    for bad, message in ((dict(colour='red'), 'Invalid cell style "colour=red"'),
                         (dict(rotate=91), 'Invalid cell style "rotate=91"')):
        try:
            sheet.style('K3', **bad)
        except rowvault.Error as e:
            assert str(e) == message, str(e)
        else:
            raise AssertionError('no error for %r' % bad)
    try:
        sheet['K4'] = datetime.date(1899, 1, 1)
    except rowvault.Error as e:
        assert str(e).startswith('Invalid date'), str(e)
    else:
        raise AssertionError('1899 was written as a date')
    book.save(dst)
    book.close()


def expected(case, base=None):
    e = dict(DEFAULT)
    e.update(base or {})
    e.update(case)
    for side, colour in SIDES.items():
        if e[side] == '0' and colour not in case:
            e[colour] = '000000'
    return e


def check_poi(listing, path, base, failures):
    cells = {(int(x[1]), int(x[2])): dict(zip(FIELDS, x + [''] * (len(FIELDS) - len(x))))
             for x in listing if x[0] == '0'}
    for i, (words, case) in enumerate(CASES):
        got, want = cells.get((i, 9)), expected(case, base)
        if got is None:
            failures.append('%s J%d: POI sees no cell' % (path.name, i + 1))
            continue
        for k, v in want.items():
            if k in SIDES.values() and want[[s for s, c in SIDES.items() if c == k][0]] == '0' and k not in case:
                continue  # the colour of a side without a border is not shown
            if got[k] != v:
                failures.append('%s J%d %r: POI %s %r, asked %r' % (path.name, i + 1, words, k, got[k], v))
    for i, (value, _, iso, _) in enumerate(DATES):
        got = cells.get((i, 11))
        if iso is None or got is None:
            continue
        if got['date'] != iso:
            failures.append('%s L%d: POI date %r, written %r' % (path.name, i + 1, got['date'], iso))


def default_font(path):
    """The font of the file's default cell format, which unstyled keys keep."""
    import xlrd
    book = xlrd.open_workbook(str(path), formatting_info=True)
    font = book.font_list[book.xf_list[15].font_index]
    return {'font': font.name, 'points': '%g' % (font.height / 20)}


def check_xlrd(path, base, failures):
    import xlrd
    book = xlrd.open_workbook(str(path), formatting_info=True)
    sheet = book.sheet_by_index(0)
    pal = book.colour_map

    def rgb(index):
        c = pal.get(index)
        return 'auto' if c is None else '%02X%02X%02X' % c
    for i, (words, case) in enumerate(CASES):
        want = expected(case, base)
        xf = book.xf_list[sheet.cell_xf_index(i, 9)]
        font = book.font_list[xf.font_index]
        got = dict(font=font.name, points='%g' % (font.height / 20), bold='true' if font.weight == 700 else 'false',
                   italic='true' if font.italic else 'false', underline=str(font.underline_type),
                   strike='true' if font.struck_out else 'false', offset=str(font.escapement),
                   color=rgb(font.colour_index), pattern=str(xf.background.fill_pattern),
                   halign=str(xf.alignment.hor_align), valign=str(xf.alignment.vert_align),
                   wrap='true' if xf.alignment.text_wrapped else 'false', indent=str(xf.alignment.indent_level),
                   locked='true' if xf.protection.cell_locked else 'false',
                   hidden='true' if xf.protection.formula_hidden else 'false',
                   format=book.format_map[xf.format_key].format_str or 'General')
        rot = xf.alignment.rotation
        got['rot'] = str(rot if rot <= 90 or rot == 255 else 90 - rot)
        if want['pattern'] != '0':
            got['fg'] = rgb(xf.background.pattern_colour_index)
            if want['bg'] != 'auto':
                got['bg'] = rgb(xf.background.background_colour_index)
        for side, name in (('bl', 'left'), ('br', 'right'), ('bt', 'top'), ('bb', 'bottom')):
            got[side] = str(getattr(xf.border, name + '_line_style'))
            if want[side] != '0':
                got[SIDES[side]] = rgb(getattr(xf.border, name + '_colour_index'))
        for k, v in got.items():
            # xlrd's built-in format texts are its own; the id is what counts there.
            if k == 'format' and xf.format_key < 164:
                continue
            if v != want.get(k, v):
                failures.append('%s J%d %r: xlrd %s %r, asked %r' % (path.name, i + 1, words, k, v, want[k]))
    for i, (value, _, iso, _) in enumerate(DATES):
        cell = sheet.cell(i, 11)
        if iso is not None:
            got = xlrd.xldate_as_datetime(cell.value, book.datemode).isoformat()
            if got != iso:
                failures.append('%s L%d: xlrd date %r, written %r' % (path.name, i + 1, got, iso))
    return book.datemode


def check_libreoffice(soffice, paths, work, failures):
    out = Path(work) / 'lo'
    subprocess.run([soffice, '-env:UserInstallation=file://%s' % (Path(work) / 'profile'), '--headless',
                    '--norestore', '--infilter=MS Excel 97', '--convert-to',
                    'csv:Text - txt - csv (StarCalc):44,34,76,1,,1033,false,true,true,false,false',
                    '--outdir', str(out)] + [str(p) for p in paths], capture_output=True, timeout=600)
    import csv
    for p in paths:
        f = out / (p.stem + '.csv')
        if not f.exists():
            failures.append('%s: LibreOffice wrote no CSV' % p.name)
            continue
        rows = list(csv.reader(f.read_text(encoding='utf-8').splitlines()))
        for i, (_, _, _, shown) in enumerate(DATES):
            got = rows[i][11] if i < len(rows) and len(rows[i]) > 11 else ''
            if got != shown:
                failures.append('%s L%d: LibreOffice shows %r, written %r' % (p.name, i + 1, got, shown))


def corpus_dates(lib_dir, classes, corpus, failures):
    """The dates of the corpus' date files as the Python module reads them and as POI does."""
    import rowvault
    names = ('libxls-dates-1900.xls', 'libxls-dates-leap-year-1900-xls.xls', 'libxls-datetime-rounding.xls',
             'poi-1900DateWindowing.xls', 'poi-1904DateWindowing.xls', 'poi-DateFormats.xls')
    files = [Path(corpus) / n for n in names if (Path(corpus) / n).exists()]
    listing = oc.poi_listing(classes, 'PoiStyles', files)
    compared = 0
    for f in files:
        poi = {(int(x[0]), int(x[1]), int(x[2])): x[FIELDS.index('date')] for x in listing.get(str(f)) or []
               if len(x) > FIELDS.index('date') and x[FIELDS.index('date')]}
        with rowvault.open(f) as book:
            for (s, r, c), iso in poi.items():
                v = book.sheets[s][(r + 1, c + 1)]
                if isinstance(v, datetime.time):
                    v = datetime.datetime.combine(datetime.date(1899, 12, 31), v)
                elif type(v) is datetime.date:
                    v = datetime.datetime.combine(v, datetime.time())
                got = v.isoformat() if isinstance(v, datetime.datetime) else repr(v)
                if isinstance(v, float) and 60 <= v < 61:
                    continue  # 1900-02-29, which only the 1900 date system counts
                compared += 1
                if got != iso and not (isinstance(v, datetime.datetime) and v.time() != datetime.time() and
                                       got[11:] == iso[11:] and iso.startswith(('1899-12-31', '1904-01-01'))):
                    failures.append('%s sheet %d %s: rowvault %s, POI %s' % (f.name, s + 1, (r, c), got, iso))
    return compared


def main():
    args = oc.parse_args(__doc__)
    work = Path(oc.fresh_dir(os.path.join(args.work, 'styles_oracles'))).resolve()
    lib = Path(args.cli).resolve().parent.parent / 'lib' / 'librowvault.so'
    env = oc.library_env(lib)
    if 'LD_PRELOAD' in env and 'LD_PRELOAD' not in os.environ:
        # A sanitizer-built library loads only behind its runtime: run again with it.
        os.execve(sys.executable, [sys.executable] + sys.argv, env)
    os.environ['ROWVAULT_LIBRARY'] = str(lib)
    sys.path.insert(0, str(HERE.parent.parent / 'python'))
    import rowvault
    import ctypes
    clib = ctypes.CDLL(str(lib))
    P, I, S = ctypes.c_void_p, ctypes.c_int, ctypes.c_char_p
    clib.rowvault_open.argtypes = [S, ctypes.POINTER(P)]
    clib.rowvault_create.argtypes = [I, ctypes.POINTER(P)]
    clib.rowvault_set_style.argtypes = [P, I, I, I, I, I, S]
    clib.rowvault_set_date.argtypes = [P, I, I, I, I, I, I, I, I, I, S]
    clib.rowvault_save.argtypes = [P, S]
    clib.rowvault_close.argtypes = [P]
    clib.rowvault_last_error.restype = S

    classes = work / 'classes'
    oc.compile_poi_program(HERE / 'PoiStyles.java', classes)
    src1904 = Path(args.corpus) / 'poi-1904DateWindowing.xls'
    written = []
    for system, src in (('1900', '--new'), ('1904', str(src1904))):
        if system == '1904' and not src1904.exists():
            continue
        for surface in ('cli', 'c', 'python'):
            dst = work / ('%s-%s.xls' % (surface, system))
            if surface == 'cli':
                write_cli(args.cli, src, dst, work)
            elif surface == 'c':
                write_c(clib, src, dst)
            else:
                write_python(rowvault, src, dst)
            written.append((dst, system == '1904'))

    failures = []
    listing = oc.poi_listing(classes, 'PoiStyles', [p for p, _ in written])
    for path, dates1904 in written:
        lines = listing.get(str(path))
        if lines is None:
            failures.append('%s: POI cannot open it' % path.name)
            continue
        base = default_font(path)
        check_poi(lines, path, base, failures)
        mode = check_xlrd(path, base, failures)
        if mode != (1 if dates1904 else 0):
            failures.append('%s: date system %d' % (path.name, mode))
    soffice = shutil.which('soffice') or shutil.which('libreoffice')
    if soffice:
        check_libreoffice(soffice, [p for p, _ in written], work, failures)
    else:
        print('LibreOffice is not installed: its check is skipped')
    compared = corpus_dates(lib, classes, args.corpus, failures)
    for f in failures:
        print('FAIL:', f)
    if failures:
        return 1
    print('OK: %d files, %d styled cells each; %d corpus dates agree with POI' % (len(written), len(CASES), compared))
    return 0


if __name__ == '__main__':
    sys.exit(main())
