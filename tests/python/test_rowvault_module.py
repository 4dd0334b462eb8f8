#!/usr/bin/python3
"""The Python module python/rowvault: installed with pip from the source folder
without any package index, then used against librowvault.so. Workbooks it
writes (through the export and through the engine) are read back with xlrd;
failures must raise rowvault.Error with the engine's message; the library is
found through ROWVAULT_LIBRARY and beside the module. Every cell of the
corpus reads through the module as xlrd reads it."""
import argparse
import os
import shutil
import subprocess
import sys
from pathlib import Path

import xlrd

SOURCE = Path(__file__).resolve().parents[2] / 'python'

# Runs inside a fresh interpreter with the installed module first on its path.
CHECKS = r'''
import os, sys
from pathlib import Path
import xlrd
import rowvault

work = Path(sys.argv[1])
problems = []

def expect(what, got, want):
    if got != want:
        problems.append('%s: %r, expected %r' % (what, got, want))

def expect_error(what, call, message):
    try:
        call()
    except rowvault.Error as e:
        expect(what, str(e), message)
    else:
        problems.append('%s: no rowvault.Error' % what)

# What cannot be a workbook is refused by name, without blocking on a FIFO.
fifo = work / 'pipe'
if fifo.exists():
    fifo.unlink()
os.mkfifo(fifo)
(work / 'empty.xls').write_bytes(b'')
for path, reason in [(fifo, 'it is a FIFO (named pipe), not a regular file'),
                     (work, 'it is a directory, not a file'),
                     (Path('/dev/null'), 'it is a device, not a regular file')]:
    expect_error('open %s' % path, lambda: rowvault.open(path), 'Can\'t read the file "%s": %s' % (path, reason))
expect_error('open an empty file', lambda: rowvault.open(work / 'empty.xls', password='x'),
             'The file "%s" is invalid: it is empty (0 bytes)' % (work / 'empty.xls'))
fifo.unlink()

# Refusals in the caller's terms: its own numbers in the catalogue text, and what is wrong after it.
terms = rowvault.new(2)
t1 = terms.sheets[0]
for what, call, message in [
        ('row 0', lambda: t1.__setitem__((0, 1), 1), 'Invalid Row (0): a row is 1 to 65536'),
        ('copy rows 3 to 1', lambda: t1.copy_rows(3, 1, 5),
         'Ivalid arguments to call InsertAndCopyRows: the rows to copy, 3 to 1, end before they begin'),
        ('copy columns C to A', lambda: t1.copy_cols('C', 'A', 'E'),
         'Ivalid arguments to call InsertAndCopyRows: the columns to copy, 3 to 1, end before they begin'),
        ('delete 0 columns', lambda: t1.delete_cols('A', 0),
         'Ivalid arguments to call InsertAndCopyRows: a count of columns is 1 to 65535, not 0'),
        ('delete 0 sheets', lambda: terms.delete_sheets(1, 0),
         'Ivalid arguments to call InsertAndCopyRows: a count of sheets is 1 to 65535, not 0'),
        ('picture 0 of none', lambda: t1.delete_picture(0),
         'The index "0" of the property "ImageIndex" is not in the range 1-0: sheet 1 has no pictures'),
        ('link 1 of none', lambda: t1.delete_link(1),
         'The index "1" of the property "HyperLinkIndex" is not in the range 1-0: sheet 1 has no links'),
        ('outline level 9', lambda: t1.outline_rows(1, 2, 9), 'Invalid cell value: "9": an outline level is 0 to 7'),
        ('name on sheet 9', lambda: terms.add_name('nm', '=A1', 9),
         'Sheet number "9" invalid. Must be between 0 and 2: 0 is the whole workbook'),
        ('sheet 3 of 2', lambda: rowvault.Sheet(terms, 3)['A1'], 'Sheet number "3" invalid. Must be between 1 and 2')]:
    expect_error(what, call, message)
terms.close()

# The export: fields with every character the row syntax gives a meaning to.
rows = [['Name', 'Total'], ['a|b', '~x~', '"q"', 'z"'], [], ['', None, 'after two empty'], 'raw|row', [1, 2.5]]
out = work / 'export.xls'
rowvault.export(rows, out)
s = xlrd.open_workbook(str(out)).sheet_by_index(0)
got = [[v for v in s.row_values(r)] for r in range(s.nrows)]
want = [['Name', 'Total', '', ''], ['a|b', '~x~', '"q"', 'z"'], ['', '', '', ''], ['', '', 'after two empty', ''],
        ['raw', 'row', '', ''], ['1', '2.5', '', '']]
expect('export cells', got, want)
out.write_bytes(b'keep me')
expect_error('export of a 257th field', lambda: rowvault.export([['x'] * 257], out), 'Invalid Column (256)')
expect('a failed export keeps the file', out.read_bytes(), b'keep me')

# The engine: a new book, cells of every kind, a formula, saved and read back.
book = rowvault.new(2)
sh = book.sheets[0]
expect('sheet names', [x.name for x in book.sheets], ['Sheet1', 'Sheet2'])
sh['A1'] = 1.5
sh[(1, 2)] = 'Grüße \U0001F600'
sh['C1'] = True
sh['D1'] = rowvault.CellError('#N/A')
sh['A2'] = 2
sh['A3'] = '=not a formula'
sh.set_formula('E1', '=SUM(A1:A2)')
sh['F1'] = 'gone'
sh['F1'] = None
book.sheet('Sheet2')['B2'] = 'two'
book.add_name('Prices', 'Sheet1!$A$1:$A$2')
book.add_name('Local', '=Sheet2!$B$2', sheet=2)
expect_error('a broken name formula', lambda: book.add_name('Bad', '=SUM('), 'Unexpected end of formula: "=SUM("')
expect('names', [(n, f.replace("'", ''), s) for n, f, s in book.names],
       [('Prices', '=Sheet1!$A$1:$A$2', 0), ('Local', '=Sheet2!$B$2', 2)])
expect('A1', sh['A1'], 1.5)
expect('B1', sh['B1'], 'Grüße \U0001F600')
expect('C1', sh['C1'], True)
expect('D1', (type(sh['D1']).__name__, sh['D1']), ('CellError', '#N/A'))
expect('A3 stays text', (sh['A3'], sh.formula('A3')), ('=not a formula', None))
expect('E1 formula', (sh.formula('E1'), sh.is_formula('E1')), ('=SUM(A1:A2)', True))
expect('F1', sh['F1'], None)
# A formula reads as its current result; after a change, only what depends on it is computed.
expect('E1 computes', sh['E1'], 3.5)
sh['A2'] = 10
expect('E1 follows A2', sh['E1'], 11.5)
sh['A2'] = 2
book.recalc()
expect('E1 after recalc', (sh['E1'], sh.formula('E1')), (3.5, '=SUM(A1:A2)'))
expect('extent', sh.extent, (3, 5))
expect_error('row 65,537', lambda: sh.__setitem__((65537, 1), 1),
             'Invalid Row (65537): a row is 1 to 65536')
expect_error('bad error name', lambda: sh.__setitem__('A1', rowvault.CellError('#OOPS')),
             'Invalid cell error code: "#OOPS"')
expect('A1 after the failures', sh['A1'], 1.5)
expect_error('no such sheet', lambda: rowvault.Sheet(book, 3)['A1'],
             'Sheet number "3" invalid. Must be between 1 and 2')
book.recalc()
saved = work / 'engine.xls'
book.save(saved)
book.close()
expect_error('a closed book', lambda: book.sheets, 'The workbook is closed')

x = xlrd.open_workbook(str(saved))
xs = x.sheet_by_index(0)
expect('xlrd sheets', x.sheet_names(), ['Sheet1', 'Sheet2'])
expect('xlrd A1', (xs.cell_type(0, 0), xs.cell_value(0, 0)), (xlrd.XL_CELL_NUMBER, 1.5))
expect('xlrd B1', (xs.cell_type(0, 1), xs.cell_value(0, 1)), (xlrd.XL_CELL_TEXT, 'Grüße \U0001F600'))
expect('xlrd C1', (xs.cell_type(0, 2), xs.cell_value(0, 2)), (xlrd.XL_CELL_BOOLEAN, 1))
expect('xlrd D1', (xs.cell_type(0, 3), xs.cell_value(0, 3)), (xlrd.XL_CELL_ERROR, 0x2A))
expect('xlrd A3', xs.cell_value(2, 0), '=not a formula')
expect('xlrd E1, the computed result', (xs.cell_type(0, 4), xs.cell_value(0, 4)), (xlrd.XL_CELL_NUMBER, 3.5))
expect('xlrd Sheet2!B2', x.sheet_by_index(1).cell_value(1, 1), 'two')
expect('xlrd names', sorted((n.name, n.scope) for n in x.name_obj_list), [('Local', 1), ('Prices', -1)])

with rowvault.open(saved) as again:
    a = again.sheets[0]
    expect('reopened', (a['A1'], a['B1'], a['C1'], a['D1'], a['A2'], a.formula('E1')),
           (1.5, 'Grüße \U0001F600', True, '#N/A', 2.0, '=SUM(A1:A2)'))
    expect('reopened names', [(n, s) for n, f, s in again.names], [('Prices', 0), ('Local', 2)])
try:
    rowvault.open(work / 'missing.xls')
    problems.append('open a missing file: no rowvault.Error')
except rowvault.Error as e:
    if 'missing.xls' not in str(e):
        problems.append('open a missing file: the message names no file: %s' % e)
expect('library', rowvault.library_path(), os.environ.get('EXPECT_LIBRARY', ''))

# Reshaping: references on other sheets and names follow; refusals change nothing.
with rowvault.new(2) as rb:
    one, two = rb.sheets
    for r in range(1, 6):
        two[(r, 1)] = r * 10
    one.set_formula('A1', '=SUM(Sheet2!A2:A4)')
    one.set_formula('B1', '=Sheet2!A5')
    rb.add_name('Block', '=Sheet2!$A$2:$A$4')
    two.insert_rows(1, 2)
    f = lambda key: one.formula(key).replace("'", '')
    expect('formula after insert-rows', f('A1'), '=SUM(Sheet2!A4:A6)')
    expect('name after insert-rows', rb.names[0][1].replace("'", ''), '=Sheet2!$A$4:$A$6')
    expect('moved value', two['A3'], 10.0)
    two.delete_rows(7, 1)
    expect('a deleted target is #REF!', one.formula('B1'), '=#REF!')
    two.copy_rows(3, 4, 1, 2)
    expect('copied rows', [two[(r, 1)] for r in range(1, 5)], [10.0, 20.0, 10.0, 20.0])
    expect('formula after copy-rows', f('A1'), '=SUM(Sheet2!A8:A10)')
    two['B1'] = 'b'
    two.insert_cols('A', 1)
    expect('formula after insert-cols', f('A1'), '=SUM(Sheet2!B8:B10)')
    expect('moved column', two['C1'], 'b')
    two.copy_cols('C', 'C', 'A', 1)
    expect('copied column', (two['A1'], two['D1']), ('b', 'b'))
    two.delete_cols(1, 2)
    expect('formula after delete-cols', f('A1'), '=SUM(Sheet2!A8:A10)')
    expect_error('count 0', lambda: two.insert_rows(1, 0),
                 'Ivalid arguments to call InsertAndCopyRows: a count of rows is 1 to 65535, not 0')
    expect_error('column past IV', lambda: two.insert_cols(257, 1),
                 'Invalid Column (257): a column is 1 to 256 (A to IV)')
    expect('a refusal changes nothing', f('A1'), '=SUM(Sheet2!A8:A10)')
    rb.insert_sheets(1, 1)
    expect('sheets after insert', [x.name for x in rb.sheets], ['Sheet3', 'Sheet1', 'Sheet2'])
    rb.copy_sheet(3, 4)
    expect('sheets after copy', [x.name for x in rb.sheets], ['Sheet3', 'Sheet1', 'Sheet2', 'Sheet4'])
    expect('copied cells', rb.sheets[3]['A9'], 30.0)
    expect('3-D reference after sheet moves', rb.sheets[1].formula('A1').replace("'", ''), '=SUM(Sheet2!A8:A10)')
    expect_error('copy of sheet 5', lambda: rb.copy_sheet(5, 1), 'Sheet number "5" invalid. Must be between 1 and 4')
    expect_error('deleting every sheet', lambda: rb.delete_sheets(1, 4), 'There are not visible sheets on the file')
    expect_error('deleting past the last sheet', lambda: rb.delete_sheets(2, 5),
                 'There are not visible sheets on the file: sheets 2 to 6 were asked for, and the book has 4')
    rb.delete_sheets(rb.sheets[2], 1)
    expect('sheets after delete', [x.name for x in rb.sheets], ['Sheet3', 'Sheet1', 'Sheet4'])
    expect('a deleted sheet is #REF!', rb.sheets[1].formula('A1').replace("'", ''), '=SUM(#REF!A8:A10)')
    reshaped = work / 'reshaped.xls'
    rb.save(reshaped)
rx = xlrd.open_workbook(str(reshaped))
expect('xlrd sheets after reshaping', rx.sheet_names(), ['Sheet3', 'Sheet1', 'Sheet4'])
expect('xlrd copied cells', [rx.sheet_by_index(2).cell_value(r, 0) for r in range(7, 10)], [20.0, 30.0, 40.0])

# Sheet settings, read back by xlrd.
with rowvault.new(3) as sb:
    a, b, c = sb.sheets
    a.name = 'Data'
    a['A1'] = 'header'
    a.merge('B2:C3')
    a.merge('E5')
    a.unmerge('E5:E5')
    a.add_row_break(10)
    a.add_col_break('D')
    a.add_row_break(20)
    a.remove_row_break(20)
    a.set_width('B', 12.5)
    a.set_height(4, 30.25)
    a.freeze('B3')
    a.set_zoom(150)
    a.autofilter('A1:D1')
    a.outline_rows(6, 8, 2)
    a.outline_cols('F', 'G', 1)
    b.hide()
    c.hide(very=True)
    expect_error('hiding the last visible sheet', a.hide, 'There are not visible sheets on the file')
    expect_error('a name that is taken', lambda: setattr(b, 'name', 'Data'), 'Sheet name already exists: Data')
    expect_error('zoom 5', lambda: a.set_zoom(5), 'Invalid cell value: "5": a zoom in percent is 10 to 400')
    expect_error('width 300', lambda: a.set_width('A', 300),
                 'Invalid cell value: "300": a column width in characters is 0 to 255')
    expect_error('merge past IV', lambda: a.merge('A1:IW2'),
                 'Invalid Column (257): a column is 1 to 256 (A to IV)')
    settings = work / 'settings.xls'
    sb.save(settings)
sx = xlrd.open_workbook(str(settings), formatting_info=True)
s0 = sx.sheet_by_index(0)
expect('xlrd names and visibility', [(x.name, x.visibility) for x in sx.sheets()],
       [('Data', 0), ('Sheet2', 1), ('Sheet3', 2)])
expect('xlrd merged', s0.merged_cells, [(1, 3, 1, 3)])
expect('xlrd breaks', ([p[0] for p in s0.horizontal_page_breaks], [p[0] for p in s0.vertical_page_breaks]),
       ([10], [4]))
expect('xlrd width', s0.colinfo_map[1].width, 3200)
expect('xlrd height', s0.rowinfo_map[3].height, 605)
expect('xlrd frozen', (s0.panes_are_frozen, s0.horz_split_pos, s0.vert_split_pos), (1, 2, 1))
expect('xlrd zoom', s0.scl_mag_factor, 150)
expect('xlrd outline', ([s0.rowinfo_map[r].outline_level for r in (5, 6, 7)],
                        [s0.colinfo_map[c].outline_level for c in (5, 6)]), ([2, 2, 2], [1, 1]))
expect('xlrd autofilter name', [(n.name, n.scope) for n in sx.name_obj_list], [('_FilterDatabase', 0)])

# Pictures and links, read back by olefile and xlrd.
import struct, zlib, olefile
def png(w, h):
    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
    rows = b''.join(b'\x00' + b'\xff\x00\x00' * w for _ in range(h))
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0)) +
            chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b''))
picture = work / 'red.png'
picture.write_bytes(png(40, 30))
with rowvault.new(2) as pb:
    p1 = pb.sheets[0]
    p1.add_picture('B2', picture)
    p1.add_picture('D4', picture, to='F9')
    pb.sheets[1].add_picture('A1', picture)
    expect('picture count', (p1.picture_count, pb.sheets[1].picture_count), (2, 1))
    p1.delete_picture(1)
    expect('picture count after delete', p1.picture_count, 1)
    expect_error('delete picture 5', lambda: p1.delete_picture(5),
                 'The index "5" of the property "ImageIndex" is not in the range 1-1: sheet 1 has 1 picture, numbered from 1')
    expect_error('not an image', lambda: p1.add_picture('A1', saved), '"engine.xls" is not a PNG, JPEG, BMP, WMF or EMF file')
    p1.add_link('A1', 'https://example.com/x', 'Example')
    p1.add_link('B5:C6', '#Sheet2!A1')
    p1.add_link('A3', r'..\data.xls#Sheet1!B2')
    expect('link count', p1.link_count, 3)
    p1.delete_link(2)
    expect_error('delete link 0', lambda: p1.delete_link(0),
                 'The index "0" of the property "HyperLinkIndex" is not in the range 1-2: '
                 'sheet 1 has 2 links, numbered from 1')
    expect_error('a link without target', lambda: p1.add_link('A1', ''), 'a link needs a target')
    p1.set_note('C3', 'Checked \u2713', 'Ana')
    p1.set_note('D4', 'second')
    p1.set_note('D4', 'replaced')
    p1.delete_note('C9')
    expect('notes', (p1.note('C3'), p1.note('D4'), p1.note('C9')), (('Checked \u2713', 'Ana'), ('replaced', ''), None))
    expect_error('an empty note', lambda: p1.set_note('A1', ''), 'Invalid cell value: ""')
    drawn = work / 'drawn.xls'
    pb.save(drawn)
with olefile.OleFileIO(str(drawn)) as ole:
    stream = ole.openstream('Workbook').read()
expect('the picture is stored once', stream.count(png(40, 30)[8:40]), 1)
dx = xlrd.open_workbook(str(drawn), formatting_info=True).sheet_by_index(0)
text = lambda v: (v.decode('latin-1') if isinstance(v, bytes) else v) or ''  # xlrd gives a file's path as bytes
expect('xlrd links', sorted((h.frowx, h.fcolx, h.type, text(h.url_or_path), text(h.textmark), text(h.desc))
                            for h in dx.hyperlink_list),
       [(0, 0, 'url', 'https://example.com/x', '', 'Example'), (2, 0, 'local file', '..\\data.xls', 'Sheet1!B2', '')])
with rowvault.open(drawn) as again:
    expect('pictures after reopening', [s.picture_count for s in again.sheets], [1, 1])
    again.sheets[0].insert_rows(1, 2)
    expect('a note follows its cell', (again.sheets[0].note('C5'), again.sheets[0].note('C3')), (('Checked \u2713', 'Ana'), None))

# Encrypted workbooks: saved with a password, opened only with it, saved again
# as they came or plain; xlrd reads the plain one (it refuses encrypted files).
with rowvault.new() as eb:
    eb.sheets[0]['A1'] = 'secret'
    eb.sheets[0]['B2'] = 7.0
    locked = work / 'locked.xls'
    eb.save(locked, encrypt=True, password='p\u00e4ss')
expect('the password is not in the file', 'p\u00e4ss'.encode('utf-16-le') in locked.read_bytes(), False)
expect_error('no password', lambda: rowvault.open(locked), 'File is password protected')
expect_error('a wrong password', lambda: rowvault.open(locked, password='pass'), 'The password is wrong')
with rowvault.open(locked, password='p\u00e4ss') as lb:
    expect('encrypted cells', (lb.sheets[0]['A1'], lb.sheets[0]['B2']), ('secret', 7.0))
    lb.save(work / 'locked-again.xls')
    lb.save(work / 'unlocked.xls', decrypt=True)
    try:
        lb.save(work / 'both.xls', encrypt=True, decrypt=True)
        problems.append('encrypt and decrypt together: no error')
    except ValueError:
        pass
expect_error('saved again encrypted', lambda: rowvault.open(work / 'locked-again.xls'), 'File is password protected')
with rowvault.open(work / 'locked-again.xls', password='p\u00e4ss') as lb:
    expect('saved again, same password', lb.sheets[0]['A1'], 'secret')
ux = xlrd.open_workbook(str(work / 'unlocked.xls')).sheet_by_index(0)
expect('xlrd reads the plain copy', (ux.cell_value(0, 0), ux.cell_value(1, 1)), ('secret', 7.0))

for p in problems:
    print('FAIL ' + p)
print('OK' if not problems else 'FAIL: %d problems' % len(problems))
sys.exit(1 if problems else 0)
'''

