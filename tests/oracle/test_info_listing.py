#!/usr/bin/python3
"""`rowvault info` over the corpus, against xlrd.

Every corpus file gives exit 0 and a listing with one Sheet line per sheet, or
exit 1 with one message of the engine's catalogue; a file that `rowvault cells`
reads is listed, and its copy through `rowvault copy` lists the same. For the BIFF8 files xlrd reads (with formatting), each
worksheet agrees with xlrd: its name and visibility, its used range (xlrd's
nrows and ncols), its merged ranges, hyperlinks (cells, kind, description),
frozen panes, cell notes (cell, author, text) and page breaks (where the
file has no custom view, whose breaks xlrd takes for the sheet's).
"""
import concurrent.futures
import os
import re
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import formula_oracles as fo  # noqa: E402
import oracle_common as oc  # noqa: E402
from test_cells_listing import worksheet_numbers  # noqa: E402
from test_formula_decoder import manifest  # noqa: E402
from test_pictures_poi import has_record  # noqa: E402

try:
    import xlrd
except ImportError as e:
    print('FAIL: %s (apt-get install python3-xlrd)' % e)
    sys.exit(1)

TOKEN = re.compile(r'"((?:[^"\\]|\\.)*)"|(\S+)')
ESCAPES = {'\\': '\\', '"': '"', 't': '\t', 'r': '\r', 'n': '\n'}


def unquote(text):
    out, i = [], 0
    while i < len(text):
        c = text[i]
        if c != '\\':
            out.append(c)
            i += 1
            continue
        e = text[i + 1]
        if e in ESCAPES:
            out.append(ESCAPES[e])
            i += 2
        elif e == 'x':
            out.append(chr(int(text[i + 2:i + 4], 16)))
            i += 4
        else:  # \uNNNN
            out.append(chr(int(text[i + 2:i + 6], 16)))
            i += 6
    return ''.join(out)


def tokens(line):
    return [unquote(m.group(1)) if m.group(1) is not None else m.group(2) for m in TOKEN.finditer(line)]


def parse(listing):
    """[{'number', 'name', 'kind', 'visibility', 'items': [tokens...]}], names."""
    sheets, names = [], []
    for line in listing.split('\n')[:-1]:
        t = tokens(line)
        if line.startswith('Sheet '):
            sheets.append({'number': int(t[1]), 'name': t[2], 'kind': t[3], 'visibility': t[4], 'items': []})
        elif line.startswith('Name '):
            names.append(t)
        elif line.startswith('  '):
            sheets[-1]['items'].append(t)
        else:
            raise ValueError('unexpected line %r' % line)
    return sheets, names


def cell(row, col):
    return fo.column_letters(col) + str(row + 1)


def parse_cell(text):
    m = re.fullmatch(r'([A-Z]+)(\d+)', text)
    col = 0
    for ch in m.group(1):
        col = col * 26 + ord(ch) - 64
    return int(m.group(2)) - 1, col - 1


def area(r1, c1, r2, c2):
    a = cell(r1, c1)
    return a if (r1, c1) == (r2, c2) else a + ':' + cell(r2, c2)


def xlrd_target(h):
    target = (h.url_or_path or '') if h.type != 'workbook' else ''
    return target + ('#' + h.textmark if h.textmark else '')


LINK_KINDS = {'url': 'url', 'unc': 'unc', 'local file': 'file', 'workbook': 'workbook'}
VISIBILITY = {0: 'visible', 1: 'hidden', 2: 'very-hidden'}


