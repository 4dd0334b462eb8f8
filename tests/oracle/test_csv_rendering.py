#!/usr/bin/python3
"""`rowvault csv` shows every cell as LibreOffice and Gnumeric show it.

A sample of the corpus and a generated workbook of number formats are written
with `rowvault csv --all`, with LibreOffice's CSV export of cell contents "as
shown" and with Gnumeric's ssconvert. Wherever the two agree, rowvault must give
the same text, except for two differences that are kept on purpose:
  - an error value is a text to a format's text section: " #REF! ";
  - the built-in format 12 ("?/?"): cells with it are left out.
The built-in formats are Excel's English ones (the tests run without a locale),
and a fill character ("*") adds nothing: both are compared exactly.
The sample holds no formulas whose recalculated results differ from the
cached ones (both oracles recalculate on load).
ROWVAULT_CSV_ALL=1 runs the whole corpus and prints the counts by kind.
Skipped (exit 0) when LibreOffice or Gnumeric is not installed.
"""
import collections
import csv
import io
import os
import shutil
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import oracle_common as oc  # noqa: E402

SAMPLE = [
    'libxls-dates-1900.xls', 'libxls-datetime-rounding.xls', 'libxls-types.xls', 'poi-FormatKM.xls',
    'poi-15556.xls', 'poi-49219.xls', 'poi-45365-2.xls', 'poi-47847.xls', 'poi-bug66319.xls',
]
KEPT_FORMAT_IDS = {12}

# Value and format pairs a spreadsheet user meets; the last ones are where the
# plain reading of the codes would show something else.
PROBE = [
    (1234.5, '#,##0.00'), (1234.5, '0%'), (1234.5, '0.00E+00'), (-5, '0;(0)'), (-5, '0'), (0, '0;-0;"zero"'),
    (5, '[>=10]"big";"small"'), (15, '[>=10]"big";"small"'), (1.5, '[h]:mm'), (1.5, '[mm]:ss'), (1.5, 'h:mm'),
    (0.75, 'h:mmAM/PM'), (41275, 'dd/mm/yyyy'), (3, '0 "kg"'), (0.5, '0%'), (-2.5, '0'), (0.125, '0.00'),
    (1e20, '0'), (1234567.891, '#,##0'), (0.5, '#.00'), (123456789, '000-00-0000'), (12345, '##0.0E+0'),
    (41275.5, 'd-mmm-yy h:mm'), (41275, 'mmmm d, yyyy'), (41275, 'dddd'), (1.5, 'General'), (0.1, '0.000'),
    (-1234.5, '#,##0.00;[Red]-#,##0.00'), (1.5, '[h]:mm:ss'), (-0.5, '[h]:mm'), (0.999999999, '[h]:mm:ss'),
    (0.75, 'h:mm AM/PM'), (0.25, 'hh:mm:ss AM/PM'), (0, 'h AM/PM'), (0.5 / 24, 'mm:ss'), (-5, '$#,##0.00'),
    (-5, '"Total: "0'), (1021.02, '[>999999]#,,"M";[>999]#,"K";#'), (1234567, '#,##0,'), (-0.001, '0.00'),
    (0.5 / 24, 'mm:ss.0'), (10.6 / 86400, 'h:mm:ss'), (0.99999999, '[h]:mm:ss'), (41275, 'yyyy-mm-dd'),
    (1.25, '# ?/? '), (-1.25, '# ?/? '), (0.3333333, '?/?'), (3.14159265, '# ??/??'), (0.5, '# ?/8'), (2.999, '# ?/?'),
    (12.5, '0 "in" ?/?'),
]


def probe_workbook(path):
    import xlwt
    wb = xlwt.Workbook()
    ws = wb.add_sheet('Probe')
    for i, (v, f) in enumerate(PROBE):
        ws.write(i, 0, v, xlwt.easyxf(num_format_str=f))
        ws.write(i, 1, 'text %d' % i, xlwt.easyxf(num_format_str='@" units"' if i % 2 else 'General'))
    wb.save(str(path))


