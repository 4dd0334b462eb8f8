#!/usr/bin/python3
"""Data validation follows rows and columns. Real workbooks with validation
rules are edited by `rowvault edit` (rows and columns inserted, deleted and
copied), and Apache POI HSSF and LibreOffice (converting to xlsx) read back
which cells each rule applies to and where its list comes from: the rules
must stay on the cells they were on, as the cells move (xlrd reads no
validation).
"""
import re
import subprocess
import sys
import zipfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import formula_oracles as fo  # noqa: E402
import oracle_common as oc  # noqa: E402

# A list rule on N29 whose values are $P$29:$P$33. Each case: the edit, then per
# rule its ranges (first row, first column, last row, last column, from 0, as
# POI gives them) and its list source.
LIST_RULE = 'poi-27933.xls'
LIST_CASES = [
    ('insert-rows 1 2', [([(30, 13, 30, 13)], '$P$31:$P$35')]),
    ('delete-rows 1 3', [([(25, 13, 25, 13)], '$P$26:$P$30')]),
    ('insert-cols A 2', [([(28, 15, 28, 15)], '$R$29:$R$33')]),
    ('delete-cols A 1', [([(28, 12, 28, 12)], '$O$29:$O$33')]),
    # The rule's row copied twice right below it: the rule covers the copies,
    # and its source, which the inserted rows cut, grows.
    ('copy-rows 29 29 31 2', [([(28, 13, 28, 13), (30, 13, 31, 13)], '$P$29:$P$35')]),
    # Rows 28 to 30 copied to the top: the rule moves down and gets a copy.
    ('copy-rows 28 30 1 1', [([(31, 13, 31, 13), (1, 13, 1, 13)], '$P$32:$P$36')]),
    ('copy-cols N N B 1', [([(28, 14, 28, 14), (28, 1, 28, 1)], '$Q$29:$Q$33')]),
    # Its only cell deleted: the rule goes.
    ('delete-rows 29 1', []),
]
# Four rules with lists of values: D2:D50 and D52:D65536, the same in F, D1, F1.
COLUMN_RULES = 'poi-32822.xls'
COLUMN_CASES = [
    ('insert-rows 2 3', [([(4, 3, 52, 3), (54, 3, 65535, 3)], 'null'), ([(4, 5, 52, 5), (54, 5, 65535, 5)], 'null'),
                         ([(0, 3, 0, 3)], 'null'), ([(0, 5, 0, 5)], 'null')]),
    # Column D deleted: its two rules go, F's move to E.
    ('delete-cols D 1', [([(1, 4, 49, 4), (51, 4, 65535, 4)], 'null'), ([(0, 4, 0, 4)], 'null')]),
    ('delete-rows 1 1', [([(0, 3, 48, 3), (50, 3, 65534, 3)], 'null'), ([(0, 5, 48, 5), (50, 5, 65534, 5)], 'null')]),
    ('delete-rows 40 20', [([(1, 3, 38, 3), (39, 3, 65515, 3)], 'null'),
                           ([(1, 5, 38, 5), (39, 5, 65515, 5)], 'null'), ([(0, 3, 0, 3)], 'null'),
                           ([(0, 5, 0, 5)], 'null')]),
]


def poi_rules(work, path):
    """Per rule of the first sheet: its ranges and its first formula."""
    classes = Path(work) / 'poi-validations'
    if not classes.exists():
        classes.mkdir()
        subprocess.run(['javac', '-nowarn', '-d', str(classes), '-cp', fo.POI_CLASSPATH,
                        str(Path(__file__).resolve().parent / 'PoiValidations.java')], check=True)
    p = subprocess.run(['java', '-cp', '%s:%s' % (classes, fo.POI_CLASSPATH), 'PoiValidations', str(path)],
                       capture_output=True, check=True, timeout=300)
    lines = p.stdout.decode('utf-8').split('\n')
    end = lines.index('sheet\t1') if 'sheet\t1' in lines else len(lines)
    rules = {}
    for line in lines[1:end]:
        f = line.split('\t')
        if f[0] == 'dvrange':
            rules.setdefault(int(f[1]), [[], None])[0].append(tuple(map(int, f[2:6])))
        elif f[0] == 'dvrule':
            rules.setdefault(int(f[1]), [[], None])[1] = f[2]
    return [(r[0], r[1]) for _, r in sorted(rules.items())]


def a1(r1, c1, r2, c2):
    def cell(r, c):
        name = ''
        c += 1
        while c:
            c, k = divmod(c - 1, 26)
            name = chr(65 + k) + name
        return '%s%d' % (name, r + 1)
    return cell(r1, c1) if (r1, c1) == (r2, c2) else '%s:%s' % (cell(r1, c1), cell(r2, c2))


def libreoffice_rules(work, paths):
    """Per file: per rule of the first sheet, its cells (sorted) and first formula."""
    subprocess.run(['soffice', '-env:UserInstallation=file://%s' % (Path(work) / 'lo-profile'), '--headless',
                    '--norestore', '--infilter=MS Excel 97', '--convert-to', 'xlsx', '--outdir', str(work / 'lo')]
                   + [str(p) for p in paths], check=True, capture_output=True, timeout=600, stdin=subprocess.DEVNULL)
    out = {}
    for path in paths:
        x = zipfile.ZipFile(work / 'lo' / (path.stem + '.xlsx')).read('xl/worksheets/sheet1.xml').decode()
        rules = []
        for v in re.findall(r'<dataValidation [^>]*>.*?</dataValidation>', x, re.S):
            f = re.search(r'<formula1>(.*?)</formula1>', v, re.S)
            rules.append((sorted(re.search(r'sqref="([^"]*)"', v).group(1).split()), f.group(1) if f else None))
        out[path] = sorted(rules)
    return out


def main():
    args = oc.parse_args(__doc__)
    if not fo.tools_or_fail():
        return 1
    work = Path(oc.fresh_dir(Path(args.work) / 'data_validation_reshape'))
    problems, edited = [], []
    moves = 0
    for name, cases in ((LIST_RULE, LIST_CASES), (COLUMN_RULES, COLUMN_CASES)):
        source = Path(args.corpus) / name
        if not source.exists():
            print('SKIP: no %s' % source)
            return 0
        for i, (line, want) in enumerate(cases):
            script, out = work / ('%s.%d.txt' % (source.stem, i)), work / ('%s.%d.xls' % (source.stem, i))
            script.write_text(line + '\n')
            r = oc.run(args.cli, 'edit', source, out, script)
            if r.rc != 0:
                problems.append('%s: %s: rowvault edit %s' % (name, line, r.describe()))
                continue
            moves += 1
            got = poi_rules(work, out)
            if got != want:
                problems.append('%s: %s: POI reads\n    %s\n  expected\n    %s' % (name, line, got, want))
            if name == LIST_RULE:
                edited.append((out, line, want))
    # LibreOffice cuts ranges to the sheet's used rows; the list rule has none to cut.
    lo = libreoffice_rules(work, [out for out, _, _ in edited])
    for out, line, want in edited:
        expected = sorted((sorted(a1(*r) for r in ranges), source) for ranges, source in want)
        if lo[out] != expected:
            problems.append('%s: %s: LibreOffice reads\n    %s\n  expected\n    %s' % (LIST_RULE, line, lo[out],
                                                                                 expected))
    print('%d edits of validated workbooks read by POI, %d by LibreOffice' % (moves, len(edited)))
    return fo.verdict(problems)


if __name__ == '__main__':
    sys.exit(main())
