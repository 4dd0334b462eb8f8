#!/usr/bin/python3
"""Real formulas through the engine and back, read by Apache POI HSSF.

1. Every BIFF8 corpus file copied with `rowvault copy` keeps, cell by cell, the
   formula text POI renders and the cached result POI reads.
2. Every formula that `rowvault cells` decodes is written back with
   `rowvault edit` (`formula` with its own text, into a copy of its file): POI
   renders the same text as for the original cell (or one that differs as
   the decoder test's BY_DESIGN says), or the command fails with a
   catalogue message of the encoder where its grammar does not reach (array
   formulas, the intersection operator, external books, ...). Once one is refused,
   the others of its kind in the file (the same text; any array formula) are
   counted as refused alike without being tried again. A formula whose text
   holds a line break cannot stand on one script line and is counted apart.
The counts of each outcome are printed.
"""
import concurrent.futures
import re
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import formula_oracles as fo  # noqa: E402
import oracle_common as oc  # noqa: E402
from test_formula_decoder import classify, manifest  # noqa: E402

MAX_RERUNS = 150  # refusals tried one by one per file
# The encoder's own texts outside the message catalogue.
ENCODER_MESSAGES = ('Writing array formulas is not yet supported',)


def kind_of(text):
    """Formulas of one kind are refused alike: any array or table formula ({=...});
    any other with the same text but for its numbers and the names after a sheet
    or book part."""
    return '{' if text.startswith('{') else re.sub(r'!\w[\w.]*', '!N', re.sub(r'\d+', '0', text))

LINE_FAILURE = re.compile(r'line (\d+): (.*)', re.S)


def copy_file(cli, path, work):
    out = Path(work) / 'copy' / path.name
    return path, out, oc.run(cli, 'copy', path, out)


def write_back(cli, path, work):
    """Edits every decoded formula of path back into a copy: the copy's path,
    the cells written, and the refusals as {(sheet, address): message}."""
    listing = oc.run(cli, 'cells', path)
    if listing.rc != 0:
        return path, None, set(), {}, 0
    formulas = []
    breaks = 0
    for key, row in sorted(fo.cells_listing(listing.out.decode('utf-8')).items()):
        if row[0] != 'formula' or row[1] == '#UNREADABLE':
            continue
        text = fo.unescape(row[1])
        if '\r' in text or '\n' in text:
            breaks += 1
            continue
        formulas.append((key, text))
    out = Path(work) / 'edit' / path.name
    script = Path(work) / 'edit' / (path.name + '.txt')
    refused = {}
    for _ in range(MAX_RERUNS + 1):
        lines, keys = [], []
        for key, text in formulas:
            lines += ['sheet %d' % key[0], 'formula %s %s' % (key[1], text)]
            keys += [None, key]
        script.write_text('\n'.join(lines) + '\n', encoding='utf-8')
        r = oc.run(cli, 'edit', path, out, script)
        if r.rc == 0:
            return path, out, {f[0] for f in formulas}, refused, breaks
        m = LINE_FAILURE.fullmatch(r.err.decode('utf-8', 'replace').rstrip('\n'))
        if r.rc != 1 or not m or keys[int(m.group(1)) - 1] is None:
            refused[None] = r.describe()
            return path, None, set(), refused, breaks
        key = keys[int(m.group(1)) - 1]
        kind = kind_of(dict(formulas)[key])
        for other, text in formulas:  # the same kind is refused alike: not tried again
            if kind_of(text) == kind:
                refused[other] = m.group(2) if other == key else 'as ' + key[1] + ': ' + m.group(2)
        formulas = [f for f in formulas if f[0] not in refused]
    refused[None] = 'more than %d refusals' % MAX_RERUNS
    return path, None, set(), refused, breaks


def main():
    args = oc.parse_args(__doc__)
    if not fo.tools_or_fail():
        return 1
    work = Path(oc.fresh_dir(Path(args.work) / 'formula_roundtrip'))
    (work / 'copy').mkdir()
    (work / 'edit').mkdir()
    kinds = manifest(args.corpus)
    files = [p for p in oc.corpus_files(args.corpus) if kinds.get(p.name) == 'biff8']
    if not files:
        print('FAIL: no corpus at %s' % args.corpus)
        return 1
    poi = fo.Poi(work)
    original = poi.list(files)
    files = [p for p in files if original.get(str(p))]  # POI reads them and they hold formulas
    problems = []

    # 1. copy
    copies = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
        for path, out, r in pool.map(lambda p: copy_file(args.cli, p, work), files):
            if r.rc == 0:
                copies[str(out)] = path
            elif r.rc != 1 or not oc.is_catalogue_message(r.err):
                problems.append('%s: rowvault copy %s' % (path.name, r.describe()))
    copied = poi.list(list(copies))
    same_copy = 0
    for out, path in copies.items():
        before, after = original[str(path)], copied.get(out) or {}
        for key, (text, cached) in before.items():
            if text is None:
                continue
            if after.get(key) == (text, cached):
                same_copy += 1
            else:
                problems.append('%s sheet %d %s: =%s %s before the copy, %r after' % (
                    path.name, key[0], key[1], text, cached, after.get(key)))

    # 2. write back
    counts = dict.fromkeys(('written', 'same in POI', 'refused by the encoder', 'of these, refused like another of its kind',
                             'line breaks', 'not rendered by POI'), 0)
    refusals = {}
    edited = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
        for path, out, written, refused, breaks in pool.map(lambda p: write_back(args.cli, p, work), files):
            counts['line breaks'] += breaks
            if None in refused:
                problems.append('%s: rowvault edit %s' % (path.name, refused.pop(None)))
            for key, message in refused.items():
                counts['refused by the encoder'] += 1
                if message.startswith('as '):
                    counts['of these, refused like another of its kind'] += 1
                    message = message.split(': ', 1)[1]
                elif not oc.is_catalogue_message(message.encode('utf-8')) and message not in ENCODER_MESSAGES:
                    problems.append('%s sheet %d %s: refused without a catalogue message: %s' % (
                        path.name, key[0], key[1], message))
                kind = re.sub(r'".*', '', message).strip()
                refusals.setdefault(kind, [0, '%s sheet %d %s: %s' % (path.name, key[0], key[1], message)])[0] += 1
            if out is not None:
                counts['written'] += len(written)
                edited[str(out)] = (path, written)
    rendered = poi.list(list(edited))
    for out, (path, written) in edited.items():
        before, after = original[str(path)], rendered.get(out) or {}
        for key in sorted(written):
            text = before.get(key, (None, None))[0]
            if text is None:
                counts['not rendered by POI'] += 1
                continue
            now = after.get(key, (None, None))[0]
            how = classify(now, text) if now is not None else ''
            if how is None:
                counts['same in POI'] += 1
            elif how:
                counts['by design, ' + how] = counts.get('by design, ' + how, 0) + 1
            else:
                problems.append('%s sheet %d %s: POI renders =%s, after writing it back %r' % (
                    path.name, key[0], key[1], text, now))

    print('copy: %d files, %d formula cells with the same text and cached result' % (len(copies), same_copy))
    print('write back: %s' % fo.counted(counts).replace(', by design', ';\n  by design'))
    for kind, (n, example) in sorted(refusals.items(), key=lambda kv: -kv[1][0]):
        print('  refused %d: %s' % (n, example[:300]))
    return fo.verdict(problems)


if __name__ == '__main__':
    sys.exit(main())
