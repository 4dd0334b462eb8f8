"""Pictures added with `rowvault edit` against independent readers: a PNG, a JPEG,
a BMP, a WMF and an EMF added to a new workbook come back byte for byte from
`rowvault pictures` and from Apache POI (same data, same anchors); the same
picture on two sheets is stored once; LibreOffice shows an added picture in its
PDF export; inserting, deleting and copying rows and columns and copying and
deleting sheets move, copy and remove the pictures as POI then reads them."""
import hashlib
import shutil
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import oracle_common as oc  # noqa: E402
import picture_files  # noqa: E402

HERE = Path(__file__).resolve().parent
POI_CLASSPATH = ':'.join('/usr/share/java/%s.jar' % j for j in (
    'poi', 'commons-collections4', 'commons-math3', 'commons-codec', 'commons-logging'))
# POI's format numbers by file extension.
FORMATS = {'emf': 2, 'wmf': 3, 'jpg': 5, 'png': 6, 'bmp': 7}


def poi_read(classes, files):
    out = subprocess.run(['java', '-cp', '%s:%s' % (classes, POI_CLASSPATH), 'PoiAnchors'] + [str(f) for f in files],
                         capture_output=True, timeout=600, check=True).stdout.decode()
    result, current = {}, None
    for line in out.splitlines():
        fields = line.split('\t')
        if fields[0] == '#FILE':
            current = fields[1]
            result[current] = {'store': None, 'pictures': []}
        elif fields[0] == '#OPEN-FAILED':
            result[current] = None
        elif fields[0] == '#STORE':
            result[current]['store'] = int(fields[1])
        else:
            result[current]['pictures'].append(tuple(int(x) for x in fields[:11]) + (fields[11],))
    return result


def anchors(book):
    """(sheet, col1, row1, col2, row2) of each picture POI reads, sorted."""
    return sorted((p[0], p[1], p[3], p[5], p[7]) for p in book['pictures'])


class Checker:
    def __init__(self, cli, work):
        self.cli, self.work, self.problems, self.steps = cli, work, [], []

    def edit(self, name, script, source='--new'):
        """Runs a script; the workbook's path, to be read by POI later."""
        out = self.work / (name + '.xls')
        (self.work / (name + '.txt')).write_text(script)
        r = oc.run(self.cli, 'edit', source, out, self.work / (name + '.txt'))
        if r.rc != 0:
            self.problems.append('%s: edit failed: %s' % (name, r.describe()))
            return None
        return out


