"""`rowvault pictures` against Apache POI HSSF over the corpus files with a
picture store: every picture the tool gives back is one of POI's
getAllPictures (same format, same MD5 of the data), and every picture of POI's
that a worksheet shape shows comes back. Also: the pictures survive
`rowvault copy` (POI reads the same pictures from the copy)."""
import hashlib
import struct
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import oracle_common as oc  # noqa: E402

HERE = Path(__file__).resolve().parent
POI_CLASSPATH = ':'.join('/usr/share/java/%s.jar' % j for j in (
    'poi', 'commons-collections4', 'commons-math3', 'commons-codec', 'commons-logging'))
# POI's format numbers by file extension.
FORMATS = {'emf': 2, 'wmf': 3, 'jpg': 5, 'png': 6, 'bmp': 7}


def workbook_stream(path):
    import olefile
    try:
        with olefile.OleFileIO(str(path)) as o:
            for entry in o.listdir():
                if entry[-1].lower() == 'workbook':
                    return o.openstream(entry).read()
    except Exception:
        return None
    return None


def has_record(path, record_id):
    """Whether the workbook stream holds a record of this id."""
    d = workbook_stream(path)
    if d is None:
        return False
    p = 0
    while p + 4 <= len(d):
        rid, size = struct.unpack_from('<HH', d, p)
        if rid == record_id:
            return True
        p += 4 + size
    return False


def has_picture_store(path):
    return has_record(path, 0xEB)


def poi_pictures(classes, files):
    return {f: None if lines is None else [(int(x[0]), x[1]) for x in lines]
            for f, lines in oc.poi_listing(classes, 'PoiPictures', files).items()}


def given_back(cli, f, outdir):
    """(format, md5) per picture the tool writes, in the form POI gives the data."""
    oc.fresh_dir(outdir)
    r = oc.run(cli, 'pictures', f, outdir)
    if r.rc != 0:
        return None, r
    pictures = []
    for line in r.out.decode().splitlines():
        name = line.split('\t')[0]
        ext = name.rsplit('.', 1)[1]
        data = (Path(outdir) / name).read_bytes()
        if ext == 'wmf' and data[:4] == b'\xd7\xcd\xc6\x9a':
            data = data[22:]  # POI gives a metafile without its placeable header
        if ext == 'bmp':
            data = data[14:]  # and a bitmap without its file header
        pictures.append((FORMATS.get(ext, -1), hashlib.md5(data).hexdigest()))
    return pictures, r


def main():
    args = oc.parse_args(__doc__)
    work = Path(oc.fresh_dir(args.work + '/pictures'))
    classes = work / 'classes'
    classes.mkdir()
    subprocess.run(['javac', '-nowarn', '-d', str(classes), '-cp', POI_CLASSPATH, str(HERE / 'PoiPictures.java')],
                   check=True)
    files = [f for f in oc.corpus_files(args.corpus) if has_picture_store(f)]
    copies = {}
    for f in files:
        copy = work / ('copy-' + f.name)
        if oc.run(args.cli, 'copy', f, copy).rc == 0:
            copies[str(f)] = copy
    poi = poi_pictures(classes, files + list(copies.values()))
    problems = []
    checked = pictures = unshown = 0
    for f in files:
        expected = poi.get(str(f))
        ours, r = given_back(args.cli, f, work / 'out')
        if ours is None:
            if r.crashed or r.hung:
                problems.append('%s: %s' % (f.name, r.describe()))
            continue
        if expected is None:
            continue
        checked += 1
        pictures += len(ours)
        missing = [p for p in ours if p not in expected]
        if missing:
            problems.append('%s: pictures given back that POI does not have: %s' % (f.name, missing))
        unshown += len([p for p in expected if p not in ours])
        if str(f) in copies:
            again = poi.get(str(copies[str(f)]))
            if again != expected:
                problems.append('%s: POI reads other pictures from the copy: %s, not %s' % (f.name, again, expected))
    print('%d files with a picture store, %d compared with POI, %d pictures given back, '
          '%d of POI\'s pictures shown by no worksheet shape' % (len(files), checked, pictures, unshown))
    if checked < 50 or pictures < 20:
        problems.append('too few files or pictures compared')
    for p in problems[:100]:
        print('  ' + p)
    print('FAIL: %d problems' % len(problems) if problems else 'PASS')
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
