#!/usr/bin/python3
"""Formula text to tokens, against two independent evaluators.

`rowvault edit` writes a sheet of numbers and texts and the formulas of
formula_cases.py (operators and precedence, signs and percent, concatenation,
every kind of reference, 3-D references, functions with fixed and variable
argument counts, IF and CHOOSE, missing arguments, strings with quotes,
booleans, error constants, defined names). Then
  - `rowvault cells` gives each formula back exactly as written, or in the
    engine's form listed in ENGINE_WRITES;
  - Apache POI's HSSFFormulaEvaluator and Gnumeric (ssconvert --recalc) compute
    the value worked out by hand for each one;
  - POI renders each formula back to the text written, apart from the forms
    listed in POI_RENDERS (each with the reason); POI_CANNOT_EVALUATE lists what
    POI's evaluator does not compute, with the error it gives instead.
"""
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import formula_cases as fc  # noqa: E402
import formula_oracles as fo  # noqa: E402
import oracle_common as oc  # noqa: E402

# Written text -> the engine's text for the same tokens, where it differs: sheet
# names always quoted, names and references in their own case, whole rows and
# 3-D whole columns as areas, numbers in their general form, and the spaces
# before a function's closing parenthesis (kept in the tokens) not shown.
ENGINE_WRITES = {
    '=a5': '=A5',
    '=SUM(1:1)': '=SUM($A1:$IV1)',
    '=SUM(2:3)': '=SUM($A2:$IV3)',
    '=Sheet2!A1': "='Sheet2'!A1",
    '=SUM(Sheet2!A1:A3)': "=SUM('Sheet2'!A1:A3)",
    '=Sheet2!$A$2*2': "='Sheet2'!$A$2*2",
    '=Sheet3!A1+Sheet2!A1': "='Sheet3'!A1+'Sheet2'!A1",
    '=AVERAGE(Sheet3!A1:A3)': "=AVERAGE('Sheet3'!A1:A3)",
    '=COUNT(Sheet2!A:A)': "=COUNT('Sheet2'!A$1:A$65536)",
    '=Sheet2!B1&C1': "='Sheet2'!B1&C1",
    '=SUM(Sheet2:Sheet3!A1)': "=SUM('Sheet2:Sheet3'!A1)",
    '=sheet3!a2': "='Sheet3'!A2",
    '=SUM(A1:A2,Sheet2!A1,5)': "=SUM(A1:A2,'Sheet2'!A1,5)",
    '=sales': '=Sales',
    '=1.5e3': '=1500',
    '=1E-3*1000': '=0.001*1000',
    '=SUM( A1:A2 )': '=SUM( A1:A2)',
}

# Written text -> POI's rendering, where POI writes the same tokens another way.
POI_RENDERS = {
    "='Sheet2'!A3": 'Sheet2!A3',  # quotes only where a sheet name needs them
    '=1.5e3': '1500',             # numbers in POI's own form
    '=1E-3*1000': '0.001*1000',
    '=SUM($B:$B)': 'SUM(B:B)',    # whole columns without their "$"
    '=SUM(1:1)': 'SUM($A1:$IV1)',  # whole rows as areas
    '=SUM(2:3)': 'SUM($A2:$IV3)',
}

# Formulas POI 4.0.1's evaluator cannot compute, with what it reports instead.
POI_CANNOT_EVALUATE = {
    '=CONCATENATE("a",,"b")': 'MissingArgEval',  # a missing argument outside IF
    '=SUM(CHOOSE(1,A1:A5,B1:B5))': 'error:#VALUE!',  # CHOOSE giving an area
}


def gnumeric_matches(raw, value):
    if isinstance(value, fc.Err):
        return raw == value
    if isinstance(value, bool):
        return raw == ('TRUE' if value else 'FALSE')
    if isinstance(value, (int, float)):
        try:
            g = float(raw)
        except ValueError:
            return False
        return abs(g - value) <= 1e-9 * max(1.0, abs(value))
    return raw == value


def main():
    args = oc.parse_args(__doc__)
    if not fo.tools_or_fail():
        return 1
    work = Path(oc.fresh_dir(Path(args.work) / 'formula_encoder'))
    base, out, script = work / 'base.xls', work / 'formulas.xls', work / 'script.txt'
    script.write_text(fc.script(), encoding='utf-8')
    for call in (('new', '--sheets', '3', base), ('edit', base, out, script)):
        r = oc.run(args.cli, *call)
        if r.rc != 0:
            print('FAIL: rowvault %s: %s' % (call[0], r.describe()))
            return 1
    cells = fo.cells_listing(oc.run(args.cli, 'cells', out).out.decode('utf-8'))
    poi = fo.Poi(work)
    evaluated = poi.eval(out)
    gnumeric = fo.gnumeric_recalc(out, work / 'gnumeric', 3)

    problems, counts = [], dict.fromkeys(('engine text', 'poi value', 'poi cannot evaluate', 'gnumeric value', 'poi text'), 0)
    for i, (formula, value) in enumerate(fc.CASES):
        key = (1, fc.address(i))
        want = fc.expected(value)
        listed = cells.get(key, ())
        if listed[:1] == ('formula',) and fo.unescape(listed[1]) == ENGINE_WRITES.get(formula, formula):
            counts['engine text'] += 1
        else:
            problems.append('%s %s: rowvault cells lists %r' % (key[1], formula, listed))
        text, result = evaluated.get(key, (None, 'missing'))
        if fo.same_result(result, want):
            counts['poi value'] += 1
        elif formula in POI_CANNOT_EVALUATE and POI_CANNOT_EVALUATE[formula] in result:
            counts['poi cannot evaluate'] += 1
        else:
            problems.append('%s %s: POI evaluates %s, expected %s' % (key[1], formula, result, want))
        raw = gnumeric.get(key)
        if raw is not None and gnumeric_matches(raw, value):
            counts['gnumeric value'] += 1
        else:
            problems.append('%s %s: Gnumeric computes %r, expected %s' % (key[1], formula, raw, want))
        poi_text = POI_RENDERS.get(formula, formula)
        if text is not None and fo.normalize(text) == fo.normalize(poi_text):
            counts['poi text'] += 1
        else:
            problems.append('%s %s: POI renders %r' % (key[1], formula, text))

    print('%d formulas: %s' % (len(fc.CASES), fo.counted(counts)))
    return fo.verdict(problems)


if __name__ == '__main__':
    sys.exit(main())