def main():
    args = oc.parse_args(__doc__)
    work = Path(oc.fresh_dir(args.work + '/picture-edits'))
    classes = work / 'classes'
    classes.mkdir()
    subprocess.run(['javac', '-nowarn', '-d', str(classes), '-cp', POI_CLASSPATH, str(HERE / 'PoiAnchors.java')],
                   check=True)
    subprocess.run(['java', '-cp', '%s:%s' % (classes, POI_CLASSPATH), 'PoiAnchors', '--make-images', str(work)],
                   check=True, timeout=120)
    (work / 'a.wmf').write_bytes(picture_files.wmf())
    (work / 'a.emf').write_bytes(picture_files.emf())
    images = {ext: (work / ('a.' + ext)).read_bytes() for ext in ('png', 'jpg', 'bmp', 'wmf', 'emf')}
    c = Checker(args.cli, work)

    # One picture of each kind, at its own size and between two corners.
    kinds = c.edit('kinds', ''.join('picture %s %s\n' % (cell, work / ('a.' + ext))
                                    for cell, ext in zip(('B2', 'B10', 'B20', 'B30', 'B40'), images)) +
                   'picture H2 %s J5\n' % (work / 'a.png'))
    # The same picture on two sheets, then reshaped: rows before it, columns
    # before it, rows deleted above, its rows copied, its sheet copied.
    png = work / 'a.png'
    two = c.edit('two', 'insert-sheets 2 1\npicture C5 %s E8\nsheet 2\npicture C5 %s E8\n' % (png, png))
    base = 'picture C5 %s E8\npicture C20 %s E22\n' % (png, png)
    cases = {
        'rows-inserted': (base + 'insert-rows 2 3\n', [(0, 2, 7, 4, 10), (0, 2, 22, 4, 24)]),
        'rows-deleted': (base + 'delete-rows 2 2\ndelete-rows 18 5\n', [(0, 2, 2, 4, 5)]),
        'cols-inserted': (base + 'insert-cols A 2\n', [(0, 4, 4, 6, 7), (0, 4, 19, 6, 21)]),
        'rows-copied': (base + 'copy-rows 5 8 12 2\n',
                        [(0, 2, 4, 4, 7), (0, 2, 11, 4, 14), (0, 2, 15, 4, 18), (0, 2, 27, 4, 29)]),
        'cols-copied': (base + 'copy-cols C E G 1\n',
                        [(0, 2, 4, 4, 7), (0, 2, 19, 4, 21), (0, 6, 4, 8, 7), (0, 6, 19, 8, 21)]),
        'sheet-copied': (base + 'copy-sheet 1 2\n',
                         [(0, 2, 4, 4, 7), (0, 2, 19, 4, 21), (1, 2, 4, 4, 7), (1, 2, 19, 4, 21)]),
        'picture-deleted': (base + 'delete-picture 1\n', [(0, 2, 19, 4, 21)]),
    }
    reshaped = {name: c.edit(name, script) for name, (script, _) in cases.items()}
    # A sheet with the workbook's only picture deleted: the store gives it up.
    gone = c.edit('sheet-deleted', 'insert-sheets 2 1\nsheet 2\npicture C5 %s\ndelete-sheets 1\n' % png)

    files = [f for f in [kinds, two, gone] + list(reshaped.values()) if f is not None]
    poi = poi_read(classes, files)

    if kinds is not None:
        book = poi.get(str(kinds))
        out = work / 'kinds-out'
        oc.fresh_dir(out)
        r = oc.run(args.cli, 'pictures', kinds, out)
        given = [line.split('\t')[0] for line in r.out.decode().splitlines()] if r.rc == 0 else []
        if r.rc != 0:
            c.problems.append('pictures failed: ' + r.describe())
        for name, ext in zip(given, list(images) + ['png']):
            data = (out / name).read_bytes()
            want = images[ext]
            if not name.endswith('.' + ext) or data != want:
                c.problems.append('rowvault pictures gives %s back changed' % name)
        if len(given) != 6:
            c.problems.append('rowvault pictures gives %d pictures back, not 6' % len(given))
        if book is None:
            c.problems.append('POI cannot open the workbook with every kind of picture')
        else:
            if book['store'] != 5:
                c.problems.append('POI finds %s pictures in the store, not 5' % book['store'])
            for p, ext in zip(book['pictures'], list(images) + ['png']):
                want = images[ext]
                if ext == 'bmp':
                    want = want[14:]
                if ext == 'wmf':
                    want = want[22:]
                if p[10] != FORMATS[ext] or p[11] != hashlib.md5(want).hexdigest():
                    c.problems.append('POI reads the %s picture as format %d with other data' % (ext, p[10]))
            got = [(p[1], p[3], p[5], p[7], p[6], p[8]) for p in book['pictures']]
            # 120 x 45 pixels from B2: columns of 64 pixels, rows of 17.
            if got[0][:4] != (1, 1, 2, 3):
                c.problems.append('the PNG at its own size is anchored at %s' % (got[0],))
            if got[5] != (7, 1, 9, 4, 1023, 255):
                c.problems.append('the PNG from H2 to J5 is anchored at %s' % (got[5],))

    if two is not None:
        book = poi.get(str(two))
        if book is None or book['store'] != 1 or len(book['pictures']) != 2:
            c.problems.append('the same picture on two sheets: POI reads %s' % book)

    for name, (_, want) in cases.items():
        f = reshaped[name]
        book = poi.get(str(f)) if f is not None else None
        if f is None:
            continue
        if book is None:
            c.problems.append('%s: POI cannot open the workbook' % name)
            continue
        if anchors(book) != sorted(want):
            c.problems.append('%s: POI reads the anchors %s, not %s' % (name, anchors(book), sorted(want)))
        if book['store'] != 1:
            c.problems.append('%s: %s pictures in the store, not 1' % (name, book['store']))

    if gone is not None:
        book = poi.get(str(gone))
        if book is None or book['store'] != 0 or book['pictures']:
            c.problems.append('a deleted sheet\'s only picture stays: POI reads %s' % book)

    # LibreOffice shows the added pictures: its PDF export holds images.
    soffice = shutil.which('soffice') or shutil.which('libreoffice')
    if kinds is not None and soffice is not None and shutil.which('pdfimages') is not None:
        profile = work / 'lo-profile'
        subprocess.run([soffice, '-env:UserInstallation=file://%s' % profile, '--headless', '--norestore',
                        '--convert-to', 'pdf', '--outdir', str(work), str(kinds)],
                       capture_output=True, timeout=300)
        pdf = work / 'kinds.pdf'
        listing = subprocess.run(['pdfimages', '-list', str(pdf)], capture_output=True).stdout.decode()
        shown = [l for l in listing.splitlines()[2:] if l.strip()]
        print('LibreOffice PDF: %d images' % len(shown))
        if not pdf.exists() or len(shown) < 3:
            c.problems.append('LibreOffice shows %d images of the added pictures' % len(shown))
    else:
        c.problems.append('LibreOffice or pdfimages missing')

    print('%d workbooks read by POI' % len(files))
    for p in c.problems:
        print('  ' + p)
    print('FAIL: %d problems' % len(c.problems) if c.problems else 'PASS')
    return 1 if c.problems else 0


if __name__ == '__main__':
    sys.exit(main())
