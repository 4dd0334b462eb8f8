#!/usr/bin/python3
"""`--repair` over the corpus files that POI or xlrd reads and rowvault refuses.

Each such file opens with `rowvault cells --repair`, which lists at least every
cell POI (else xlrd) reads, with the same value, and reports on standard error
what it dropped ("rowvault: FILE: PART: ... dropped: REASON"); the repaired copy that
`rowvault copy --repair` saves opens in rowvault without --repair, in xlrd and
in POI. Files that none of them reads are left out. Without --repair each stays
refused.
"""
import os
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import formula_oracles as fo  # noqa: E402
import oracle_common as oc  # noqa: E402
from test_cells_listing import same, xlrd_value  # noqa: E402
from test_older_files import poi_reader  # noqa: E402

try:
    import xlrd
except ImportError as e:
    print('FAIL: %s (apt-get install python3-xlrd)' % e)
    sys.exit(1)


def xlrd_cells(path):
    try:
        with open(os.devnull, 'w') as devnull:
            book = xlrd.open_workbook(str(path), logfile=devnull)
    except Exception:
        return None
    out = {}
    for s in range(book.nsheets):
        sheet = book.sheet_by_index(s)
        for r in range(sheet.nrows):
            for c in range(sheet.ncols):
                v = xlrd_value(book, sheet.cell(r, c))
                if v is not None:
                    out[(s + 1, fo.column_letters(c) + str(r + 1))] = '%s:%s' % v
    return out


def main():
    args = oc.parse_args(__doc__)
    if not fo.tools_or_fail():
        return 1
    work = Path(oc.fresh_dir(os.path.join(args.work, 'repair-files')))
    poi = poi_reader(work)
    problems, repaired = [], 0
    for path in oc.corpus_files(args.corpus):
        if oc.run(args.cli, 'cells', path).rc == 0:
            continue
        theirs = poi(path)
        if theirs is None:
            theirs = xlrd_cells(path)
        if theirs is None:
            continue
        if b'password' in oc.run(args.cli, 'cells', path).err:
            continue  # encrypted, not damaged
        r = oc.run(args.cli, 'cells', '--repair', path)
        if r.rc != 0:
            problems.append('%s: rowvault cells --repair %s' % (path.name, r.describe()))
            continue
        repaired += 1
        report = r.err.decode('utf-8', 'replace').splitlines()
        if not report or not all(line.startswith('rowvault: %s: ' % path) and ' dropped' in line for line in report):
            problems.append('%s: the report does not say what was dropped: %r' % (path.name, report[:3]))
        listed = fo.cells_listing(r.out.decode('utf-8'))
        for key, v in theirs.items():
            kind, _, value = v.partition(':')
            fields = listed.get(key)
            if fields is None:
                problems.append('%s %s: POI reads %r, not kept' % (path.name, key, v))
                continue
            if fields[0] == 'formula':
                lk, _, lv = fields[2].partition(':') if len(fields) > 2 else ('', '', '')
            else:
                lk, lv = fields[0], fields[1]
            want = float(value) if kind == 'number' else (fo.unescape(value) if kind == 'text' else value)
            if not same(kind, want, lk, lv):
                problems.append('%s %s: POI reads %r, kept %r' % (path.name, key, v, fields))
        copy = work / ('repaired-' + path.name)
        c = oc.run(args.cli, 'copy', '--repair', path, copy)
        if c.rc != 0:
            problems.append('%s: rowvault copy --repair %s' % (path.name, c.describe()))
            continue
        if oc.run(args.cli, 'cells', copy).rc != 0:
            problems.append('%s: the repaired copy does not open without --repair' % path.name)
        if xlrd_cells(copy) is None:
            problems.append('%s: xlrd cannot read the repaired copy' % path.name)
        if poi(copy) is None:
            problems.append('%s: POI cannot open the repaired copy' % path.name)
    print('%d refused files repaired' % repaired)
    if repaired == 0:
        problems.append('no refused file that POI or xlrd reads was found')
    return fo.verdict(problems)


if __name__ == '__main__':
    sys.exit(main())
