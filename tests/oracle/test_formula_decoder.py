#!/usr/bin/python3
"""Formula tokens to text over the corpus, against Apache POI HSSF.

Every corpus file is listed with `rowvault cells` and `rowvault names`: each
call ends with exit status 0, or 1 and a catalogue message for a file that the
engine refuses to open at all (`rowvault copy` refuses it too); nothing crashes
or hangs. For every formula cell of the BIFF8 files that POI renders
(HSSFCell.getCellFormula), `rowvault cells` lists the same formula text,
compared without the leading "=", spaces outside strings and letter case, and
the same cached result; for every defined name POI renders, `rowvault names`
lists it with the same scope and formula. Where POI and the engine write the same tokens in
different forms by design, the difference is one of BY_DESIGN below; the counts
of each outcome are printed.
"""
import concurrent.futures
import re
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import formula_oracles as fo  # noqa: E402
import oracle_common as oc  # noqa: E402


def strip_array(s):
    return s[2:-1] if s.startswith('{=') and s.endswith('}') else s


def outside_strings(s, f):
    parts = re.split(r'("(?:[^"]|"")*")', s)
    return ''.join(p if i % 2 else f(p) for i, p in enumerate(parts))


def numbers_as_values(s):
    def num(m):
        try:
            return repr(float(m.group(0)))
        except ValueError:
            return m.group(0)
    return outside_strings(s, lambda p: re.sub(r'(?<![A-Z$:!\d._])\d+(\.\d*)?(E[+-]?\d+)?(?![\d:.A-Z_])', num, p))


def sheet_quotes(s):
    return outside_strings(s, lambda p: re.sub(r"'((?:[^']|'')*)'!", lambda m: m.group(1).replace("''", "'") + '!', p))


# A sheet prefix: anything up to "!" that is no operator or bracket.
PREFIX = '[^(),=<>&+*^!"\'\\[]'


def book_paths(s):
    # The engine writes an external book as stored, path before [book]; POI puts
    # the path inside the brackets with "/": both lose path and book here.
    def f(p):
        p = re.sub(r"'((?:[^']|'')*\][^']*)':([^!'(),]*)!", r"'\1:\2'!", p)  # POI: '[book]First':Last!
        p = re.sub(r"'[^\]]*\]((?:[^']|'')*)'!", r"'\1'!", p)
        return re.sub(PREFIX + r'*\[[^\]]*\]', '', p)
    return outside_strings(s, f)


def external_names(s):
    # A name of another workbook: the engine writes book!NAME, POI the name alone.
    return outside_strings(s, lambda p: re.sub(
        PREFIX + r'+!(?=(?!\$?[A-Z]{1,3}\$?\d+(?![\w.]))(?:[^\W\d]|\\)[\w.\\]*(?![\w.(!]))', '', p))


def ref_errors(s):
    # A 3-D reference that has become an error: the engine writes #REF!, POI the
    # sheet part and #REF!.
    return outside_strings(s, lambda p: re.sub("(?:'(?:[^']|'')*'|" + PREFIX + r'+)!(?=#REF!)', '', p))


def columns_3d(s):
    # A 3-D whole column: the engine writes the area A$1:A$65536, POI A:A.
    return outside_strings(s, lambda p: re.sub(r'!\$?([A-Z]{1,3})\$?1:\$?([A-Z]{1,3})\$?65536(?!\d)', r'!\1:\2', p))


def function_215(s):
    return outside_strings(s, lambda p: p.replace('DBSC(', 'DBCS('))


def line_breaks(s):
    return outside_strings(s, lambda p: p.replace('\r', '').replace('\n', ''))


# (what differs, normalised text of each side -> text compared), in the order
# they are applied.
BY_DESIGN = [
    ('an array formula is written {=...}; POI writes the formula alone', strip_array),
    ('numbers: the engine writes up to 15 significant digits in the general form, POI its own form',
     numbers_as_values),
    ('external books: the engine writes the stored path before [book], POI the path inside the brackets',
     book_paths),
    ('3-D reference errors: the engine writes #REF!, POI the sheet part and #REF!', ref_errors),
    ("sheet names: the engine always quotes them ('Sheet1'!A1), POI where needed", sheet_quotes),
    ('3-D whole columns: the engine writes the area A$1:A$65536, POI A:A', columns_3d),
    ('names of external books: the engine writes book!NAME, POI the name alone', external_names),
    ('function 215: the engine writes DBSC, POI DBCS', function_215),
    ('line breaks kept from attribute tokens; POI drops them', line_breaks),
]


def classify(engine, poi):
    """None when equal; else the label of the first difference of BY_DESIGN after
    which both sides agree (the ones before it applied too); else ''."""
    a, b = fo.normalize(engine), fo.normalize(poi)
    if a == b:
        return None
    for label, f in BY_DESIGN:
        a, b = f(a), f(b)
        if a == b:
            return label
    return ''


BUILT_IN = {'Consolidate_Area', 'Auto_Open', 'Auto_Close', 'Extract', 'Database', 'Criteria', 'Print_Area',
            'Print_Titles', 'Recorder', 'Data_Form', 'Auto_Activate', 'Auto_Deactivate', 'Sheet_Title',
            '_FilterDatabase'}


