#!/usr/bin/python3
"""librowvault.so driven by a host in another language (Python's ctypes).

Rows go in through addRow as zero-terminated UTF-16, workbooks come out through
exportar and are read back with python3-xlrd (every cell a text cell with cell
format 15, Arial 10) and, when soffice is installed, converted to CSV by
LibreOffice. Failures are read from lastError: rows and columns out of range,
paths that cannot be written, a write that fails half way (file size limit),
and memory that runs out in addRow (address space limit).
"""
import argparse
import csv
import ctypes
import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
from pathlib import Path

try:
    import xlrd
except ImportError as e:
    print('FAIL: %s (apt-get install python3-xlrd)' % e)
    sys.exit(1)

PRECIOUS = b'an existing file that a failed export must keep\n'


class Rowvault:
    """The four functions of the library, with Python strings."""

    def __init__(self, path):
        self.lib = ctypes.CDLL(path)
        self.lib.addRow.argtypes = [ctypes.c_void_p]
        self.lib.addRow.restype = None
        self.lib.clearRows.argtypes = []
        self.lib.clearRows.restype = None
        self.lib.exportar.argtypes = [ctypes.c_void_p]
        self.lib.exportar.restype = None
        self.lib.lastError.argtypes = []
        self.lib.lastError.restype = ctypes.c_void_p

    @staticmethod
    def utf16z(text):
        """A zero-terminated UTF-16 copy of text (lone surrogates allowed)."""
        data = text.encode('utf-16-le', 'surrogatepass') + b'\0\0'
        return ctypes.create_string_buffer(data, len(data))

    def add_row(self, text):
        self.lib.addRow(None if text is None else self.utf16z(text))

    def add_raw(self, buffer):
        self.lib.addRow(buffer)

    def clear_rows(self):
        self.lib.clearRows()

    def export(self, path):
        self.lib.exportar(None if path is None else self.utf16z(str(path)))
        return self.last_error()

    def last_error(self):
        p = self.lib.lastError()
        if not p:
            return None
        units = ctypes.cast(p, ctypes.POINTER(ctypes.c_uint16))
        out = bytearray()
        i = 0
        while units[i] != 0:
            out += units[i].to_bytes(2, 'little')
            i += 1
        return out.decode('utf-16-le', 'surrogatepass')


def cell_name(r, c):
    letters = ''
    c += 1
    while c:
        c, rem = divmod(c - 1, 26)
        letters = chr(65 + rem) + letters
    return '%s%d' % (letters, r + 1)


def open_book(path):
    with open(os.devnull, 'w') as devnull:
        return xlrd.open_workbook(str(path), formatting_info=True, logfile=devnull)


def read_cells(path, problems, what):
    """The non-empty cells of the only sheet as {"B2": text}; checks that each is
    a text cell with format 15 and that format 15 is Arial 10."""
    book = open_book(path)
    if book.sheet_names() != ['Sheet1']:
        problems.append('%s: sheets %r' % (what, book.sheet_names()))
    xf = book.xf_list[15]
    font = book.font_list[xf.font_index]
    if (font.name, font.height) != ('Arial', 200):
        problems.append('%s: format 15 has font %r %d' % (what, font.name, font.height))
    sheet = book.sheet_by_index(0)
    cells = {}
    for r in range(sheet.nrows):
        for c in range(sheet.row_len(r)):
            cell = sheet.cell(r, c)
            if cell.ctype == xlrd.XL_CELL_EMPTY:
                continue
            name = cell_name(r, c)
            if cell.ctype != xlrd.XL_CELL_TEXT:
                problems.append('%s: %s is not a text cell (%r)' % (what, name, cell))
            if cell.xf_index != 15:
                problems.append('%s: %s has cell format %d' % (what, name, cell.xf_index))
            cells[name] = cell.value
    return cells


def short(v, n=60):
    r = repr(v)
    return r if len(r) <= n else r[:n] + '...(%d chars)' % len(v)


def compare(what, got, want, problems):
    if got == want:
        return
    for k in sorted(set(got) | set(want), key=lambda n: (int(''.join(filter(str.isdigit, n))), len(n), n)):
        if got.get(k) != want.get(k):
            problems.append('%s: %s is %s, expected %s' % (what, k, short(got.get(k)), short(want.get(k))))
            break


