#!/usr/bin/python3
"""Encrypted workbooks against Apache POI, msoffcrypto-tool and xlrd.

For every encrypted corpus file with a public password (the table below):
`rowvault cells --password P` lists the same cells as POI reads after
Biff8EncryptionKey.setCurrentUserPassword(P); a wrong password is refused with
"The password is wrong" (exit 1). `rowvault copy` keeps the scheme and
password, `copy --encrypt` writes RC4 CryptoAPI with the password of a
--password-file, `copy --decrypt` writes a plain file. Each copy opens in POI
with its password and the same cells; the RC4 ones, decrypted by
python3-msoffcrypto-tool (which has no XOR), and the plain one open in xlrd with
the same cells. No copy holds its password. A workbook POI encrypted with its
document properties (40-bit keys) opens, and its copies keep the properties
readable in POI. Files whose password is unknown or
whose encryption is damaged are refused with a catalogue message.
"""
import os
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import oracle_common as oc  # noqa: E402

try:
    import msoffcrypto
    import olefile
    import xlrd
except ImportError as e:
    print('FAIL: %s (apt-get install python3-msoffcrypto-tool python3-olefile python3-xlrd)' % e)
    sys.exit(1)

# file, scheme (FILEPASS), password; None: Excel's default password opens it.
CASES = [
    ('poi-password.xls', 'rc4', 'password'),
    ('poi-xor-encryption-abc.xls', 'xor', 'abc'),
    ('poi-35897-type4.xls', 'cryptoapi', 'freedom'),
    ('poi-50833.xls', 'rc4', None),
]
# Refused: file, password given, message.
REFUSED = [
    ('poi-51832.xls', None, 'File is password protected'),
    ('poi-51832.xls', 'password', 'The password is wrong'),
    ('poi-password.xls', None, 'File is password protected'),
    ('poi-35897-type4.xls', 'Freedom', 'The password is wrong'),
]
DAMAGED = ['poi-clusterfuzz-testcase-minimized-POIHSSFFuzzer-4651309315719168.xls']
NEW_PASSWORD = 'n\u00e9ues Passwort 2'


def scheme_of(path):
    """The FILEPASS scheme of a workbook: xor, rc4, cryptoapi or None (plain)."""
    import olefile
    import struct
    ole = olefile.OleFileIO(str(path))
    data = ole.openstream('Workbook').read()
    ole.close()
    pos = 0
    while pos + 4 <= len(data):
        rid, size = struct.unpack_from('<HH', data, pos)
        if rid == 0x002F:
            kind, major = struct.unpack_from('<HH', data, pos + 4)
            return 'xor' if kind == 0 else 'rc4' if major == 1 else 'cryptoapi'
        if rid == 0x000A:
            return None
        pos += 4 + size
    return None


def tool_cells(cli, path, password):
    args = ['cells', path] + (['--password', password] if password else [])
    r = oc.run(cli, *args)
    if r.rc != 0:
        return None, r
    cells = {}
    for line in r.out.decode('utf-8').splitlines():
        f = line.split('\t')
        kind, value = f[2], f[3]
        if kind == 'formula':
            kind, _, value = f[4].partition(':')
        cells[(int(f[0]), f[1])] = (kind, float(value) if kind == 'number' else value)
    return cells, r


def poi_cells(classes, password, files):
    listing = oc.poi_listing(classes, 'PoiCells', [password or '-'] + [str(f) for f in files])
    result = {}
    for f, rows in listing.items():
        if rows is None:
            result[f] = None
            continue
        result[f] = {(int(r[0]), r[1]): (r[2], float(r[3]) if r[2] == 'number' else r[3]) for r in rows}
    return result


def a1(row, col):
    name = ''
    col += 1
    while col:
        col, rem = divmod(col - 1, 26)
        name = chr(65 + rem) + name
    return '%s%d' % (name, row + 1)


def xlrd_cells(path):
    book = xlrd.open_workbook(str(path), logfile=open(os.devnull, 'w'))
    cells = {}
    for i, sheet in enumerate(book.sheets()):
        for r in range(sheet.nrows):
            for c in range(sheet.ncols):
                cell = sheet.cell(r, c)
                if cell.ctype in (xlrd.XL_CELL_EMPTY, xlrd.XL_CELL_BLANK):
                    continue
                if cell.ctype in (xlrd.XL_CELL_NUMBER, xlrd.XL_CELL_DATE):
                    v = ('number', float(cell.value))
                elif cell.ctype == xlrd.XL_CELL_TEXT:
                    v = ('text', cell.value.replace('\\', '\\\\').replace('\t', '\\t').replace('\r', '\\r')
                         .replace('\n', '\\n'))
                elif cell.ctype == xlrd.XL_CELL_BOOLEAN:
                    v = ('boolean', 'TRUE' if cell.value else 'FALSE')
                else:
                    v = ('error', xlrd.error_text_from_code.get(cell.value, '?'))
                cells[(i + 1, a1(r, c))] = v
    return cells