# Every cell of the corpus's BIFF8 workbooks (up to 200 rows by 50 columns of
# each worksheet) read through the module as xlrd reads it.
CORPUS_CHECK = r'''
import csv, sys
from pathlib import Path
import xlrd
import rowvault

import datetime

def date_serial(value, datemode):
    """The serial of a date, datetime or time in the date system (time alone: the fraction)."""
    if isinstance(value, datetime.time):
        return (value.hour * 3600 + value.minute * 60 + value.second) / 86400
    if not isinstance(value, datetime.datetime):
        value = datetime.datetime.combine(value, datetime.time())
    epoch = datetime.datetime(1904, 1, 1) if datemode else datetime.datetime(1899, 12, 30)
    serial = (value - epoch).total_seconds() / 86400
    return serial - 1 if not datemode and serial < 61 else serial

corpus = Path(sys.argv[1])
# Fuzzer cases whose drawings stop short: the engine refuses them, xlrd skips
# the drawing.
KNOWN = {'poi-clusterfuzz-testcase-minimized-POIHSSFFuzzer-4977868385681408.xls',
         'poi-clusterfuzz-testcase-minimized-POIHSSFFuzzer-5436547081830400.xls'}
problems, files, cells = [], 0, 0
with open(corpus / 'MANIFEST.tsv', newline='') as f:
    names = [r['file'] for r in csv.DictReader(f, delimiter='\t') if r['kind'] == 'biff8' and r['file'] not in KNOWN]
for name in names:
    try:
        x = xlrd.open_workbook(str(corpus / name), logfile=open('/dev/null', 'w'))
    except Exception:
        continue  # a file xlrd cannot read is no oracle
    with rowvault.open(corpus / name) as book:
        files += 1
        for xs in x.sheets():
            sheet = book.sheet(xs.name)
            for r in range(min(xs.nrows, 200)):
                for c in range(min(xs.ncols, 50)):
                    t, v, got = xs.cell_type(r, c), xs.cell_value(r, c), sheet[(r + 1, c + 1)]
                    cells += 1
                    if t in (xlrd.XL_CELL_EMPTY, xlrd.XL_CELL_BLANK):
                        ok = got is None
                    elif isinstance(got, (datetime.date, datetime.time)):
                        # A date-formatted number reads as a date: the same serial, to the second.
                        ok = t == xlrd.XL_CELL_DATE and abs(date_serial(got, x.datemode) - v) < 0.6 / 86400
                    elif t in (xlrd.XL_CELL_NUMBER, xlrd.XL_CELL_DATE):
                        ok = isinstance(got, float) and (got == v or (got != got and v != v))
                    elif t == xlrd.XL_CELL_TEXT:
                        ok = got == v
                    elif t == xlrd.XL_CELL_BOOLEAN:
                        ok = got is (v == 1)
                    else:
                        ok = isinstance(got, rowvault.CellError) and got == xlrd.error_text_from_code[v]
                    if not ok and len(problems) < 20:
                        problems.append('%s %s!%s: %r, xlrd %r' % (name, xs.name, xlrd.cellname(r, c), got, v))
# The fuzzer cases the strict open refuses open with repair=True, keep the
# cells xlrd reads, and say what was dropped.
for name in sorted(KNOWN):
    if not (corpus / name).exists():
        continue
    try:
        rowvault.open(corpus / name)
        problems.append('%s: opened without repair' % name)
    except rowvault.Error:
        pass
    try:
        x = xlrd.open_workbook(str(corpus / name), logfile=open('/dev/null', 'w'))
    except Exception:
        x = None  # xlrd refuses this one too: only the report is checked
    with rowvault.open(corpus / name, repair=True) as book:
        report = book.repair_report
        if not report or not all(' dropped' in line for line in report):
            problems.append('%s: repair report %r' % (name, report))
        if x is None:
            continue
        xs = x.sheet_by_index(0)
        sheet = book.sheets[0]
        for r in range(xs.nrows):
            for c in range(xs.ncols):
                if xs.cell_type(r, c) == xlrd.XL_CELL_TEXT and sheet[(r + 1, c + 1)] != xs.cell_value(r, c):
                    problems.append('%s %s: %r, xlrd %r' % (name, xlrd.cellname(r, c), sheet[(r + 1, c + 1)],
                                                            xs.cell_value(r, c)))
with rowvault.new() as book:
    if book.repair_report != []:
        problems.append('a new workbook has a repair report')
for p in problems:
    print('FAIL ' + p)
if files < 50:
    problems.append('only %d corpus files compared' % files)
print('%d files, %d cells as xlrd reads them' % (files, cells) if not problems else 'FAIL')
sys.exit(1 if problems else 0)
'''


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument('--lib', required=True)
    ap.add_argument('--work', required=True)
    ap.add_argument('--corpus', required=True)
    args = ap.parse_args()
    work = Path(args.work)
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    site = work / 'site'
    # pip builds from a copy: the source folder stays as it is.
    src = work / 'src'
    shutil.copytree(SOURCE, src, ignore=shutil.ignore_patterns('__pycache__'))
    # The wheel takes the library of the build folder the tested one is in.
    pip_env = dict(os.environ, ROWVAULT_BUILD_DIR=str(Path(args.lib).resolve().parents[1]))
    p = subprocess.run([sys.executable, '-m', 'pip', 'install', '--no-index', '--no-deps', '--disable-pip-version-check',
                        '--no-cache-dir', '--target', str(site), str(src)], capture_output=True, text=True, env=pip_env)
    if p.returncode != 0 or not (site / 'rowvault' / '__init__.py').exists():
        print('FAIL pip install ./python:\n' + p.stdout + p.stderr)
        return 1
    script = work / 'checks.py'
    script.write_text(CHECKS)
    failures = 0
    # Through ROWVAULT_LIBRARY, then with the library beside the module.
    beside = site / 'rowvault' / 'librowvault.so'
    runs = [('ROWVAULT_LIBRARY', {'ROWVAULT_LIBRARY': args.lib}, args.lib),
            ('beside the module', {}, str(beside.resolve()))]
    for what, extra, expect in runs:
        if not extra:
            shutil.copy(args.lib, beside)
        env = {k: v for k, v in os.environ.items() if k != 'ROWVAULT_LIBRARY'}
        env.update(extra)
        env['PYTHONPATH'] = str(site)
        env['EXPECT_LIBRARY'] = expect
        case = work / what.replace(' ', '-')
        case.mkdir()
        r = subprocess.run([sys.executable, str(script), str(case)], env=env, capture_output=True, text=True)
        print('%s: %s' % (what, r.stdout.strip().replace('\n', '\n  ')))
        if r.returncode != 0:
            sys.stderr.write(r.stderr)
            failures += 1
    corpus_script = work / 'corpus.py'
    corpus_script.write_text(CORPUS_CHECK)
    env = dict(os.environ, PYTHONPATH=str(site), ROWVAULT_LIBRARY=args.lib)
    r = subprocess.run([sys.executable, str(corpus_script), args.corpus], env=env, capture_output=True, text=True)
    print('corpus: ' + r.stdout.strip().replace('\n', '\n  '))
    if r.returncode != 0:
        sys.stderr.write(r.stderr)
        failures += 1
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