# Rows as the host passes them to addRow (None: a null pointer), and the cells
# of the result.
LONG8 = 'a' * 10000 + '\xe9'                        # 8-bit, 10,001 bytes
LONG16 = '\u0416' * 9000                            # 16-bit, 18,000 bytes
MIXED = 'b' * 8000 + '\u4e2d' * 500 + 'c' * 3000    # changes width past a record boundary
LONGEST = 'z' * 32767
CASES = [
    ('no rows', [], {}),
    ('empty and null rows', ['a', '', None, 'b'], {'A1': 'a', 'A4': 'b'}),
    ('trailing separator', ['a|b|'], {'A1': 'a', 'B1': 'b'}),
    ('leading separator', ['|x'], {'B1': 'x'}),
    ('spaces kept', ['  lead|trail  | both ', ' '], {'A1': '  lead', 'B1': 'trail  ', 'C1': ' both ', 'A2': ' '}),
    ('control characters are text', ['a\tb|c\r\nd|\x01'], {'A1': 'a\tb', 'B1': 'c\r\nd', 'C1': '\x01'}),
    ('~ inside a row', ['a~b', 'c'], {'A1': 'a', 'A2': 'b', 'A3': 'c'}),
    ('quoted separator', ['x|"p|q"|y'], {'A1': 'x', 'B1': 'p|q', 'C1': 'y'}),
    ('doubled quotes', ['x|"a ""b"""'], {'A1': 'x', 'B1': 'a "b"'}),
    ('empty quoted field', ['x|""'], {'A1': 'x'}),
    ('text after a closing quote', ['x|"ab"cd|y'], {'A1': 'x', 'B1': 'ab', 'C1': 'cd', 'D1': 'y'}),
    ('unclosed quote abc', ['x|"abc'], {'A1': 'x', 'B1': 'abc'}),
    ('unclosed quote ab', ['x|"ab'], {'A1': 'x', 'B1': 'ab'}),
    ('unclosed quote a', ['x|"a'], {'A1': 'x', 'B1': 'a'}),
    ('lone quote', ['x|"'], {'A1': 'x'}),
    ('quote inside a plain field', ['a"b|c"'], {'A1': 'a"b', 'B1': 'c"'}),
    ('row beginning with a quote', ['"p|q"|y', 'z'], {'A1': 'p|q', 'B1': 'y', 'A2': 'z'}),
    ('row quote never closed', ['"abc|d', 'e'], {'A1': 'abc|d', 'A2': 'e'}),
    ('nothing recognised', ['12|3.5|10%|TRUE|2013-01-01|=A1|-0|1E5'],
     {'A1': '12', 'B1': '3.5', 'C1': '10%', 'D1': 'TRUE', 'E1': '2013-01-01', 'F1': '=A1', 'G1': '-0',
      'H1': '1E5'}),
    ('8-bit and 16-bit texts', ['caf\xe9|na\xefve|\xff', '\u041f\u0440\u0438\u0432\u0435\u0442|\u4e2d\u6587|\u20ac'],
     {'A1': 'caf\xe9', 'B1': 'na\xefve', 'C1': '\xff', 'A2': '\u041f\u0440\u0438\u0432\u0435\u0442',
      'B2': '\u4e2d\u6587', 'C2': '\u20ac'}),
    ('surrogate pairs', ['\U0001F600|\U0001D11Ex|a\U0001F600b'],
     {'A1': '\U0001F600', 'B1': '\U0001D11Ex', 'C1': 'a\U0001F600b'}),
    ('combining mark after a separator', ['e|\u0301x'], {'A1': 'e', 'B1': '\u0301x'}),
    ('texts beyond one record', [LONG8 + '|' + LONG16, MIXED + '|' + LONGEST],
     {'A1': LONG8, 'B1': LONG16, 'A2': MIXED, 'B2': LONGEST}),
    ('many strings across record boundaries',
     ['|'.join('%s%d' % ('\u0436' if (r + c) % 3 == 0 else 'w', r * 40 + c) * (1 + (r * 40 + c) % 23)
               for c in range(40)) for r in range(60)],
     {cell_name(r, c): '%s%d' % ('\u0436' if (r + c) % 3 == 0 else 'w', r * 40 + c) * (1 + (r * 40 + c) % 23)
      for r in range(60) for c in range(40)}),
    ('256 fields', ['|'.join('c%d' % j for j in range(256)), '|' * 255 + 'last', '|' * 255],
     dict([(cell_name(0, j), 'c%d' % j) for j in range(256)] + [('IV2', 'last')])),
]

# Cases LibreOffice converts to CSV (no control characters: CSV would change them).
LIBREOFFICE_CASES = ['quoted separator', 'row beginning with a quote', 'row quote never closed',
                     'nothing recognised', '8-bit and 16-bit texts', 'surrogate pairs', 'texts beyond one record',
                     '256 fields']