def msoffcrypto_plain(path, password, out):
    with open(path, 'rb') as f, open(out, 'wb') as o:
        office = msoffcrypto.OfficeFile(f)
        office.load_key(password=password)
        office.decrypt(o)
    return out


def differ(what, got, want):
    if got == want:
        return []
    keys = sorted(set(got) ^ set(want)) + sorted(k for k in set(got) & set(want) if got[k] != want[k])
    return ['%s: %d cells differ, e.g. %s' % (what, len(keys), '; '.join(
        '%s %s: %r, expected %r' % (k[0], k[1], got.get(k), want.get(k)) for k in keys[:3]))]


def holds(path, password):
    data = Path(path).read_bytes()
    return any(form in data for form in (password.encode('utf-16-le'), password.encode('utf-8')))


def poi_title(classes, path, password):
    out = subprocess.run(['java', '-cp', '%s:%s' % (classes, oc.POI_CLASSPATH), 'PoiProperties', 'title', str(path),
                          password], capture_output=True, timeout=300)
    lines = [l for l in out.stdout.decode('utf-8').splitlines() if l.startswith('title\t')]
    return lines[0].split('\t', 1)[1] if lines else None


def encrypted_properties(cli, corpus, work, classes):
    """POI encrypts the document properties too (40-bit RC4 CryptoAPI): the
    file opens, and a copy keeps the properties readable with the password."""
    problems = []
    plain = work / 'properties-source.xls'
    r = oc.run(cli, 'copy', corpus / 'poi-35897-type4.xls', plain, '--password', 'freedom', '--decrypt')
    if r.rc != 0:
        return ['properties: %s' % r.describe()]
    written = work / 'poi-properties.xls'
    subprocess.run(['java', '-cp', '%s:%s' % (classes, oc.POI_CLASSPATH), 'PoiProperties', 'write', str(plain),
                    str(written), 'geheim', 'Quarterly \u00fcberblick'], check=True, capture_output=True, timeout=300)
    if poi_title(classes, written, 'geheim') != 'Quarterly \u00fcberblick':
        return ['properties: POI does not read back its own title']
    want = poi_cells(classes, 'geheim', [written])[str(written)]
    got, r = tool_cells(cli, written, 'geheim')
    if got is None:
        return ['properties: cells: %s' % r.describe()]
    problems += differ('POI-encrypted file', got, want)
    for extra, password in [([], 'geheim'), (['--encrypt'], 'geheim')]:
        out = work / ('properties-copy%s.xls' % ''.join(extra))
        r = oc.run(cli, 'copy', written, out, '--password', 'geheim', *extra)
        if r.rc != 0:
            problems.append('properties: copy %s: %s' % (extra, r.describe()))
            continue
        title = poi_title(classes, out, password)
        if title != 'Quarterly \u00fcberblick':
            problems.append('properties: copy %s: POI reads the title %r' % (extra, title))
        problems += differ('properties copy %s in POI' % extra, poi_cells(classes, password, [out])[str(out)], want)
    # Saved plain, the decrypted properties become plain streams; encrypted
    # again, the plain ones stay and FILEPASS says so.
    plain_copy = work / 'properties-plain.xls'
    for source, target, extra in [(written, plain_copy, ['--password', 'geheim', '--decrypt']),
                                  (plain_copy, work / 'properties-reencrypted.xls', ['--password', 'geheim',
                                                                                     '--encrypt'])]:
        r = oc.run(cli, 'copy', source, target, *extra)
        if r.rc != 0:
            problems.append('properties: copy %s: %s' % (extra, r.describe()))
            continue
        title = poi_title(classes, target, 'geheim')
        if title != 'Quarterly \u00fcberblick':
            problems.append('properties: copy %s: POI reads the title %r' % (extra, title))
        streams = sorted('/'.join(e) for e in olefile.OleFileIO(str(target)).listdir())
        for name in ('\x05SummaryInformation', '\x05DocumentSummaryInformation'):
            if name not in streams:
                problems.append('properties: copy %s: no %r stream: %s' % (extra, name, streams))
        if 'encryption' in streams:
            problems.append('properties: copy %s: an "encryption" stream is left: %s' % (extra, streams))
    return problems


