#!/usr/bin/python3
"""Random sessions through the engine's C functions (by way of the Python
module) on real workbooks of the corpus. A refused call must change nothing:
the book after it saves to the very bytes it saved before, and reads the same
through the engine (sheets, visibility, cells, formulas, names, pictures,
links). Every save loads again in the engine; a sample of them in xlrd too.

  engine_harness.py --lib LIB --corpus DIR --work DIR [--seconds N] [--seed N] [--only FILE]

Prints one line per finding and a summary; exits 1 when anything was found."""
import argparse
import os
import random
import sys
import time
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[2] / 'python'


def corpus_files(corpus, limit_bytes=2_000_000):
    files = []
    for line in (corpus / 'MANIFEST.tsv').read_text().splitlines()[1:]:
        name, size, _sha, kind = line.split('\t')[:4]
        if kind == 'biff8' and int(size) <= limit_bytes:
            files.append(corpus / name)
    return files


def snapshot(rv, book, cell_limit=4000):
    """What the engine reads of the book, cells sampled up to cell_limit."""
    sheets = []
    budget = cell_limit
    for s in book.sheets:
        rows, cols = s.extent
        cells = {}
        for r in range(1, rows + 1):
            for c in range(1, min(cols, 64) + 1):
                if budget <= 0:
                    break
                budget -= 1
                try:
                    v = s[(r, c)]
                    f = s.formula((r, c)) if v is not None or s.is_formula((r, c)) else None
                except rv.Error as e:
                    v, f = 'ERR ' + str(e), None
                if v is not None or f is not None:
                    cells[(r, c)] = (repr(v), f)
        try:
            extra = (s.picture_count, s.link_count)
        except rv.Error as e:
            extra = str(e)
        sheets.append((s.name, (rows, cols), extra, cells))
    return sheets, book.names


class Session:
    def __init__(self, rv, rng, path, work):
        self.rv, self.rng, self.path, self.work = rv, rng, path, work
        self.book = rv.open(str(path))
        self.saves = 0

    def save(self, name):
        out = self.work / name
        self.book.save(str(out))
        self.saves += 1
        return out

    def sheet(self):
        sheets = self.book.sheets
        return sheets[self.rng.randrange(len(sheets))]

    def row(self):
        r = self.rng
        return r.choice([r.randint(1, 40), r.randint(1, 400), r.randint(65500, 65536), 0, 70000])

    def col(self):
        r = self.rng
        return r.choice([r.randint(1, 20), r.randint(200, 256), 0, 300])

    def count(self):
        r = self.rng
        return r.choice([1, 1, 2, r.randint(1, 30), 0, -1, 70000])

    def op(self):
        """A random call; its text, for the findings."""
        r, s = self.rng, self.sheet()
        row, col, n = self.row(), self.col(), self.count()
        choices = [
            ('insert_rows', lambda: s.insert_rows(row, n)),
            ('delete_rows', lambda: s.delete_rows(row, n)),
            ('copy_rows', lambda: s.copy_rows(row, row + r.randint(0, 3), self.row(), n)),
            ('insert_cols', lambda: s.insert_cols(col, n)),
            ('delete_cols', lambda: s.delete_cols(col, n)),
            ('copy_cols', lambda: s.copy_cols(col, col + r.randint(0, 2), self.col(), n)),
            ('set number', lambda: s.__setitem__((row, col), r.random() * 1e6)),
            ('set text', lambda: s.__setitem__((row, col), 'text %d' % r.randint(0, 99))),
            ('set empty', lambda: s.__setitem__((row, col), None)),
            ('set formula', lambda: s.set_formula((row, col), r.choice(
                ['=A1+B2', '=SUM(A1:C10)', '=Sheet1!A1', '=1/0', '=(((', '=NoSuchName+1', '=IF(A1,"x",2)']))),
            ('insert_sheets', lambda: self.book.insert_sheets(r.randint(0, len(self.book.sheets) + 2), n)),
            ('copy_sheet', lambda: self.book.copy_sheet(r.randint(0, len(self.book.sheets) + 1),
                                                        r.randint(0, len(self.book.sheets) + 2))),
            ('delete_sheets', lambda: self.book.delete_sheets(r.randint(0, len(self.book.sheets) + 1), n)),
            ('rename', lambda: s.__setattr__('name', r.choice(['Data', 'Sheet1', '', 'a/b', 'x' * 40, 'Neu']))),
            ('hide', lambda: s.hide(r.random() < 0.3)),
            ('show', lambda: s.show()),
            ('merge', lambda: s.merge('B%d:C%d' % (max(row, 1), max(row, 1) + 1))),
            ('unmerge', lambda: s.unmerge('B%d:C%d' % (max(row, 1), max(row, 1) + 1))),
            ('row break', lambda: s.add_row_break(row)),
            ('col break', lambda: s.add_col_break(col)),
            ('width', lambda: s.set_width(col, r.choice([0, 12.5, 255, 300]))),
            ('height', lambda: s.set_height(row, r.choice([0, 20.25, 409, 500]))),
            ('freeze', lambda: s.freeze((max(row, 1), max(col, 1)))),
            ('zoom', lambda: s.set_zoom(r.choice([5, 100, 400]))),
            ('outline_rows', lambda: s.outline_rows(row, row + 2, r.randint(0, 8))),
            ('link', lambda: s.add_link('A%d' % max(row, 1), r.choice(['http://example.com', '#Sheet1!A1', '']))),
            ('delete_link', lambda: s.delete_link(r.randint(0, 3))),
            ('note', lambda: s.set_note((max(row, 1), max(col, 1)), 'note', 'me')),
            ('delete_note', lambda: s.delete_note((max(row, 1), max(col, 1)))),
            ('delete_picture', lambda: s.delete_picture(r.randint(0, 3))),
            ('add_name', lambda: self.book.add_name(r.choice(['Total', 'x1', 'Print_Area', '1bad']),
                                                    r.choice(['=Sheet1!$A$1', '=$B$2:$C$3', '=((']),
                                                    r.randint(0, 2))),
        ]
        what, call = r.choice(choices)
        return '%s(sheet %d, row %d, col %d, count %d)' % (what, s.index, row, col, n), call