def run_cases(rv, work, problems):
    written = {}
    for name, rows, want in CASES:
        path = work / ('case-%02d.xls' % len(written))
        rv.clear_rows()
        for row in rows:
            rv.add_row(row)
        err = rv.export(path)
        if err != '':
            problems.append('%s: lastError %r' % (name, err))
            continue
        compare(name, read_cells(path, problems, name), want, problems)
        written[name] = (path, want)
    return written


def check_buffer_rules(rv, work, problems):
    # A second export without clearRows writes the same cells; rows added after
    # an export join the earlier ones.
    rv.clear_rows()
    rv.add_row('a|b')
    rv.add_row('\u0416')
    want = {'A1': 'a', 'B1': 'b', 'A2': '\u0416'}
    for i in (1, 2):
        p = work / ('again-%d.xls' % i)
        if rv.export(p) != '':
            problems.append('export %d: %r' % (i, rv.last_error()))
        else:
            compare('export %d without clearRows' % i, read_cells(p, problems, 'again'), want, problems)
    rv.add_row('c')
    p = work / 'again-3.xls'
    rv.export(p)
    compare('row added after an export', read_cells(p, problems, 'again'), dict(want, A3='c'), problems)

    # The text is copied at once and read up to its first U+0000.
    rv.clear_rows()
    buf = rv.utf16z('ab\0cd|ef')
    rv.add_raw(buf)
    ctypes.memmove(buf, 'XY'.encode('utf-16-le'), 4)
    p = work / 'copied.xls'
    rv.export(p)
    compare('text copied, read to U+0000', read_cells(p, problems, 'copied'), {'A1': 'ab'}, problems)

    # Exactly the path given, replacing a file of that name.
    sub = work / 'exact'
    shutil.rmtree(sub, ignore_errors=True)
    sub.mkdir()
    target = sub / 'out.data'
    target.write_bytes(PRECIOUS)
    rv.clear_rows()
    rv.add_row('new')
    if rv.export(target) != '':
        problems.append('export over an existing file: %r' % rv.last_error())
    names = sorted(p.name for p in sub.iterdir())
    if names != ['out.data']:
        problems.append('export to out.data left %r' % names)
    elif target.read_bytes() == PRECIOUS:
        problems.append('an existing file was not replaced')
    else:
        compare('replaced file', read_cells(target, problems, 'replaced'), {'A1': 'new'}, problems)
    rv.clear_rows()


def check_limits(rv, work, problems):
    # 65,536 rows succeed; one more empty row (or null) changes nothing.
    rv.clear_rows()
    want = {}
    for i in range(65536):
        row = 'r%d|\u0436%d|same' % (i, i % 1000)
        rv.add_row(row)
        want[cell_name(i, 0)] = 'r%d' % i
        want[cell_name(i, 1)] = '\u0436%d' % (i % 1000)
        want[cell_name(i, 2)] = 'same'
    p = work / 'rows-65536.xls'
    if rv.export(p) != '':
        problems.append('65,536 rows: %r' % rv.last_error())
    else:
        compare('65,536 rows', read_cells(p, problems, '65,536 rows'), want, problems)
    rv.add_row('')
    rv.add_row(None)
    p = work / 'rows-65536-empty.xls'
    if rv.export(p) != '':
        problems.append('65,536 rows and empty ones: %r' % rv.last_error())
    elif open_book(p).sheet_by_index(0).nrows != 65536:
        problems.append('65,536 rows and empty ones: %d rows' % open_book(p).sheet_by_index(0).nrows)

    # A non-empty 65,537th row, or a 257th field: no file, an existing one kept.
    failing = [
        ('row 65,537', lambda: rv.add_row('x'), 'Invalid Row (65536)'),
        ('row 65,537 of empty fields', lambda: rv.add_row('|'), 'Invalid Row (65536)'),
    ]
    for name, add, message in failing:
        for existing in (False, True):
            rv.clear_rows()
            for i in range(65536):
                rv.add_row('r')
            add()
            check_failure(rv, work, name, existing, message, problems)
    for name, row in [('257 empty fields', '|' * 256), ('257 fields', 'v|' * 256 + 'w'),
                      ('257th field empty', 'v|' * 256)]:
        for existing in (False, True):
            rv.clear_rows()
            rv.add_row('fine')
            rv.add_row(row)
            check_failure(rv, work, name, existing, 'Invalid Column (256)', problems)
    rv.clear_rows()