def compare_sheet(name, xs, listed, custom_views):
    """Problems between xlrd's sheet xs and the listed sheet."""
    problems = []

    def expect(what, want, got):
        if want != got:
            problems.append('%s sheet %d %s: xlrd %r, listed %r' % (name, listed['number'], what, want, got))

    items = listed['items']
    of = lambda kw: [t[1:] for t in items if t[0] == kw]  # noqa: E731
    expect('name', xs.name, listed['name'])
    expect('visibility', VISIBILITY.get(xs.visibility), listed['visibility'])
    # xlrd's nrows and ncols also take in the merged ranges.
    corner = None
    for t in of('used') + of('merged'):
        r, c = parse_cell(t[0].split(':')[-1])
        corner = (max(r, corner[0]), max(c, corner[1])) if corner else (r, c)
    expect('used range', (xs.nrows - 1, xs.ncols - 1) if xs.nrows and xs.ncols else None, corner)
    expect('merged', sorted(area(r1, c1, r2 - 1, c2 - 1) for r1, r2, c1, c2 in xs.merged_cells),
           sorted(t[0] for t in of('merged')))
    want_links = sorted((area(h.frowx, h.fcolx, h.lrowx, h.lcolx), LINK_KINDS.get(h.type, 'workbook'),
                         xlrd_target(h), h.desc or '', (h.quicktip or '').rstrip('\0'))
                        for h in xs.hyperlink_list)
    got_links = []
    for t in of('link'):
        extra = dict(zip(t[3::2], t[4::2]))
        got_links.append((t[0], t[1], t[2], extra.get('description', ''), extra.get('tip', '')))
    expect('links', want_links, sorted(got_links))
    frozen = xs.panes_are_frozen and (xs.horz_split_pos or xs.vert_split_pos)
    expect('frozen', [cell(xs.horz_split_pos, xs.vert_split_pos)] if frozen else [], [t[0] for t in of('frozen')])
    expect('notes', sorted((cell(r, c), n.author, n.text) for (r, c), n in xs.cell_note_map.items()),
           sorted((t[0], t[1], t[2]) for t in of('note')))
    if custom_views:  # xlrd takes a custom view's page breaks for the sheet's
        return problems
    expect('hbreaks', sorted({b[0] for b in xs.horizontal_page_breaks}), [int(t[0]) for t in of('hbreak')])
    expect('vbreaks', sorted({fo.column_letters(b[0] - 1) if b[0] else '0' for b in xs.vertical_page_breaks}),
           sorted(t[0] for t in of('vbreak')))
    return problems


def check(cli, path, biff8, work):
    """(sheets compared, problems) for one file."""
    r = oc.run(cli, 'info', path)
    if r.hung or r.crashed or r.rc not in (0, 1):
        return 0, ['%s: rowvault info %s' % (path.name, r.describe())]
    if r.rc == 1:
        if not is_message(r.err):
            return 0, ['%s: exit 1 without a catalogue message: %r' % (path.name, r.err[:200])]
        if oc.run(cli, 'cells', path).rc == 0:
            return 0, ['%s: cells reads it, info fails: %r' % (path.name, r.err[:200])]
        return 0, []
    try:
        sheets, _ = parse(r.out.decode('utf-8'))
    except (ValueError, IndexError, UnicodeDecodeError) as e:
        return 0, ['%s: listing unreadable: %s' % (path.name, e)]
    if [s['number'] for s in sheets] != list(range(1, len(sheets) + 1)) or not sheets:
        return 0, ['%s: sheets not numbered 1..n' % path.name]
    # What the engine writes back lists the same.
    copy = Path(work) / ('copy-' + path.name)
    if oc.run(cli, 'copy', path, copy).rc == 0:
        again = oc.run(cli, 'info', copy)
        copy.unlink()
        if again.rc != 0 or again.out != r.out:
            return 0, ['%s: the listing of its copy differs (%s)' % (path.name, again.describe())]
    if not biff8:
        return 0, []
    try:
        with open(os.devnull, 'w') as devnull:
            book = xlrd.open_workbook(str(path), logfile=devnull, formatting_info=True)
    except Exception:  # xlrd cannot read it: nothing to compare
        return 0, []
    numbers = worksheet_numbers(path)
    if len(numbers) != book.nsheets:
        return 0, ['%s: %d worksheets, xlrd reads %d' % (path.name, len(numbers), book.nsheets)]
    problems, views = [], has_record(path, 0x01AA)  # USERSVIEWBEGIN
    for i in range(book.nsheets):
        listed = sheets[numbers[i] - 1]
        if listed['kind'] != 'worksheet':
            continue  # a dialog sheet: xlrd reads it as a worksheet
        problems += compare_sheet(path.name, book.sheet_by_index(i), listed, views)
    return book.nsheets, problems


def is_message(err):
    return oc.is_catalogue_message(err)


def main():
    args = oc.parse_args(__doc__)
    kinds = manifest(args.corpus)
    files = oc.corpus_files(args.corpus)
    if not files:
        print('FAIL: no corpus at %s' % args.corpus)
        return 1
    work = oc.fresh_dir(args.work + '/info')
    problems, compared = [], 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
        for n, p in pool.map(lambda f: check(args.cli, f, kinds.get(f.name) == 'biff8', work), files):
            compared += n
            problems += p
    print('%d files; %d worksheets compared with xlrd' % (len(files), compared))
    return fo.verdict(problems)


if __name__ == '__main__':
    sys.exit(main())
