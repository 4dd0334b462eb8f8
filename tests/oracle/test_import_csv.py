#!/usr/bin/python3
"""Delimited text imported with `rowvault import` against Python's csv module.

Generated files (quoted fields holding separators, quotes, LF and CR LF; CR LF,
LF and CR line ends; empty fields; text right after a closing quote; a quoted
field never closed; every separator and encoding: UTF-8 with and without byte
order mark, UTF-16 in both byte orders, Windows-1252, ASCII) and real ones
(Debian's distro-info tables, and CSV that Gnumeric writes from a sample of the
corpus) are imported, and the workbook read back with python3-xlrd. Every field
that the csv module reads from the same text must be the cell at its row and
column: with --text-columns over all columns, exactly that text; otherwise of
the type recognition gives it (numbers, percentages, booleans, ISO dates; the
rest text as it stands). --skip-columns leaves its column empty. Input that is
not valid in its encoding is refused with the line and byte offset. Every
workbook imported in general mode, written out again with `rowvault csv` (in
each separator and encoding) and imported again, gives back its cells: the same
types and values.
"""
import csv
import datetime
import io
import os
import random
import re
import shutil
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import oracle_common as oc  # noqa: E402

try:
    import xlrd
except ImportError as e:
    print('FAIL: %s (apt-get install python3-xlrd)' % e)
    sys.exit(1)

ALL_TEXT = ','.join(xlrd.colname(c) for c in range(256))
NUMBER = re.compile(r'-?\d{1,9}(\.\d{1,6})?')
PERCENT = re.compile(r'-?\d{1,4}%')
ISO_DATE = re.compile(r'(\d{4})-(\d\d)-(\d\d)')
EPOCH = datetime.date(1899, 12, 30)

WORDS = ['alpha', 'Bravo charlie', 'x', 'naïve', 'Größe', 'Crème brûlée', 'Привет', '中文', 'emoji 😀',
         '€ 5 and a half', 'tab\there', 'semi;colon', 'comma, too', 'quote " inside', '"quoted"',
         'line\nbreak', 'cr lf\r\ninside', ' padded ', 'trailing\\', "it's", '==x', '1 2 3']
NUMBERS = ['0', '7', '-12', '3.25', '1000000', '-0.5', '42.000001']
OTHER = ['TRUE', 'false', '25%', '2024-01-31', '1999-12-31', '']


def expect_general(field):
    """(xlrd cell type, value) recognition gives the field, or None when it is text."""
    t = field.strip(' ')
    if NUMBER.fullmatch(t):
        return xlrd.XL_CELL_NUMBER, float(t)
    if PERCENT.fullmatch(t):
        return xlrd.XL_CELL_NUMBER, float(t[:-1]) / 100
    if t.upper() in ('TRUE', 'FALSE'):
        return xlrd.XL_CELL_BOOLEAN, int(t.upper() == 'TRUE')
    m = ISO_DATE.fullmatch(t)
    if m:
        d = datetime.date(int(m.group(1)), int(m.group(2)), int(m.group(3)))
        return xlrd.XL_CELL_DATE, float((d - EPOCH).days)
    return None


LONG_NUMBER = re.compile(r'-?\d+(\.\d+)?([eE][-+]?\d+)?')
DATE_LIKE = re.compile(r'[\d/:. -]*\d[\d/:. -]*( ?[AaPp][Mm])?')


def recognised_as(field, got):
    """Real files hold more forms than generated ones: a long number, a date or time
    with its separators. True when got is a fair reading of such a field."""
    t = field.strip(' ')
    if got[0] == xlrd.XL_CELL_NUMBER and LONG_NUMBER.fullmatch(t):
        return abs(float(t) - got[1]) <= 1e-14 * abs(float(t))
    return got[0] == xlrd.XL_CELL_DATE and DATE_LIKE.fullmatch(t) is not None


def compare(label, text, sep, sheet, text_cols, skip_col, problems, real=False):
    """The sheet against csv's reading of text; appends at most a few problems."""
    rows = list(csv.reader(io.StringIO(text, newline=''), delimiter=sep))
    found = 0
    for r, fields in enumerate(rows):
        for c, field in enumerate(fields):
            cell = sheet.cell(r, c) if r < sheet.nrows and c < sheet.row_len(r) else None
            ctype = cell.ctype if cell is not None else xlrd.XL_CELL_EMPTY
            value = cell.value if cell is not None else ''
            if field == '' or c == skip_col:
                want = (xlrd.XL_CELL_EMPTY, '')
            elif text_cols or expect_general(field) is None:
                want = (xlrd.XL_CELL_TEXT, field)
            else:
                want = expect_general(field)
            got = (ctype if ctype != xlrd.XL_CELL_BLANK else xlrd.XL_CELL_EMPTY, value)
            if got != want and not (real and not text_cols and recognised_as(field, got)):
                problems.append('%s: row %d col %d: csv %r, want %r, got %r' % (label, r + 1, c + 1, field, want, got))
                found += 1
                if found >= 3:
                    return
    # Nothing beyond what csv reads.
    for r in range(sheet.nrows):
        width = len(rows[r]) if r < len(rows) else 0
        for c in range(width, sheet.row_len(r)):
            if sheet.cell(r, c).ctype not in (xlrd.XL_CELL_EMPTY, xlrd.XL_CELL_BLANK):
                problems.append('%s: extra cell at row %d col %d: %r' % (label, r + 1, c + 1, sheet.cell(r, c).value))
                return