def check_failure(rv, work, name, existing, message, problems):
    sub = work / 'fail'
    shutil.rmtree(sub, ignore_errors=True)
    sub.mkdir()
    target = sub / 'out.xls'
    if existing:
        target.write_bytes(PRECIOUS)
    err = rv.export(target)
    what = '%s%s' % (name, ' over an existing file' if existing else '')
    if err != message:
        problems.append('%s: lastError %r, expected %r' % (what, err, message))
    left = sorted(p.name for p in sub.iterdir())
    if left != (['out.xls'] if existing else []):
        problems.append('%s: the folder holds %r' % (what, left))
    elif existing and target.read_bytes() != PRECIOUS:
        problems.append('%s: the existing file changed' % what)


def check_paths(rv, work, problems):
    rv.clear_rows()
    rv.add_row('a')
    missing = work / 'no such folder' / 'out.xls'
    err = rv.export(missing)
    want = 'Can\'t write to file "%s". Check it is not in use by another user: ' % missing
    if not err.startswith(want) or len(err) == len(want):
        problems.append('missing folder: lastError %r' % err)
    # The failure goes away with the next export that succeeds; the buffer is as it was.
    p = work / 'after-failure.xls'
    if rv.export(p) != '':
        problems.append('export after a failure: %r' % rv.last_error())
    else:
        compare('buffer after a failure', read_cells(p, problems, 'after failure'), {'A1': 'a'}, problems)
    # A null path is an empty name: it fails and leaves nothing in the current folder.
    sub = work / 'null-path'
    shutil.rmtree(sub, ignore_errors=True)
    sub.mkdir()
    cwd = os.getcwd()
    os.chdir(sub)
    try:
        err = rv.export(None)
    finally:
        os.chdir(cwd)
    if not err.startswith('Can\'t write to file ""'):
        problems.append('null path: lastError %r' % err)
    if list(sub.iterdir()):
        problems.append('null path left %r' % [p.name for p in sub.iterdir()])
    rv.clear_rows()


# --- Checks in a child process, under a resource limit ----------------------

def child_write_limit(lib, work):
    """The file size limit cuts the write half way: the partial file goes, an
    existing one stays."""
    rv = Rowvault(lib)
    for existing in (False, True):
        sub = Path(work) / 'write-limit'
        shutil.rmtree(sub, ignore_errors=True)
        sub.mkdir()
        target = sub / 'out.xls'
        if existing:
            target.write_bytes(PRECIOUS)
        rv.clear_rows()
        for i in range(3000):
            rv.add_row('row %d|%s' % (i, 'x' * 100 + str(i)))
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        soft, hard = resource.getrlimit(resource.RLIMIT_FSIZE)
        resource.setrlimit(resource.RLIMIT_FSIZE, (65536, hard))
        try:
            err = rv.export(target)
        finally:
            resource.setrlimit(resource.RLIMIT_FSIZE, (soft, hard))
        left = sorted(p.name for p in sub.iterdir())
        print('lastError=%r' % err)
        print('left=%r' % left)
        print('kept=%r' % (existing and target.read_bytes() == PRECIOUS))


def vm_size():
    with open('/proc/self/status') as f:
        for line in f:
            if line.startswith('VmSize:'):
                return int(line.split()[1]) * 1024
    raise RuntimeError('no VmSize')


def child_memory_limit(lib, work):
    """addRow runs out of memory: the row is refused, reported, and every export
    fails until clearRows."""
    rv = Rowvault(lib)
    target = Path(work) / 'oom.xls'
    if target.exists():
        target.unlink()
    rv.add_row('kept')
    big = rv.utf16z('m' * 40_000_000)  # 80 MB to copy
    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    resource.setrlimit(resource.RLIMIT_AS, (vm_size() + 32 * 1024 * 1024, hard))
    try:
        rv.add_raw(big)
        print('addRow=%r' % rv.last_error())
    finally:
        resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
    del big
    print('export=%r' % rv.export(target))
    print('file=%r' % target.exists())
    rv.clear_rows()
    rv.add_row('after')
    print('after clearRows=%r' % rv.export(target))
    print('file=%r' % target.exists())


def run_child(lib, work, kind):
    p = subprocess.run([sys.executable, __file__, '--lib', lib, '--work', str(work), '--child', kind],
                       capture_output=True, timeout=600)
    if p.returncode != 0:
        return None, 'exit %d: %s' % (p.returncode, p.stderr.decode('utf-8', 'replace')[-500:])
    return p.stdout.decode('utf-8'), None


