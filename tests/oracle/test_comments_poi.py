"""Cell comments against Apache POI HSSF and LibreOffice: the comments of every
corpus file with notes survive `rowvault copy` (POI: cell, author, text); 1,000
comments added with `rowvault edit` are read by POI with their text and author;
comments move with inserted, deleted and copied rows and columns and with sheet
copies as POI reads their cells; LibreOffice shows an added comment (in its own
.xlsx export)."""
import os
import shutil
import subprocess
import sys
import zipfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import oracle_common as oc  # noqa: E402
from test_pictures_poi import has_record  # noqa: E402

HERE = Path(__file__).resolve().parent


def poi_comments(classes, files):
    """Per file: None when POI cannot open it, else its sorted comments
    (sheet, row, column, author, text)."""
    return {f: None if lines is None else [(int(x[0]), int(x[1]), int(x[2]), x[3], x[4]) for x in lines]
            for f, lines in oc.poi_listing(classes, 'PoiComments', files).items()}


def edit(cli, src, dst, script, work):
    path = Path(work) / 'script.txt'
    path.write_text(script, encoding='utf-8')
    return oc.run(cli, 'edit', src, dst, path)


def moved(comments, sheet, fn):
    """The comments with fn applied to (row, col) of those on sheet; fn gives
    None for a comment that goes."""
    r = []
    for s, row, col, author, text in comments:
        if s == sheet:
            rc = fn(row, col)
            if rc is None:
                continue
            row, col = rc
        r.append((s, row, col, author, text))
    return sorted(r)


def libreoffice_comments(path, work):
    soffice = shutil.which('soffice') or shutil.which('libreoffice')
    if soffice is None:
        return None
    out = Path(oc.fresh_dir(str(Path(work) / 'lo')))
    profile = Path(work) / ('lo-profile-%d' % os.getpid())
    subprocess.run([soffice, '-env:UserInstallation=file://%s' % profile, '--headless', '--norestore',
                    '--infilter=MS Excel 97', '--convert-to', 'xlsx', '--outdir', str(out), str(path)],
                   capture_output=True, timeout=300)
    xlsx = out / (Path(path).stem + '.xlsx')
    if not xlsx.exists():
        return []
    with zipfile.ZipFile(xlsx) as z:
        return [z.read(n).decode('utf-8') for n in z.namelist() if 'comments' in n and n.endswith('.xml')]