def grid(path, origin=(0, 0)):
    if not path.exists():
        return None
    text = path.read_bytes().decode('utf-8', 'replace').lstrip('\ufeff')
    cells = {}
    for r, row in enumerate(csv.reader(io.StringIO(text, newline=''))):
        for c, v in enumerate(row):
            if v != '':
                cells[(r + origin[0], c + origin[1])] = v.replace('\u2212', '-')
    return cells


def gnumeric_grid(path, lo):
    """Gnumeric's CSV starts at the first used row and column: the shift that
    matches LibreOffice best."""
    raw = grid(path)
    if raw is None:
        return None
    rows = [k[0] for k in lo] or [0]
    cols = [k[1] for k in lo] or [0]
    best = None
    for dr in range(0, min(min(rows), 40) + 1):
        for dc in range(0, min(min(cols), 20) + 1):
            shifted = {(r + dr, c + dc): v for (r, c), v in raw.items()}
            score = sum(1 for k, v in shifted.items() if lo.get(k) == v)
            if best is None or score > best[0]:
                best = (score, shifted)
    return best[1]


def convert(soffice, path, out, profile):
    out.mkdir(parents=True, exist_ok=True)
    subprocess.run([soffice, '-env:UserInstallation=file://%s' % profile, '--headless', '--norestore',
                    '--infilter=MS Excel 97', '--convert-to',
                    'csv:Text - txt - csv (StarCalc):44,34,76,1,,1033,false,true,true,false,false,-1',
                    '--outdir', str(out / 'lo'), str(path)], capture_output=True, timeout=300)
    (out / 'gn').mkdir(exist_ok=True)
    subprocess.run(['ssconvert', '-S', '-T', 'Gnumeric_stf:stf_assistant', '-O',
                    'separator=, format=preserve eol=unix charset=UTF-8 quoting-mode=auto',
                    str(path), str(out / 'gn' / 'out.%n.csv')], capture_output=True, timeout=300)


def compare(cli, path, out, stats, examples):
    import xlrd
    r = oc.run(cli, 'csv', '--all', '-o', out / 'rv.csv', path)
    if r.rc != 0:
        stats['rowvault failed'] += 1
        return
    try:
        book = xlrd.open_workbook(str(path), formatting_info=True, on_demand=True, logfile=open(os.devnull, 'w'))
    except Exception:  # a file xlrd cannot read tells no formats
        stats['xlrd cannot read the file'] += 1
        return
    for index, name in enumerate(book.sheet_names()):
        ours = grid(out / ('rv-%d.csv' % (index + 1)))
        lo = grid(out / 'lo' / ('%s-%s.csv' % (path.stem, name)))
        if ours is None or lo is None:
            continue
        gn = gnumeric_grid(out / 'gn' / ('out.%d.csv' % index), lo)
        if gn is None:
            continue
        sheet = book.sheet_by_index(index)
        for key in set(ours) | set(lo) | set(gn):
            a, b, c = lo.get(key, ''), gn.get(key, ''), ours.get(key, '')
            if a != b:
                stats['oracles disagree' + (', rowvault as LibreOffice' if c == a else
                                            ', rowvault as Gnumeric' if c == b else ', rowvault as neither')] += 1
                continue
            if a == c:
                stats['agree'] += 1
                continue
            fmt_id, fmt = None, '?'
            if key[0] < sheet.nrows and key[1] < sheet.ncols:
                xf = book.xf_list[sheet.cell_xf_index(*key)]
                fmt_id, fmt = xf.format_key, book.format_map[xf.format_key].format_str
            if fmt_id in KEPT_FORMAT_IDS:
                kind = 'kept: built-in format %d' % fmt_id
            elif a.startswith('#') and a == c.strip():
                kind = 'kept: error value through the text section'
            else:
                kind = 'differ: %r' % fmt
            stats[kind] += 1
            examples.setdefault(kind, (path.name, index + 1, key, a, c))
    book.release_resources()
    compare_cells_listing(cli, path, out, stats, examples)