def import_and_compare(cli, work, label, data, text, sep, encoding, problems, text_cols=False, skip_col=None,
                       real=False):
    src, out = work / (label + '.csv'), work / (label + '.xls')
    src.write_bytes(data)
    args = ['import', '--sep', {',': ',', ';': ';', '\t': 'tab'}[sep]]
    if encoding:
        args += ['--encoding', encoding]
    if text_cols:
        args += ['--text-columns', ALL_TEXT]
    if skip_col is not None:
        args += ['--skip-columns', xlrd.colname(skip_col)]
    r = oc.run(cli, *args, src, out)
    if r.rc != 0:
        problems.append('%s: %s' % (label, r.describe()))
        return
    if not text_cols and skip_col is None:
        ROUND_TRIPS.append((label, out, sep, encoding))
    compare(label, text, sep, xlrd.open_workbook(str(out)).sheet_by_index(0), text_cols, skip_col, problems, real)


def generated(rng, sep, repertoire):
    """A table written as a spreadsheet would write it, with the line ends mixed."""
    pool = [w for w in WORDS + NUMBERS + OTHER if repertoire is None or all(ch in repertoire for ch in w)]
    buf = io.StringIO(newline='')
    w = csv.writer(buf, delimiter=sep, lineterminator=rng.choice(['\r\n', '\n']))
    for _ in range(rng.randint(1, 60)):
        w.writerow([rng.choice(pool) for _ in range(rng.randint(1, 12))])
    text = buf.getvalue()
    if rng.random() < 0.3:
        text = text.replace('\r\n', '\r') if '\r\n' in text else text
    return text


def encodings_of(text):
    """(label, bytes, --encoding) for every encoding that can hold text."""
    out = [('utf8', text.encode('utf-8'), None), ('utf8bom', b'\xef\xbb\xbf' + text.encode('utf-8'), 'utf-8'),
           ('utf16le', b'\xff\xfe' + text.encode('utf-16-le'), 'utf-16'),
           ('utf16be', b'\xfe\xff' + text.encode('utf-16-be'), 'utf-16'),
           ('utf16detected', b'\xff\xfe' + text.encode('utf-16-le'), None)]
    try:
        out.append(('cp1252', text.encode('cp1252'), 'windows-1252'))
    except UnicodeEncodeError:
        pass
    if text.isascii():
        out.append(('ascii', text.encode('ascii'), 'ascii'))
    return out


ROUND_TRIPS = []  # (label, workbook, separator, encoding) of the general imports


def cells(path):
    sheet = xlrd.open_workbook(str(path)).sheet_by_index(0)
    out = {}
    for r in range(sheet.nrows):
        for c in range(sheet.row_len(r)):
            cell = sheet.cell(r, c)
            if cell.ctype not in (xlrd.XL_CELL_EMPTY, xlrd.XL_CELL_BLANK):
                out[(r, c)] = (cell.ctype, cell.value)
    return out


def round_trip(cli, work, label, book, sep, encoding, problems):
    """book written with `rowvault csv` and imported again: the same cells."""
    text, again = work / (label + '.back.csv'), work / (label + '.back.xls')
    sep_arg = {',': ',', ';': ';', '\t': 'tab'}[sep]
    enc = ['--encoding', encoding] if encoding in ('utf-16', 'windows-1252', 'ascii') else []
    r = oc.run(cli, 'csv', book, '--sep', sep_arg, *enc, '-o', text)
    if r.rc == 0:
        r = oc.run(cli, 'import', '--sep', sep_arg, *enc, text, again)
    if r.rc != 0:
        problems.append('round trip %s: %s' % (label, r.describe()))
        return
    a, b = cells(book), cells(again)

    def same(x, y):
        # A number shows 15 significant digits, as spreadsheets show it.
        if x is None or y is None or x[0] != y[0] or x[0] != xlrd.XL_CELL_NUMBER:
            return x == y
        return abs(x[1] - y[1]) <= 1e-14 * abs(x[1])

    diff = sorted(k for k in set(a) | set(b) if not same(a.get(k), b.get(k)))[:3]
    if diff:
        problems.append('round trip %s: %d cells differ, e.g. %s' %
                        (label, len(diff), ['%r: %r -> %r' % (k, a.get(k), b.get(k)) for k in diff]))


