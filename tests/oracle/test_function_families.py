#!/usr/bin/python3
"""The math, statistical and engineering functions against the results Excel
stored and against two independent evaluators.

  - Corpus: every formula of the corpus that uses only these families'
    functions (FUNCTIONS of function_family_cases.py; not RAND or RANDBETWEEN)
    computes, after `rowvault recalc`, the result the file had stored.
  - Generated: the FORMULAS of function_family_cases.py, written into a
    workbook by Apache POI (which stores the add-in functions as external
    names), computed by `rowvault recalc`, by POI's HSSFFormulaEvaluator and by
    Gnumeric (ssconvert --recalc). rowvault must agree with each, apart from the
    formulas that program gets wrong (POI_DIFFERS, GNUMERIC_DIFFERS, with the
    reasons) and, for POI, the calls its evaluator fails on (functions it does
    not implement, arguments past its limits).
"""
import re
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import formula_oracles as fo  # noqa: E402
import function_family_cases as cases  # noqa: E402
import oracle_common as oc  # noqa: E402

HERE = Path(__file__).resolve().parent
NUMBER = re.compile(r'[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?')


def complex_parts(text):
    """A complex number's text as (re, im, suffix), or None."""
    if NUMBER.fullmatch(text):
        return (float(text), 0.0, '')
    m = re.fullmatch(r'(?P<re>%s(?=[-+]))?(?P<im>[-+]?(?:(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?)?)(?P<sfx>[ij])' % NUMBER.pattern,
                     text)
    if not m:
        return None
    im = m.group('im')
    im = 1.0 if im in ('', '+') else -1.0 if im == '-' else float(im)
    return (float(m.group('re') or 0), im, m.group('sfx'))


def close(x, y, tol):
    return abs(x - y) <= tol * max(1.0, abs(x))


def agree(ours, other, tol):
    """Two results as kind:value: numbers within tol relative, complex-number
    texts part by part, anything else exactly."""
    if ours == other:
        return True
    ko, _, vo = ours.partition(':')
    kt, _, vt = other.partition(':')
    if ko == kt == 'number':
        try:
            return close(float(vo), float(vt), tol)
        except ValueError:
            return False
    if ko == kt == 'text':
        a, b = complex_parts(vo), complex_parts(vt)
        return a is not None and b is not None and a[2] == b[2] and close(a[0], b[0], tol) and close(a[1], b[1], tol)
    return False


def formula_cells(listing):
    """`rowvault cells` output: {(sheet, address): (formula text, result)}."""
    out = {}
    for key, fields in fo.cells_listing(listing).items():
        if fields[:1] == ('formula',) and len(fields) >= 3:
            out[key] = (fo.unescape(fields[1]), fields[2])
    return out


def recalculated(cli, src, dst):
    r = oc.run(cli, 'recalc', src, dst)
    if r.rc != 0:
        raise RuntimeError('rowvault recalc %s: %s' % (src, r.describe()))
    return formula_cells(oc.run(cli, 'cells', dst).out.decode('utf-8'))


def check_corpus(args, work, problems, counts):
    for src in oc.corpus_files(args.corpus):
        listed = oc.run(args.cli, 'cells', src)
        if listed.rc != 0:
            continue  # files rowvault refuses (encrypted, older formats) have their own tests
        ours = {}
        for key, (text, result) in formula_cells(listed.out.decode('utf-8', 'replace')).items():
            names = set(re.findall(r'([A-Z][A-Z0-9.]*)\(', text))
            if names and names <= cases.FUNCTIONS:
                ours[key] = (text, result)
        if not ours:
            continue
        fresh = recalculated(args.cli, src, work / src.name)
        for key, (text, result) in ours.items():
            got = fresh.get(key, (text, 'missing'))[1]
            if agree(got, result, 1e-12):
                counts['corpus agrees'] += 1
            else:
                problems.append('%s %s %s: stored %s, rowvault computes %s' % (src.name, key[1], text, result, got))


def check_generated(args, work, problems, counts):
    listing = work / 'formulas.txt'
    listing.write_text('\n'.join(cases.FORMULAS) + '\n', encoding='utf-8')
    book = work / 'formulas.xls'
    classes = work / 'poi-classes'
    oc.compile_poi_program(HERE / 'PoiWriteFormulas.java', classes)
    subprocess.run(['java', '-cp', '%s:%s' % (classes, oc.POI_CLASSPATH), 'PoiWriteFormulas', str(listing), str(book)],
                   check=True, timeout=300)
    ours = recalculated(args.cli, book, work / 'recalculated.xls')
    poi = fo.Poi(work).eval(book)
    gnumeric = fo.gnumeric_values(book, work / 'gnumeric.xls')
    for i, formula in enumerate(cases.FORMULAS):
        if not formula:
            continue
        key = (1, 'A%d' % (i + 1))
        mine = ours.get(key, (None, 'missing'))[1]
        p = poi.get(key, (None, 'missing'))[1]
        if p.startswith('#EVAL-ERROR'):
            counts['POI cannot evaluate'] += 1
        elif agree(mine, p, 1e-9):
            counts['POI agrees'] += 1
        elif formula in cases.POI_DIFFERS:
            counts['POI differs as listed'] += 1
        else:
            problems.append('%s: rowvault %s, POI %s' % (formula, mine, p))
        g = gnumeric.get(key, 'missing')
        if agree(mine, g, 1e-12):
            counts['Gnumeric agrees'] += 1
        elif formula in cases.GNUMERIC_DIFFERS:
            counts['Gnumeric differs as listed'] += 1
        else:
            problems.append('%s: rowvault %s, Gnumeric %s' % (formula, mine, g))


def main():
    args = oc.parse_args(__doc__)
    if not fo.tools_or_fail():
        return 1
    work = Path(oc.fresh_dir(Path(args.work) / 'function_families'))
    problems = []
    counts = dict.fromkeys(('corpus agrees', 'POI agrees', 'POI differs as listed', 'POI cannot evaluate',
                            'Gnumeric agrees', 'Gnumeric differs as listed'), 0)
    check_corpus(args, work, problems, counts)
    check_generated(args, work, problems, counts)
    print('%d generated formulas: %s' % (len(cases.FORMULAS), fo.counted(counts)))
    return fo.verdict(problems)


if __name__ == '__main__':
    sys.exit(main())