def unescape(field):
    out, i = [], 0
    while i < len(field):
        if field[i] == '\\' and i + 1 < len(field):
            out.append({'t': '\t', 'r': '\r', 'n': '\n'}.get(field[i + 1], field[i + 1]))
            i += 2
        else:
            out.append(field[i])
            i += 1
    return ''.join(out)


def compare_cells_listing(cli, path, out, stats, examples):
    """`cells --styles` shows every cell as `csv` does."""
    r = oc.run(cli, 'cells', '--styles', path)
    if r.rc != 0:
        stats['cells --styles failed'] += 1
        return
    import re
    grids = {}
    for line in r.out.decode('utf-8', 'replace').splitlines():
        f = line.split('\t')
        if len(f) < 7:
            continue
        sheet = int(f[0])
        if sheet not in grids:
            grids[sheet] = grid(out / ('rv-%d.csv' % sheet)) or {}
        m = re.match(r'^([A-Z]+)([0-9]+)$', f[1])
        col = 0
        for ch in m.group(1):
            col = col * 26 + ord(ch) - 64
        key = (int(m.group(2)) - 1, col - 1)
        shown = unescape(f[6]).replace('\r\n', '\n').replace('\r', '\n').replace('\u2212', '-')
        want = grids[sheet].get(key, '').replace('\r\n', '\n').replace('\r', '\n')
        if shown == want:
            stats['cells --styles as csv'] += 1
        else:
            stats['differ: cells --styles and csv'] += 1
            examples.setdefault('differ: cells --styles and csv', (path.name, sheet, key, want, shown))


def main():
    args = oc.parse_args(__doc__)
    soffice = shutil.which('soffice') or shutil.which('libreoffice')
    if soffice is None or shutil.which('ssconvert') is None:
        print('SKIP: LibreOffice or Gnumeric is not installed')
        return 0
    work = Path(oc.fresh_dir(os.path.join(args.work, 'csv_rendering'))).resolve()
    if os.environ.get('ROWVAULT_CSV_ALL'):
        manifest = (Path(args.corpus) / 'MANIFEST.tsv').read_text().splitlines()[1:]
        files = [Path(args.corpus) / l.split('\t')[0] for l in manifest if l.split('\t')[3:4] == ['biff8']]
    else:
        files = [Path(args.corpus) / n for n in SAMPLE if (Path(args.corpus) / n).exists()]
    probe = work / 'probe.xls'
    probe_workbook(probe)
    files.append(probe)

    jobs = [(f, work / ('%03d' % i), work / ('profile-%d' % (i % 3))) for i, f in enumerate(files)]
    by_profile = collections.defaultdict(list)
    for job in jobs:
        by_profile[job[2]].append(job)
    with ThreadPoolExecutor(max_workers=3) as pool:
        list(pool.map(lambda group: [convert(soffice, f, o, p) for f, o, p in group], by_profile.values()))

    stats, examples = collections.Counter(), {}
    for f, out, _ in jobs:
        compare(args.cli, f, out, stats, examples)
    for kind, n in sorted(stats.items()):
        print('%-50s %8d  %s' % (kind, n, examples.get(kind, '')))
    failures = sum(n for k, n in stats.items() if k.startswith('differ') or k == 'rowvault failed')
    if os.environ.get('ROWVAULT_CSV_ALL'):
        return 0
    if failures or stats['agree'] < 10000:
        print('FAIL: %d cells differ where LibreOffice and Gnumeric agree' % failures)
        return 1
    print('OK: %d cells agree' % stats['agree'])
    return 0


if __name__ == '__main__':
    sys.exit(main())