def compare_names(poi, listings, refused, problems, examples):
    """`rowvault names` against POI's names, in the order of the file."""
    counts = dict.fromkeys(('POI renders', 'same text', 'by design', 'POI misreads a built-in name'), 0)
    for path, names in sorted(poi.items()):
        name = Path(path).name
        if not names or name in refused:
            continue
        engine = listings.get(name, [])
        if len(engine) != len(names):
            problems.append('%s: %d names, POI reads %d' % (name, len(engine), len(names)))
            continue
        for (n, scope, refers), row in zip(names, engine):
            where = '%s name %s (scope %d)' % (name, n, scope)
            ours = fo.unescape(row[0])
            if ours != n:
                if n in BUILT_IN and ours in BUILT_IN:
                    counts['POI misreads a built-in name'] += 1
                    examples.setdefault('POI 4.0.1 misreads the code of a built-in name', [0, where, ours, n])[0] += 1
                else:
                    problems.append('%s: the engine lists the name %r' % (where, ours))
                    continue
            if row[1] != str(scope):
                problems.append('%s: the engine gives scope %s' % (where, row[1]))
            if refers is None:
                continue
            counts['POI renders'] += 1
            if row[2] == '#UNREADABLE':
                problems.append('%s: POI renders =%s, the engine cannot: %s' % (where, refers, row[3:]))
                continue
            how = classify(fo.unescape(row[2]), refers)
            if how is None:
                counts['same text'] += 1
            elif how:
                counts['by design'] += 1
                examples.setdefault(how, [0, where, row[2], refers])[0] += 1
            else:
                problems.append('%s: the engine writes %r, POI %r' % (where, row[2], refers))
    return counts


def manifest(corpus):
    kinds = {}
    for line in (Path(corpus) / 'MANIFEST.tsv').read_text(encoding='utf-8').splitlines()[1:]:
        parts = line.split('\t')
        if len(parts) >= 4:
            kinds[parts[0]] = parts[3]
    return kinds


def list_file(cli, path, work):
    cells = oc.run(cli, 'cells', path)
    names = oc.run(cli, 'names', path)
    copy = None
    if cells.rc != 0 or names.rc != 0:
        copy = oc.run(cli, 'copy', path, Path(work) / (path.name + '.copy.xls'))
    return path, cells, names, copy


def main():
    args = oc.parse_args(__doc__)
    if not fo.tools_or_fail():
        return 1
    work = Path(oc.fresh_dir(Path(args.work) / 'formula_decoder'))
    files = oc.corpus_files(args.corpus)
    if not files:
        print('FAIL: no corpus at %s' % args.corpus)
        return 1
    kinds = manifest(args.corpus)
    problems = []
    listings, name_listings, refused = {}, {}, {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
        for path, cells, names, copy in pool.map(lambda p: list_file(args.cli, p, work), files):
            for what, r in (('cells', cells), ('names', names)):
                if r.hung or r.crashed or r.rc not in (0, 1):
                    problems.append('%s: rowvault %s %s' % (path.name, what, r.describe()))
                elif r.rc == 1 and not (oc.is_catalogue_message(r.err) and copy is not None and copy.rc == 1):
                    problems.append('%s: rowvault %s fails on a file the engine opens: %s' % (path.name, what, r.describe()))
                elif r.rc == 1:
                    refused[path.name] = r.err.decode('utf-8', 'replace').strip()
            if cells.rc == 0:
                listings[path.name] = fo.cells_listing(cells.out.decode('utf-8'))
            if names.rc == 0:
                name_listings[path.name] = [line.split('\t') for line in fo.lines(names.out.decode('utf-8'))]

    biff8 = [p for p in files if kinds.get(p.name) == 'biff8']
    poi = fo.Poi(work).list(biff8)
    counts = dict.fromkeys(('POI renders', 'same text', 'by design', 'unreadable in engine', 'same cached result',
                            'in files the engine refuses'), 0)
    examples = {}
    for path in biff8:
        formulas = poi.get(str(path))
        if not formulas:
            continue
        listing = listings.get(path.name)
        for key, (text, cached) in sorted(formulas.items()):
            if text is None:
                continue
            counts['POI renders'] += 1
            if path.name in refused:
                counts['in files the engine refuses'] += 1
                continue
            where = '%s sheet %d %s' % (path.name, key[0], key[1])
            if listing is None:
                problems.append('%s: not listed' % where)
                continue
            row = listing.get(key)
            if row is None or row[0] != 'formula':
                problems.append('%s: POI renders =%s, rowvault cells lists %r' % (where, text, row))
                continue
            engine, result = fo.unescape(row[1]), row[2] if len(row) > 2 else ''
            if engine == '#UNREADABLE':
                counts['unreadable in engine'] += 1
                problems.append('%s: POI renders =%s, the engine cannot: %s' % (where, text, result))
                continue
            how = classify(engine, text)
            if how is None:
                counts['same text'] += 1
            elif how:
                counts['by design'] += 1
                examples.setdefault(how, [0, where, engine, text])[0] += 1
            else:
                problems.append('%s: the engine writes %r, POI %r' % (where, engine, text))
            if fo.same_result(result, cached):
                counts['same cached result'] += 1
            else:
                problems.append('%s %s: cached result %s, POI reads %s' % (where, engine, result, cached))

    name_counts = compare_names(fo.Poi(work).names(biff8), name_listings, refused, problems, examples)
    print('%d files listed; %s' % (len(files), fo.counted(counts)))
    print('defined names: %s' % fo.counted(name_counts))
    for name, message in sorted(refused.items()):
        print('  the engine refuses %s: %s' % (name, message))
    for how, (n, where, engine, text) in examples.items():
        print('  by design, %d cells: %s; e.g. %s: engine %r, POI %r' % (n, how, where, engine, text))
    return fo.verdict(problems)


if __name__ == '__main__':
    sys.exit(main())
