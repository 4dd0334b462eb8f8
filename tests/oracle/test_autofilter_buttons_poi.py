#!/usr/bin/python3
"""Autofilter drop-down buttons against Apache POI HSSF.

`rowvault edit ... autofilter A1:D1` must give a sheet whose patriarch POI reads
as one combo box per filtered column, each on its column of the filter row;
a second autofilter replaces them. A corpus workbook with Excel's own buttons
keeps its drawing records byte for byte through `rowvault copy`, and POI reads
the same buttons from the copy. `rowvault info` lists the filter once and no
pictures for the buttons.
"""
import struct
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import oracle_common as oc  # noqa: E402

HERE = Path(__file__).resolve().parent
POI_CLASSPATH = ':'.join('/usr/share/java/%s.jar' % j for j in (
    'poi', 'commons-collections4', 'commons-math3', 'commons-codec', 'commons-logging'))
CORPUS_FILE = 'poi-SimpleWithAutofilter.xls'


def drawing_records(path):
    """The MSODRAWING and OBJ records of the workbook stream, in order."""
    import olefile
    with olefile.OleFileIO(str(path)) as o:
        d = o.openstream('Workbook').read()
    out, p = [], 0
    while p + 4 <= len(d):
        rid, size = struct.unpack_from('<HH', d, p)
        if rid in (0xEC, 0x5D):
            out.append((rid, d[p + 4:p + 4 + size]))
        p += 4 + size
    return out


def main():
    args = oc.parse_args(__doc__)
    work = Path(oc.fresh_dir(args.work + '/autofilter-buttons'))
    classes = work / 'classes'
    classes.mkdir()
    subprocess.run(['javac', '-nowarn', '-d', str(classes), '-cp', POI_CLASSPATH, str(HERE / 'PoiAutoFilter.java')],
                   check=True)

    def poi_shapes(path):
        p = subprocess.run(['java', '-cp', '%s:%s' % (classes, POI_CLASSPATH), 'PoiAutoFilter', str(path)],
                           capture_output=True, text=True, timeout=300)
        if p.returncode != 0:
            return ['POI failed: ' + p.stderr[-300:]]
        return p.stdout.splitlines()

    failures = []

    def check(what, got, want):
        if got != want:
            failures.append('%s:\n  got  %r\n  want %r' % (what, got, want))

    def buttons(row, cols):
        return ['0\tHSSFCombobox\t%d\t%d\t%d\t%d' % (row, c, row + 1, c + 1) for c in cols]

    new, first, second = work / 'new.xls', work / 'first.xls', work / 'second.xls'
    for r in (oc.run(args.cli, 'new', new),):
        if r.rc != 0:
            print('new failed: ' + r.describe())
            return 1
    steps = [(new, first, 'text A1 Name\nautofilter A1:D1\n'), (first, second, 'autofilter B3:C3\n')]
    for src, dst, script in steps:
        (work / 'script').write_text(script)
        r = oc.run(args.cli, 'edit', src, dst, work / 'script')
        if r.rc != 0:
            print('edit failed: ' + r.describe())
            return 1
    check('buttons of A1:D1', poi_shapes(first), buttons(0, range(4)))
    check('buttons of B3:C3 replacing them', poi_shapes(second), buttons(2, (1, 2)))
    info = oc.run(args.cli, 'info', second).out.decode()
    check('info lines', [l.strip() for l in info.splitlines() if 'autofilter' in l or 'picture' in l],
          ['autofilter B3:C3'])

    src = Path(args.corpus) / CORPUS_FILE
    if src.is_file():
        copy = work / 'copy.xls'
        r = oc.run(args.cli, 'copy', src, copy)
        if r.rc != 0:
            failures.append('copy of %s: %s' % (CORPUS_FILE, r.describe()))
        else:
            check('drawing records of the copy', drawing_records(copy), drawing_records(src))
            original = poi_shapes(src)
            check('POI shapes of the copy', poi_shapes(copy), original)
            check('Excel buttons in the original', len([l for l in original if 'HSSFCombobox' in l]), 2)

    for f in failures:
        print(f)
    print('%d failures' % len(failures))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
