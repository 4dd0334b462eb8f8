#!/usr/bin/python3
"""Whole workbooks through the record engine, against xlrd and olefile.

For every BIFF8 file of the corpus (MANIFEST.tsv), `rowvault copy F OUT` must
either refuse it with a catalogue message, or write a file that
  - xlrd reads with the same sheets (names, visibility) and, in every cell, the
    same value and type, number format and font as in F (when xlrd reads F);
  - holds every stream other than the workbook stream byte for byte as in F
    (olefile).
Encrypted files must be refused with "File is password protected". Nothing may
crash or hang. The refused BIFF8 files are listed with their messages.
"""
import concurrent.futures
import os
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import oracle_common as oc  # noqa: E402

try:
    import olefile
    import xlrd
except ImportError as e:
    print('FAIL: %s (apt-get install python3-olefile python3-xlrd)' % e)
    sys.exit(1)


def manifest(corpus):
    kinds = {}
    path = Path(corpus) / 'MANIFEST.tsv'
    for line in path.read_text(encoding='utf-8').splitlines()[1:]:
        parts = line.split('\t')
        if len(parts) >= 4:
            kinds[parts[0]] = parts[3]
    return kinds


def open_book(path):
    with open(os.devnull, 'w') as devnull:
        return xlrd.open_workbook(str(path), formatting_info=True, logfile=devnull)


def cell_look(book, xf_index):
    """Number format text and font of a cell format, as xlrd resolves them."""
    xf = book.xf_list[xf_index]
    fmt = book.format_map.get(xf.format_key)
    font = book.font_list[xf.font_index] if xf.font_index < len(book.font_list) else None
    font_key = None if font is None else (font.name, font.height, font.weight, font.italic, font.underline_type,
                                          font.struck_out, font.escapement, font.colour_index)
    return (None if fmt is None else fmt.format_str), font_key


def compare_books(a, b):
    problems = []
    if a.nsheets != b.nsheets:
        return ['%d sheets, source has %d' % (b.nsheets, a.nsheets)]
    for i in range(a.nsheets):
        sa, sb = a.sheet_by_index(i), b.sheet_by_index(i)
        if (sa.name, sa.visibility) != (sb.name, sb.visibility):
            problems.append('sheet %d: %r/%d, source %r/%d' % (i, sb.name, sb.visibility, sa.name, sa.visibility))
            continue
        if (sa.nrows, sa.ncols) != (sb.nrows, sb.ncols):
            problems.append('sheet %r: %dx%d cells, source %dx%d' % (sa.name, sb.nrows, sb.ncols, sa.nrows, sa.ncols))
            continue
        bad = 0
        for r in range(sa.nrows):
            for c in range(sa.ncols):
                ca, cb = sa.cell(r, c), sb.cell(r, c)
                same = ca.ctype == cb.ctype and (ca.value == cb.value or ca.value != ca.value and cb.value != cb.value)
                if same and ca.xf_index is not None and cb.xf_index is not None:
                    same = cell_look(a, ca.xf_index) == cell_look(b, cb.xf_index)
                if not same:
                    bad += 1
                    if bad <= 3:
                        problems.append('sheet %r cell (%d,%d): %r, source %r' % (sa.name, r, c, cb, ca))
        if bad > 3:
            problems.append('sheet %r: %d cells differ' % (sa.name, bad))
    return problems


def other_streams(path):
    ole = olefile.OleFileIO(str(path))
    try:
        return {'/'.join(p): ole.openstream(p).read() for p in ole.listdir()
                if '/'.join(p).lower() != 'workbook'}
    finally:
        ole.close()


def check(cli, path, kind, work):
    out = Path(work) / (path.name + '.copy.xls')
    r = oc.run(cli, 'copy', path, out)
    problems = []
    if r.hung or r.crashed:
        return 'failed', None, ['copy: %s' % r.describe()]
    if r.rc != 0:
        message = r.err.decode('utf-8', 'replace').strip()
        if out.exists():
            problems.append('copy failed but left %s' % out.name)
        if not oc.is_catalogue_message(r.err):
            problems.append('copy: not a catalogue message: %r' % message)
        if kind == 'encrypted' and oc.catalogue_message(r.err) != 'File is password protected':
            problems.append('encrypted file refused with %r' % message)
        return 'refused', message, problems
    if kind == 'encrypted':
        problems.append('an encrypted file was copied')
    try:
        src = open_book(path)
    except Exception:  # noqa: BLE001 - a source xlrd cannot read sets nothing to compare with
        src = None
    if src is not None:
        try:
            problems += compare_books(src, open_book(out))
        except Exception as e:  # noqa: BLE001
            problems.append('xlrd cannot read the copy: %s' % e)
    try:
        if other_streams(path) != other_streams(out):
            problems.append('other streams differ from the source')
    except Exception as e:  # noqa: BLE001
        problems.append('olefile: %s' % e)
    if not problems:
        out.unlink()
    return 'copied', None, problems


def main():
    args = oc.parse_args(__doc__)
    work = oc.fresh_dir(os.path.join(args.work, 'copy_corpus'))
    kinds = manifest(args.corpus)
    files = [f for f in oc.corpus_files(args.corpus) if kinds.get(f.name) in ('biff8', 'encrypted')]
    if not files:
        print('FAIL: no BIFF8 files listed in %s/MANIFEST.tsv' % args.corpus)
        return 1
    counts, failures, refused = {}, 0, []
    workers = min(8, os.cpu_count() or 2)
    with concurrent.futures.ProcessPoolExecutor(max_workers=workers) as pool:
        futures = {pool.submit(check, args.cli, f, kinds[f.name], work): f for f in files}
        for fut in concurrent.futures.as_completed(futures):
            f = futures[fut]
            outcome, message, problems = fut.result()
            counts[outcome] = counts.get(outcome, 0) + 1
            if outcome == 'refused':
                refused.append((f.name, kinds[f.name], message))
            if problems:
                failures += 1
                print('FAIL %s (%s)' % (f.name, kinds[f.name]))
                for p in problems:
                    print('    ' + p)
    for name, kind, message in sorted(refused):
        print('refused %s (%s): %s' % (name, kind, message))
    summary = ', '.join('%d %s' % (n, k) for k, n in sorted(counts.items()))
    print('%s: %d files (%s), %d failed' % ('FAIL' if failures else 'OK', len(files), summary, failures))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