def main():
    args = oc.parse_args(__doc__)
    work = Path(oc.fresh_dir(args.work + '/comments'))
    classes = work / 'classes'
    oc.compile_poi_program(HERE / 'PoiComments.java', classes)
    problems = []

    # Corpus files with notes, copied.
    files = [f for f in oc.corpus_files(args.corpus) if has_record(f, 0x1C)]
    copies = {}
    for f in files:
        copy = work / ('copy-' + f.name)
        r = oc.run(args.cli, 'copy', f, copy)
        if r.rc == 0:
            copies[str(f)] = copy
        elif r.crashed or r.hung or not oc.is_catalogue_message(r.err):
            problems.append('%s: copy %s' % (f.name, r.describe()))

    # 1,000 new comments with 16-bit characters and quotes, each with its author.
    script = ''.join('note %s%d "Comment %d \u00e9\u0416 ""q""" "Author %d"\n'
                     % ('ABCDEFGHIJ'[i % 10], i // 10 + 1, i, i % 7) for i in range(1000))
    many = work / 'many.xls'
    r = edit(args.cli, '--new', many, script, work)
    if r.rc != 0:
        problems.append('edit with 1,000 notes: ' + r.describe())
    expected_many = sorted((0, i // 10, i % 10, 'Author %d' % (i % 7), 'Comment %d \u00e9\u0416 "q"' % i)
                           for i in range(1000))

    # Moving: rows and columns inserted, deleted and copied, a sheet copied.
    base = work / 'base.xls'
    edit(args.cli, '--new', base, 'note B2 first Ann\nnote D5 second Bob\nnote A9 third\nnote C5 fourth Cy\n', work)
    steps = [
        ('insert-rows 3 2\ninsert-cols B 1\n',
         lambda rc: (rc[0] + 2 if rc[0] >= 2 else rc[0], rc[1] + 1 if rc[1] >= 1 else rc[1])),
        ('delete-rows 5 1\n', lambda rc: None if rc[0] == 4 else (rc[0] - 1 if rc[0] > 4 else rc[0], rc[1])),
        ('delete-cols C 2\n', lambda rc: None if rc[1] in (2, 3) else (rc[0], rc[1] - 2 if rc[1] > 3 else rc[1])),
    ]
    reshaped = []
    for k, (step, fn) in enumerate(steps):
        out = work / ('moved-%d.xls' % k)
        r = edit(args.cli, base, out, step, work)
        if r.rc != 0:
            problems.append('%s: %s' % (step.strip(), r.describe()))
        reshaped.append((step.strip(), out, fn))
    copied_rows = work / 'copied-rows.xls'
    edit(args.cli, base, copied_rows, 'copy-rows 2 5 20 2\ncopy-cols C D G 1\n', work)
    copied_sheet = work / 'copied-sheet.xls'
    edit(args.cli, base, copied_sheet, 'copy-sheet 1 2\nsheet 2\ndelete-note B2\nnote B2 changed Dee\n', work)

    targets = files + list(copies.values()) + [many, base, copied_rows, copied_sheet] + [o for _, o, _ in reshaped]
    poi = poi_comments(classes, targets)

    compared = comments = 0
    for f in files:
        expected = poi.get(str(f))
        if expected is None or str(f) not in copies:
            continue
        compared += 1
        comments += len(expected)
        got = poi.get(str(copies[str(f)]))
        if got != expected:
            problems.append('%s: POI reads other comments from the copy: %s, not %s' % (f.name, got, expected))
    print('%d corpus files with notes, %d compared with POI, %d comments' % (len(files), compared, comments))
    if compared < 8 or comments < 100:
        problems.append('too few files or comments compared')

    if poi.get(str(many)) != expected_many:
        got = poi.get(str(many)) or []
        problems.append('1,000 notes: POI reads %d, first differences %s' %
                        (len(got), [x for x in got if x not in expected_many][:3]))

    original = poi.get(str(base)) or []
    if len(original) != 4:
        problems.append('base: POI reads %s' % original)
    for step, out, fn in reshaped:
        want = moved(original, 0, lambda row, col: fn((row, col)))
        if poi.get(str(out)) != want:
            problems.append('%s: POI reads %s, not %s' % (step, poi.get(str(out)), want))
    # Rows 2..5 (B2, D5, C5) twice before row 20, then column C..D (C5, D5 and
    # their copies) once before G.
    want = list(original)
    for k in range(2):
        want += [(0, row - 1 + 19 + 4 * k, col, a, t) for s, row, col, a, t in original if 1 <= row <= 4]
    want += [(0, row, col + 4, a, t) for s, row, col, a, t in list(want) if col in (2, 3)]
    if poi.get(str(copied_rows)) != sorted(want):
        problems.append('copy-rows, copy-cols: POI reads %s, not %s' % (poi.get(str(copied_rows)), sorted(want)))
    want = sorted(original + [(1, row, col, a, t) if (row, col) != (1, 1) else (1, 1, 1, 'Dee', 'changed')
                              for s, row, col, a, t in original])
    if poi.get(str(copied_sheet)) != want:
        problems.append('copy-sheet: POI reads %s, not %s' % (poi.get(str(copied_sheet)), want))

    # LibreOffice shows the comments of a new workbook.
    shown = libreoffice_comments(base, work)
    if shown is not None:
        text = ''.join(shown)
        for ref, needle in (('B2', 'first'), ('D5', 'second'), ('A9', 'third'), ('C5', 'fourth')):
            at = text.find('ref="%s"' % ref)
            if at < 0 or needle not in text[at:text.find('</comment>', at)]:
                problems.append('LibreOffice does not show the comment %r at %s: %s' % (needle, ref, text[:300]))
    else:
        print('LibreOffice not installed: its check is skipped')

    for p in problems[:100]:
        print('  ' + p)
    print('FAIL: %d problems' % len(problems) if problems else 'PASS')
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
