#!/usr/bin/python3
"""Compound documents of version 4 (4,096-byte sectors after a 4,096-byte
header sector) read and written back as version 4.

A few corpus workbooks are rewritten here as version 4 documents (their
"Workbook" stream alone). `rowvault cells` lists each as xlrd reads the
original; `rowvault copy` writes a version 4 document with 4,096-byte sectors,
which olefile reads and in which POI reads the same values. (xlrd 1.2 counts
sectors from byte 512 whatever their size, so it reads no version 4 document.)
"""
import os
import struct
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import formula_oracles as fo  # noqa: E402
import oracle_common as oc  # noqa: E402
from test_cells_listing import same  # noqa: E402
from test_older_files import poi_reader, quiet_book, values  # noqa: E402

try:
    import olefile
except ImportError as e:
    print('FAIL: %s (apt-get install python3-olefile)' % e)
    sys.exit(1)

FILES = ['poi-mortgage-calculation.xls', 'poi-3dFormulas.xls', 'poi-12561-1.xls', 'libxls-dates-1900.xls']
SS = 4096


def version4(src, dst):
    """src's workbook stream in a version 4 document: the stream, the directory, the FAT."""
    wb = olefile.OleFileIO(str(src)).openstream('Workbook').read()
    wb = wb.ljust(SS, b'\0')  # no mini stream: the stream is at least the cutoff long
    n = (len(wb) + SS - 1) // SS
    dir_sector, fat_sector = n, n + 1
    fat = [0xFFFFFFFF] * (SS // 4)
    for i in range(n):
        fat[i] = i + 1 if i + 1 < n else 0xFFFFFFFE
    fat[dir_sector], fat[fat_sector] = 0xFFFFFFFE, 0xFFFFFFFD

    def entry(name, kind, child, start, size):
        raw = name.encode('utf-16-le') + b'\0\0'
        e = raw.ljust(64, b'\0') + struct.pack('<HBB', len(raw), kind, 1)
        e += struct.pack('<III', 0xFFFFFFFF, 0xFFFFFFFF, child) + b'\0' * 36 + struct.pack('<IQ', start, size)
        return e

    directory = (entry('Root Entry', 5, 1, 0xFFFFFFFE, 0) + entry('Workbook', 2, 0xFFFFFFFF, 0, len(wb))).ljust(SS, b'\0')
    head = bytes.fromhex('D0CF11E0A1B11AE1') + b'\0' * 16 + struct.pack('<HHHHH', 0x3E, 4, 0xFFFE, 12, 6) + b'\0' * 6
    head += struct.pack('<9I', 1, 1, dir_sector, 0, 4096, 0xFFFFFFFE, 0, 0xFFFFFFFE, 0)
    head += struct.pack('<I', fat_sector) + b'\xff' * 432
    body = wb.ljust(n * SS, b'\0') + directory + b''.join(struct.pack('<I', x) for x in fat)
    dst.write_bytes(head.ljust(SS, b'\0') + body)


def main():
    args = oc.parse_args(__doc__)
    if not fo.tools_or_fail():
        return 1
    work = Path(oc.fresh_dir(os.path.join(args.work, 'version4')))
    poi = poi_reader(work)
    problems, done = [], 0
    for name in FILES:
        src = Path(args.corpus) / name
        if not src.exists():
            continue
        v4 = work / ('v4-' + name)
        version4(src, v4)
        want = values(quiet_book(src))
        r = oc.run(args.cli, 'cells', v4)
        if r.rc != 0:
            problems.append('%s: rowvault cells %s' % (name, r.describe()))
            continue
        listed = fo.cells_listing(r.out.decode('utf-8'))
        for key, v in want.items():
            fields = listed.get(key)
            if fields is None:
                problems.append('%s %s: xlrd reads %r, not listed' % (name, key, v))
                continue
            kind, value = (fields[2].partition(':')[::2] if fields[0] == 'formula' else (fields[0], fields[1]))
            if not same(v[0], v[1], kind, value):
                problems.append('%s %s: xlrd reads %r, listed %r' % (name, key, v, fields))
        copy = work / ('copy-v4-' + name)
        c = oc.run(args.cli, 'copy', v4, copy)
        if c.rc != 0:
            problems.append('%s: rowvault copy %s' % (name, c.describe()))
            continue
        data = copy.read_bytes()
        version, shift = struct.unpack_from('<HH', data, 26)[0], struct.unpack_from('<H', data, 30)[0]
        if (version, shift) != (4, 12) or len(data) % SS != 0 or data[512:SS].strip(b'\0'):
            problems.append('%s: the copy is no version 4 document (version %d, shift %d, %d bytes)' %
                            (name, version, shift, len(data)))
        try:
            olefile.OleFileIO(str(copy), raise_defects=olefile.DEFECT_INCORRECT).openstream('Workbook').read()
        except Exception as e:
            problems.append('%s: olefile refuses the copy: %r' % (name, e))
        theirs = poi(copy)
        if theirs is None:
            problems.append('%s: POI cannot open the copy' % name)
            continue
        for key, v in want.items():
            p = theirs.get(key, '')
            kind, _, value = p.partition(':')
            if not same(v[0], v[1], kind, float(value) if kind == 'number' else fo.unescape(value)):
                problems.append('%s %s: xlrd reads %r in the original, POI %r in the copy' % (name, key, v, p))
        done += 1
    print('%d version 4 documents read and written back' % done)
    if done == 0:
        problems.append('no corpus workbook to rewrite')
    return fo.verdict(problems)


if __name__ == '__main__':
    sys.exit(main())