HAND = [
    'a,b,c\n1,2,3\n',
    '"x,y",z\r\n"a ""b""",,c\r\n',
    '"ab"cd,e\n"ab" ,"c"""\n',
    'a,"line\nbreak","cr\r\nlf"\r\nnext,row\n',
    'one\rtwo\r\rthree',
    ',,\n,x,\n\n',
    'x"y",z\n',
    'a,"never closed, it runs\nto the end',
]


def gnumeric_csvs(corpus, work, count):
    """CSV that Gnumeric writes from a sample of the corpus: real quoting of real data."""
    if shutil.which('ssconvert') is None:
        return []
    files = [p for p in oc.corpus_files(corpus) if p.stat().st_size < 400000]
    random.Random(3).shuffle(files)
    texts = []
    for p in files:
        if len(texts) >= count:
            break
        out = work / ('gnumeric-%d.csv' % len(texts))
        try:
            subprocess.run(['ssconvert', str(p), str(out)], stdin=subprocess.DEVNULL, capture_output=True,
                           timeout=60)
        except subprocess.TimeoutExpired:
            continue
        if out.is_file() and out.stat().st_size > 200:
            texts.append((p.name, out.read_bytes().decode('utf-8', 'replace')))
    return texts


def main():
    args = oc.parse_args(__doc__)
    work = Path(oc.fresh_dir(os.path.join(args.work, 'import_csv')))
    problems = []
    rng = random.Random(20261221)
    cases = 0

    for i, text in enumerate(HAND):
        for sep in (',',):
            import_and_compare(args.cli, work, 'hand%d' % i, text.encode('utf-8'), text, sep, None, problems)
            import_and_compare(args.cli, work, 'hand%d-text' % i, text.encode('utf-8'), text, sep, None, problems,
                               text_cols=True)
            cases += 2

    cp1252 = set(bytes(range(0x20, 0x7F)).decode('cp1252') + '\t\r\n' +
                 bytes(b for b in range(0xA0, 0x100)).decode('cp1252') + '€')
    ascii_only = set(chr(c) for c in range(0x80))
    for i in range(36):
        sep = (',', ';', '\t')[i % 3]
        repertoire = (None, cp1252, ascii_only)[(i // 3) % 3]
        text = generated(rng, sep, repertoire)
        for label, data, encoding in encodings_of(text):
            name = 'gen%d-%s' % (i, label)
            mode = i % 3
            import_and_compare(args.cli, work, name, data, text, sep, encoding, problems, text_cols=mode == 1,
                               skip_col=1 if mode == 2 else None)
            cases += 1

    real = []
    for p in sorted(Path('/usr/share/distro-info').glob('*.csv')):
        real.append((p.name, p.read_text(encoding='utf-8')))
    real += gnumeric_csvs(args.corpus, work, 6)
    for i, (name, text) in enumerate(real):
        for text_cols in (True, False):
            import_and_compare(args.cli, work, 'real%d-%s' % (i, text_cols), text.encode('utf-8'), text, ',', None,
                               problems, text_cols=text_cols, real=True)
            cases += 1

    for label, book, sep, encoding in ROUND_TRIPS:
        round_trip(args.cli, work, label, book, sep, encoding, problems)
    cases += len(ROUND_TRIPS)

    # Broken input: refused with where it broke, and OUT left as it was.
    out = work / 'kept.xls'
    out.write_bytes(b'old')
    for data, encoding, message in [
            (b'ok\r\nfine,\xc3\xa9\r\nbad\xff', None, 'The input is not valid utf-8 text: line 3, byte offset 16'),
            (b'\xff\xfe' + 'a\n'.encode('utf-16-le') + b'\x00\xdc', None,
             'The input is not valid utf-16 text: line 2, byte offset 6'),
            (b'ab\n\x81', 'windows-1252', 'The input is not valid windows-1252 text: line 2, byte offset 3')]:
        src = work / 'bad.csv'
        src.write_bytes(data)
        r = oc.run(args.cli, 'import', *(['--encoding', encoding] if encoding else []), src, out)
        err = r.err.decode('utf-8', 'replace').strip()
        if r.rc != 1 or err != message or out.read_bytes() != b'old':
            problems.append('broken input %r: %s' % (data, r.describe()))
        cases += 1

    if problems:
        print('FAIL: %d problems in %d imports' % (len(problems), cases))
        for p in problems[:40]:
            print('  ' + p)
        sys.exit(1)
    print('OK: %d imports (%d real files) read as csv reads them' % (cases, len(real)))


if __name__ == '__main__':
    main()
