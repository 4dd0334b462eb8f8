#!/usr/bin/python3
"""`rowvault info` against Apache POI HSSF over the corpus files with drawings:
per sheet the same pictures (anchor cells, kind, size of the data as POI gives
it: a WMF without its placeable header, a bitmap without its file header) and
the same cell notes (cell, author)."""
import subprocess
import sys
from collections import Counter
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import formula_oracles as fo  # noqa: E402
import oracle_common as oc  # noqa: E402
from test_info_listing import parse, parse_cell  # noqa: E402
from test_pictures_poi import POI_CLASSPATH, has_record  # noqa: E402

HERE = Path(__file__).resolve().parent
# POI's format numbers by the listing's kind, and the bytes the listed file has
# in front of what POI gives.
FORMATS = {'emf': (2, 0), 'wmf': (3, 22), 'jpeg': (5, 0), 'png': (6, 0), 'bmp': (7, 14)}


def poi_info(classes, files):
    out = subprocess.run(['java', '-cp', '%s:%s' % (classes, POI_CLASSPATH), 'PoiInfo'] + [str(f) for f in files],
                         capture_output=True, timeout=900, check=True).stdout.decode('utf-8', 'replace')
    result, current = {}, None
    for line in out.splitlines():
        fields = line.split('\t')
        if fields[0] == '#FILE':
            current = fields[1]
            result[current] = {'sheets': {}, 'pictures': Counter(), 'notes': Counter()}
        elif fields[0] == '#OPEN-FAILED':
            result[current] = None
        elif result.get(current) is None:
            continue
        elif fields[0] == 'S':
            result[current]['sheets'][int(fields[1])] = fields[2]
        elif fields[0] == 'P':
            result[current]['pictures'][(int(fields[1]),) + tuple(int(x) for x in fields[2:])] += 1
        elif fields[0] == 'C':
            result[current]['notes'][(int(fields[1]), int(fields[2]), int(fields[3]), fields[4])] += 1
    return result


def listed_info(sheets, poi_sheets):
    """The listing in POI's terms, sheets numbered as POI numbers them."""
    numbers = {name: n for n, name in poi_sheets.items()}
    pictures, notes = Counter(), Counter()
    for s in sheets:
        n = numbers.get(s['name'])
        if n is None:
            continue
        for t in s['items']:
            if t[0] == 'picture' and t[3] in FORMATS:
                first, _, last = t[2].partition(':')
                (r1, c1), (r2, c2) = parse_cell(first), parse_cell(last or first)
                fmt, header = FORMATS[t[3]]
                pictures[(n, r1, c1, r2, c2, fmt, int(t[4]) - header)] += 1
            elif t[0] == 'note':
                r, c = parse_cell(t[1])
                notes[(n, r, c, t[2].replace('\t', ' ').replace('\n', ' '))] += 1
    return pictures, notes


def main():
    args = oc.parse_args(__doc__)
    work = Path(oc.fresh_dir(args.work + '/info-poi'))
    subprocess.run(['javac', '-nowarn', '-d', str(work), '-cp', POI_CLASSPATH, str(HERE / 'PoiInfo.java')], check=True)
    files = [f for f in oc.corpus_files(args.corpus) if has_record(f, 0xEC)]  # MSODRAWING
    poi = poi_info(work, files)
    problems, compared, pictures, notes = [], 0, 0, 0
    for f in files:
        expected = poi.get(str(f))
        r = oc.run(args.cli, 'info', f)
        if r.rc != 0 or expected is None:
            if r.crashed or r.hung:
                problems.append('%s: %s' % (f.name, r.describe()))
            continue
        sheets, _ = parse(r.out.decode('utf-8'))
        got_pictures, got_notes = listed_info(sheets, expected['sheets'])
        compared += 1
        pictures += sum(got_pictures.values())
        notes += sum(got_notes.values())
        if got_pictures != expected['pictures']:
            problems.append('%s: pictures: listed only %s; POI only %s' % (
                f.name, sorted((got_pictures - expected['pictures']).elements()),
                sorted((expected['pictures'] - got_pictures).elements())))
        if got_notes != expected['notes']:
            problems.append('%s: notes: listed only %s; POI only %s' % (
                f.name, sorted((got_notes - expected['notes']).elements()),
                sorted((expected['notes'] - got_notes).elements())))
    print('%d files with drawings, %d compared with POI: %d pictures, %d notes' % (len(files), compared, pictures, notes))
    if compared < 30 or pictures < 20 or notes < 20:
        problems.append('too few files, pictures or notes compared')
    return fo.verdict(problems)


if __name__ == '__main__':
    sys.exit(main())