_XLRD_READS_ORIGINAL = {}


def xlrd_reads(path):
    import xlrd
    try:
        with open(os.devnull, 'w') as quiet:
            b = xlrd.open_workbook(str(path), logfile=quiet)
        for s in b.sheets():
            s.nrows
        return None
    except Exception as e:  # xlrd raises many kinds
        return '%s: %s' % (type(e).__name__, str(e)[:200])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--lib', required=True)
    ap.add_argument('--corpus', required=True)
    ap.add_argument('--work', required=True)
    ap.add_argument('--seconds', type=float, default=20)
    ap.add_argument('--seed', type=int, default=None)
    ap.add_argument('--xlrd-every', type=int, default=10, help='read every Nth save with xlrd')
    ap.add_argument('--only', action='append', default=[], help='sessions on this corpus file only (repeatable)')
    a = ap.parse_args()
    os.environ['ROWVAULT_LIBRARY'] = a.lib
    sys.path.insert(0, str(SOURCE))
    import rowvault as rv

    seed = a.seed if a.seed is not None else random.randrange(1 << 30)
    rng = random.Random(seed)
    work = Path(a.work)
    work.mkdir(parents=True, exist_ok=True)
    files = corpus_files(Path(a.corpus))
    if a.only:
        files = [f for f in files if f.name in a.only]
    if not files:
        print('no corpus files; nothing to do')
        return 0
    findings, calls, refused, saves, sessions = [], 0, 0, 0, 0
    deadline = time.monotonic() + a.seconds
    while time.monotonic() < deadline and len(findings) < 20:
        path = rng.choice(files)
        try:
            ses = Session(rv, rng, path, work)
        except rv.Error:
            continue
        sessions += 1
        try:
            before_file = ses.save('before.xls')
        except rv.Error:
            ses.book.close()
            continue  # a book the engine cannot save as loaded is not this harness's concern
        before = before_file.read_bytes()
        for _ in range(rng.randint(5, 40)):
            text, call = ses.op()
            calls += 1
            try:
                call()
            except rv.Error:
                refused += 1
                try:
                    after = ses.save('after.xls').read_bytes()
                except rv.Error as e:
                    findings.append('%s: after the refused %s the book cannot be saved: %s' % (path.name, text, e))
                    break
                if after != before:
                    was = rv.open(str(before_file))
                    diff = snapshot(rv, was) != snapshot(rv, ses.book)
                    was.close()
                    findings.append('%s: refused %s changed the book (%s)' %
                                    (path.name, text, 'contents differ' if diff else 'saved bytes differ'))
                    break
                continue
            except (ValueError, TypeError, KeyError):
                continue  # refused by the module before the engine
            try:
                saved = ses.save('before.xls')
            except rv.Error as e:
                findings.append('%s: after %s the book cannot be saved: %s' % (path.name, text, e))
                break
            before = saved.read_bytes()
            saves += 1
            try:
                rv.open(str(saved)).close()
            except rv.Error as e:
                findings.append('%s: after %s the engine cannot reopen its save: %s' % (path.name, text, e))
                break
            if saves % a.xlrd_every == 0:
                if path not in _XLRD_READS_ORIGINAL:
                    _XLRD_READS_ORIGINAL[path] = xlrd_reads(path) is None
                problem = xlrd_reads(saved) if _XLRD_READS_ORIGINAL[path] else None
                if problem:
                    findings.append('%s: after %s xlrd cannot read the save: %s' % (path.name, text, problem))
                    break
        ses.book.close()
    for f in findings:
        print('FINDING ' + f)
    print('seed %d: %d sessions, %d calls, %d refused, %d saves, %d findings' %
          (seed, sessions, calls, refused, saves, len(findings)))
    return 1 if findings else 0


if __name__ == '__main__':
    sys.exit(main())