def check_children(args, work, problems):
    out, err = run_child(args.lib, work, 'write-limit')
    if err:
        problems.append('write limit: child ' + err)
    else:
        want = ''.join('lastError=%r\nleft=%r\nkept=%r\n' % (
            'Can\'t write to file "%s". Check it is not in use by another user: File too large'
            % (work / 'write-limit' / 'out.xls'), left, kept)
            for left, kept in (([], False), (['out.xls'], True)))
        if out != want:
            problems.append('write limit: %r, expected %r' % (out, want))
    if args.sanitized:
        print('SKIP memory limit: the sanitizers reserve the address space')
        return
    out, err = run_child(args.lib, work, 'memory-limit')
    if err:
        problems.append('memory limit: child ' + err)
    else:
        want = ("addRow='Out of memory'\nexport='Out of memory'\nfile=False\n"
                "after clearRows=''\nfile=True\n")
        if out != want:
            problems.append('memory limit: %r, expected %r' % (out, want))
        else:
            cells = read_cells(work / 'oom.xls', problems, 'after memory limit')
            compare('after memory limit', cells, {'A1': 'after'}, problems)


# --- LibreOffice -------------------------------------------------------------

def csv_cells(path):
    cells = {}
    with open(path, newline='', encoding='utf-8') as f:
        for r, row in enumerate(csv.reader(f)):
            for c, v in enumerate(row):
                if v != '':
                    cells[cell_name(r, c)] = v
    return cells


def check_libreoffice(written, problems):
    if not shutil.which('soffice'):
        print('SKIP LibreOffice: soffice is not installed')
        return
    with tempfile.TemporaryDirectory() as tmp:
        tmp = Path(tmp)
        files = []
        for i, name in enumerate(LIBREOFFICE_CASES):
            if name not in written:
                continue
            src = tmp / ('lo%02d.xls' % i)
            shutil.copy(written[name][0], src)
            files.append((name, src))
        cmd = ['soffice', '-env:UserInstallation=file://%s/profile' % tmp, '--headless', '--norestore',
               '--convert-to', 'csv:Text - txt - csv (StarCalc):44,34,76,1', '--outdir', str(tmp / 'out')]
        cmd += [str(src) for _, src in files]
        try:
            p = subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True, timeout=600)
        except subprocess.TimeoutExpired:
            problems.append('LibreOffice: timed out')
            return
        if p.returncode != 0:
            problems.append('LibreOffice: exit %d: %s' % (p.returncode, p.stderr.decode('utf-8', 'replace')[:300]))
            return
        for name, src in files:
            out = tmp / 'out' / (src.stem + '.csv')
            if not out.exists():
                problems.append('LibreOffice: no CSV for %s' % name)
                continue
            compare('LibreOffice, ' + name, csv_cells(out), written[name][1], problems)
        print('LibreOffice converted %d workbooks' % len(files))


def engine_functions():
    """The functions rowvault/engine.h declares."""
    header = Path(__file__).resolve().parents[2] / 'export' / 'rowvault' / 'engine.h'
    return re.findall(r'ROWVAULT_ENGINE_API[^;(]*?\b(rowvault_\w+)\(', header.read_text())


def check_exports(lib, problems):
    """The library exports the four functions and those of rowvault/engine.h,
    and nothing of the engine."""
    if not shutil.which('nm'):
        print('SKIP exports: nm is not installed')
        return
    p = subprocess.run(['nm', '-D', '--defined-only', lib], capture_output=True, text=True)
    names = sorted(line.split()[-1] for line in p.stdout.splitlines() if line.strip())
    want = sorted(['addRow', 'clearRows', 'exportar', 'lastError'] + engine_functions())
    if p.returncode != 0 or len(want) < 6 or names != want:
        problems.append('exported names: %r, expected %r %s' % (names[:40], want, p.stderr[:200]))


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument('--lib', required=True, help='path of librowvault.so')
    ap.add_argument('--work', required=True, help='scratch folder')
    ap.add_argument('--sanitized', action='store_true', help='the library is built with the sanitizers')
    ap.add_argument('--child', help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.child == 'write-limit':
        child_write_limit(args.lib, args.work)
        return 0
    if args.child == 'memory-limit':
        child_memory_limit(args.lib, args.work)
        return 0

    work = Path(args.work).resolve() / 'rowvault_so'
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    rv = Rowvault(args.lib)
    problems = []
    check_exports(args.lib, problems)
    if rv.last_error() != '':
        problems.append('lastError before any export: %r' % rv.last_error())
    written = run_cases(rv, work, problems)
    check_buffer_rules(rv, work, problems)
    check_paths(rv, work, problems)
    check_limits(rv, work, problems)
    check_children(args, work, problems)
    check_libreoffice(written, problems)
    for p in problems:
        print('FAIL ' + p)
    print('%s: librowvault.so from ctypes, %d cases, %d problems'
          % ('FAIL' if problems else 'OK', len(CASES), len(problems)))
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