def main():
    args = oc.parse_args(__doc__)
    corpus = Path(args.corpus)
    if not (corpus / CASES[0][0]).exists():
        print('SKIP: no corpus')
        return 0
    work = Path(oc.fresh_dir(os.path.join(args.work, 'encryption_poi')))
    classes = work / 'classes'
    for program in ('PoiCells.java', 'PoiProperties.java'):
        oc.compile_poi_program(Path(oc.SOURCE_DIR) / 'tests' / 'oracle' / program, classes)
    problems = []

    for name, scheme, password in CASES:
        src = corpus / name
        effective = password or 'VelvetSweatshop'
        mine, r = tool_cells(args.cli, src, password)
        if mine is None:
            problems.append('%s: cells: %s' % (name, r.describe()))
            continue
        poi = poi_cells(classes, effective, [src])[str(src)]
        if poi is None:
            problems.append('%s: POI cannot read the source' % name)
        else:
            problems += differ('%s against POI' % name, mine, poi)
        if password:
            r = oc.run(args.cli, 'cells', src, '--password', password + 'x')
            if r.rc != 1 or oc.catalogue_message(r.err) != 'The password is wrong':
                problems.append('%s: wrong password: %s' % (name, r.describe()))

        keep, enc, plain = (work / ('%s.%s.xls' % (name, k)) for k in ('keep', 'encrypt', 'decrypt'))
        pw_args = ['--password', password] if password else []
        # --encrypt with the password from a file: the source's own, or a new one
        # where Excel's default password opens the source.
        enc_password = password or NEW_PASSWORD
        pwfile = work / (name + '.password')
        pwfile.write_text(enc_password + '\n', encoding='utf-8')
        runs = [(keep, pw_args, scheme, effective),
                (enc, ['--password-file', pwfile, '--encrypt'], 'cryptoapi', enc_password),
                (plain, pw_args + ['--decrypt'], None, None)]
        for out, extra, want_scheme, out_password in runs:
            r = oc.run(args.cli, 'copy', src, out, *extra)
            if r.rc != 0:
                problems.append('%s: copy %s: %s' % (name, ' '.join(map(str, extra)), r.describe()))
                continue
            label = '%s copy (%s)' % (name, want_scheme or 'plain')
            if scheme_of(out) != want_scheme:
                problems.append('%s: scheme %s' % (label, scheme_of(out)))
            if out_password and holds(out, out_password):
                problems.append('%s holds its password' % label)
            again = poi_cells(classes, out_password, [out])[str(out)]
            if again is None:
                problems.append('%s: POI cannot read it' % label)
            else:
                problems += differ('%s in POI' % label, again, mine)
            if want_scheme == 'xor':
                continue  # msoffcrypto-tool 5 has no XOR
            readable = out if want_scheme is None else msoffcrypto_plain(out, out_password, work / (out.name + '.plain'))
            try:
                problems += differ('%s in xlrd' % label, xlrd_cells(readable), mine)
            except Exception as e:  # noqa: BLE001
                problems.append('%s: xlrd: %s' % (label, e))

    problems += encrypted_properties(args.cli, corpus, work, classes)

    for name, password, message in REFUSED:
        r = oc.run(args.cli, 'cells', corpus / name, *(['--password', password] if password else []))
        if r.rc != 1 or oc.catalogue_message(r.err) != message:
            problems.append('%s with %r: %s, expected %r' % (name, password, r.describe(), message))
    for name in DAMAGED:
        r = oc.run(args.cli, 'copy', corpus / name, work / 'damaged.xls')
        if r.rc != 1 or not oc.is_catalogue_message(r.err) or (work / 'damaged.xls').exists():
            problems.append('%s: %s' % (name, r.describe()))

    # Misuse of the options.
    pwfile = work / (CASES[0][0] + '.password')
    for extra, rc in [(['--password', 'a', '--password-file', pwfile], 2), (['--encrypt'], 2),
                      (['--encrypt', '--decrypt', '--password', 'a'], 2), (['--password-file', work / 'none'], 1)]:
        r = oc.run(args.cli, 'copy', corpus / CASES[0][0], work / 'misuse.xls', *extra)
        if r.rc != rc or (work / 'misuse.xls').exists():
            problems.append('copy %s: %s, expected exit %d' % (' '.join(map(str, extra)), r.describe(), rc))
    r = oc.run(args.cli, 'copy', '--help')
    if r.rc != 0 or b'--password-file' not in r.out or max(len(l) for l in r.out.decode().splitlines()) > 80:
        problems.append('copy --help: %s' % r.describe())

    for p in problems:
        print('FAIL', p)
    print('%s: %d encrypted files, %d problems' % ('FAIL' if problems else 'OK', len(CASES), len(problems)))
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
