#!/usr/bin/python3
"""The corpus' *TestCaseData.xls files hold test tables: on a sheet whose
header row reads "Formula" and "Expected Result", column B has a formula and
column C what it must give. After `rowvault recalc` every such formula must
give its expected value; formulas of functions that are not built yet (named
by recalc's warnings) wait for them. KNOWN lists justified differences."""
import re
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import formula_oracles as fo  # noqa: E402
import oracle_common as oc  # noqa: E402

EXCEL_STORED = 'the expected column disagrees with the result Excel stored in the same file, which the evaluator gives'
KNOWN = {('poi-LookupFunctionsTestCaseData.xls', 3, 'B%d' % r): EXCEL_STORED for r in (13, 15, 25, 26)}
# IMREAL and IMAGINARY give numbers, which Excel stored; the expected column holds them as texts.
KNOWN.update({('poi-ImRealFunctionTestCaseData.xls', 2, 'B%d' % r): EXCEL_STORED for r in range(4, 11)})
# The expected column holds CODE's results as texts ("65"); CODE gives a number, as Excel stored.
KNOWN.update({('poi-CodeFunctionTestCaseData.xls', 2, 'B%d' % r): EXCEL_STORED for r in (5, 6, 7)})


def value_of(fields):
    """A listing entry as kind:value: a formula's result, or the plain cell."""
    if fields[0] == 'formula':
        return fields[2] if len(fields) > 2 else ''
    return '%s:%s' % (fields[0], fields[1])


def main():
    args = oc.parse_args(__doc__)
    work = Path(oc.fresh_dir(args.work + '/recalc-expected'))
    problems, checked, waiting = [], 0, 0
    for f in oc.corpus_files(args.corpus):
        if 'TestCaseData' not in f.name:
            continue
        out = work / f.name
        r = oc.run(args.cli, 'recalc', f, out)
        if r.rc != 0:
            problems.append('%s: recalc failed: %s' % (f.name, r.describe()))
            continue
        missing = re.findall(r'function not built, its cells are #NAME\?: (\S+)', r.err.decode('utf-8', 'replace'))
        uses_missing = re.compile(r'(?<![A-Z0-9_.])(%s)\(' % '|'.join(map(re.escape, missing)), re.I) if missing else None
        cells = fo.cells_listing(oc.run(args.cli, 'cells', out).out.decode('utf-8', 'replace'))
        tables = {s for (s, a), v in cells.items() if v[:2] == ('text', 'Expected Result') and a.startswith('C')}
        for (s, a), v in sorted(cells.items()):
            if s not in tables or not a.startswith('B') or v[0] != 'formula':
                continue
            expected = cells.get((s, 'C' + a[1:]))
            if expected is None:
                continue
            if uses_missing and uses_missing.search(v[1]):
                waiting += 1
                continue
            want, got = value_of(expected), value_of(v)
            # A cell it reads may use such a function.
            if missing and got == 'error:#NAME?' and want != got:
                waiting += 1
                continue
            checked += 1
            if not fo.same_result(want, got) and (f.name, s, a) not in KNOWN:
                problems.append('%s %d!%s %s: expected %s, computed %s' % (f.name, s, a, v[1][:60], want, got))
    print('%d formulas checked against their expected column, %d wait for functions not built' % (checked, waiting))
    return fo.verdict(problems)


if __name__ == '__main__':
    sys.exit(main())
