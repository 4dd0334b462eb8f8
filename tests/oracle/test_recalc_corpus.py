#!/usr/bin/python3
"""`rowvault recalc` against the results Excel and other programs stored: every
BIFF8 corpus file is recalculated (which never copies a stored result) and each
formula's computed result must equal the one the file holds. Formulas that use
a volatile function or another workbook are left out, and so are formulas
whose result is #NAME? because a function they use is not built yet (the
function families fill in over time; the count is printed). KNOWN lists the
cells that differ for a reason of their own."""
import collections
import re
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import formula_oracles as fo  # noqa: E402
import oracle_common as oc  # noqa: E402
import test_fn_families_corpus as families  # noqa: E402

VOLATILE = re.compile(r'\b(NOW|TODAY|RAND|RANDBETWEEN|OFFSET|INDIRECT|CELL|INFO)\(', re.I)
EXTERNAL = re.compile(r"\[|\.xls", re.I)

# (file, sheet, cell): why the stored result is not what a recalculation gives.
REF_LATER = 'the stored result predates the deletion of the cells that made the reference #REF!'
KNOWN = {
    **{('poi-44891.xls', 3, 'D%d' % r): REF_LATER for r in (61, 62, 65, 66, 69, 74, 77)},
    # SUM(H187,-H194) with #REF! in H187 and #VALUE! in H194: Excel stored the
    # direct argument's error; the evaluator gives the first one from the left.
    ('poi-31749.xls', 1, 'H195'): 'which of two errors SUM gives',
    ('poi-31749.xls', 1, 'H201'): 'follows H195',
    # Its TABLE record names A5 (a label) as the input cell, where the file it
    # was made from has B5: the stored result is that file's.
    ('poi-44958_1.xls', 1, 'E4'): 'the data table names another input cell than the one its result was computed with',
    ('poi-XRefCalc.xls', 1, 'D2'): "reads C2, a VLOOKUP into another workbook's defined name, whose values no cache holds",
}
# The text, date, financial and database functions' own (see test_fn_families_corpus.py).
KNOWN.update(families.KNOWN)


def main():
    args = oc.parse_args(__doc__)
    work = Path(oc.fresh_dir(args.work + '/recalc-corpus'))
    files = [f for f in oc.corpus_files(args.corpus) if f.name in biff8(args.corpus)]
    problems, checked, agreed, skipped = [], 0, 0, collections.Counter()
    for f in files:
        before = oc.run(args.cli, 'cells', f)
        if before.rc != 0:
            continue
        stored = {k: v for k, v in fo.cells_listing(before.out.decode('utf-8', 'replace')).items() if v[0] == 'formula'}
        if not stored:
            continue
        out = work / f.name
        r = oc.run(args.cli, 'recalc', f, out)
        if r.rc != 0:
            problems.append('%s: recalc failed: %s' % (f.name, r.describe()))
            continue
        # The functions the warnings name as not built: formulas that use them wait for them.
        missing = re.findall(r'function not built, its cells are #NAME\?: (\S+)', r.err.decode('utf-8', 'replace'))
        waiting = re.compile(r'(?<![A-Z0-9_.])(%s)\(' % '|'.join(re.escape(m) for m in missing), re.I) if missing else None
        after = fo.cells_listing(oc.run(args.cli, 'cells', out).out.decode('utf-8', 'replace'))
        # Cells that read a volatile result through others change with the clock too.
        clock = families.volatile_cells(stored)
        for key, (_, text, *result) in stored.items():
            if not result or VOLATILE.search(text) or EXTERNAL.search(text) or key in clock:
                skipped['volatile or external'] += 1
                continue
            got = after.get(key, ('', '', ''))[2] if len(after.get(key, ())) >= 3 else ''
            if (got == 'error:#NAME?' and result[0] != 'error:#NAME?') or (waiting and waiting.search(text)):
                skipped['a function not built'] += 1
                continue
            checked += 1
            if fo.same_result(result[0], got):
                agreed += 1
            elif (f.name,) + key not in KNOWN:
                problems.append('%s %d!%s %s: stored %s, computed %s' % (f.name, key[0], key[1], text[:60], result[0][:40], got[:40]))
    print('checked %d formulas, %d agree (%.2f%%); left out: %s'
          % (checked, agreed, 100.0 * agreed / max(checked, 1), fo.counted(skipped)))
    return fo.verdict(problems)


def biff8(corpus):
    names = set()
    for line in (Path(corpus) / 'MANIFEST.tsv').read_text().splitlines()[1:]:
        f = line.split('\t')
        if len(f) >= 4 and f[3] == 'biff8':
            names.add(f[0])
    return names


if __name__ == '__main__':
    sys.exit(main())
