#!/usr/bin/python3
"""The compound document reader and writer against olefile, over the corpus.

For every compound document that olefile reads without complaint (no defect
while opening it or reading any of its streams):
  - `rowvault streams F` lists the streams and sizes olefile lists;
  - `rowvault cat F Workbook` gives olefile's bytes of the first directory entry
    named "Workbook" (ASCII case folded), the entry the engine selects;
  - `rowvault restream F OUT` writes a document in which olefile finds every
    stream byte for byte as in F, the workbook stream zero-padded to 4096 bytes
    when it was shorter, and every directory entry unchanged apart from start
    sectors and the workbook's size.
Files without a workbook stream, and files that are no compound document, must
fail with exit status 1 and a catalogue message and leave no OUT. Damaged
documents (olefile refuses them or reports defects) may be read or refused, but
never crash or hang the tool.
"""
import concurrent.futures
import os
import struct
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import oracle_common as oc  # noqa: E402

try:
    import olefile
except ImportError:
    print('FAIL: python3-olefile is not installed (apt-get install python3-olefile)')
    sys.exit(1)
try:
    import xlrd.compdoc
except ImportError:
    print('FAIL: python3-xlrd is not installed (apt-get install python3-xlrd)')
    sys.exit(1)

SIGNATURE = b'\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1'
CUTOFF = 4096


def raw_entries(ole):
    """Every 128-byte directory entry, by index, as stored."""
    ole.directory_fp.seek(0)
    data = ole.directory_fp.read()
    return [data[i:i + 128] for i in range(0, len(data) - 127, 128)]


def entry_name(raw):
    """The name as the engine reads it: only the low byte of the length counts."""
    n = raw[64]
    if n < 2 or n > 64:
        return ''
    return raw[:n - 2].decode('utf-16-le', 'surrogatepass')


def ascii_lower(s):
    return ''.join(chr(ord(c) + 32) if 'A' <= c <= 'Z' else c for c in s)


def workbook_index(entries):
    for i, raw in enumerate(entries):
        if ascii_lower(entry_name(raw)) == 'workbook':
            return i
    return None


def entry_bytes(ole, raw):
    start, size = struct.unpack_from('<II', raw, 116)
    return ole._open(start, size).read()


def read_cleanly(path):
    """olefile's view of the document, or None when olefile finds it damaged:
    it refuses it, or reports a defect while opening it or reading any stream
    (olefile then reads on, truncating what it cannot find)."""
    try:
        ole = olefile.OleFileIO(str(path))
        for p in ole.listdir():
            ole.openstream(p).read()
        entries = raw_entries(ole)
        wb = workbook_index(entries)
        if wb is not None:
            entry_bytes(ole, entries[wb])
    except Exception:  # noqa: BLE001 - olefile refuses damaged documents in many ways
        return None
    if ole.parsing_issues:
        ole.close()
        return None
    return ole


def stream_table(ole):
    return sorted((oc.escape_name('/'.join(p)), ole.get_size(p)) for p in ole.listdir())


def parse_streams_output(out):
    rows = []
    for line in out.decode('utf-8', 'surrogateescape').splitlines():
        size, _, path = line.partition('\t')
        rows.append((path, int(size)))
    return sorted(rows)


def expect_refusal(problems, what, r, out=None):
    if r.hung or r.crashed:
        problems.append('%s: %s' % (what, r.describe()))
    elif r.rc != 1:
        problems.append('%s: expected exit 1, got %s' % (what, r.describe()))
    elif not oc.is_catalogue_message(r.err):
        problems.append('%s: not a catalogue message: %r' % (what, r.err[:300]))
    if out is not None and out.exists():
        problems.append('%s: left %s behind' % (what, out.name))


def expect_robust(problems, what, r, out=None):
    if r.hung or r.crashed:
        problems.append('%s: %s' % (what, r.describe()))
    elif r.rc not in (0, 1):
        problems.append('%s: unexpected %s' % (what, r.describe()))
    elif r.rc == 1:
        if not oc.is_catalogue_message(r.err):
            problems.append('%s: not a catalogue message: %r' % (what, r.err[:300]))
        if out is not None and out.exists():
            problems.append('%s: failed but left %s behind' % (what, out.name))


def compare_restreamed(problems, src, src_entries, wb_index, wb, out_path):
    try:
        dst = olefile.OleFileIO(str(out_path))
    except Exception as e:  # noqa: BLE001 - any failure of the oracle is a finding
        problems.append('restream: olefile cannot read the output: %s' % e)
        return
    if dst.parsing_issues:
        problems.append('restream: olefile reports defects in the output: %s' % dst.parsing_issues[:3])
    dst_entries = raw_entries(dst)
    if len(dst_entries) != len(src_entries):
        problems.append('restream: %d directory entries, source has %d' % (len(dst_entries), len(src_entries)))
        return
    padded = wb + bytes(max(0, CUTOFF - len(wb)))
    for i, (a, b) in enumerate(zip(src_entries, dst_entries)):
        # Everything but the start sector (116) and the low size (120) is kept.
        if a[:116] != b[:116] or a[124:] != b[124:]:
            problems.append('restream: directory entry %d (%r) changed' % (i, entry_name(a)))
        size_a, size_b = struct.unpack_from('<I', a, 120)[0], struct.unpack_from('<I', b, 120)[0]
        want = len(padded) if i == wb_index else size_a
        if size_b != want:
            problems.append('restream: entry %d (%r) has size %d, expected %d' % (i, entry_name(a), size_b, want))
    if src.listdir() != dst.listdir():
        problems.append('restream: olefile lists other streams in the output')
    for path in src.listdir():
        name = '/'.join(path)
        sid = src._find(path)
        want = padded if sid == wb_index else src.openstream(path).read()
        try:
            got = dst.openstream(path).read()
        except Exception as e:  # noqa: BLE001
            problems.append('restream: stream %r unreadable in the output: %s' % (name, e))
            continue
        if got != want:
            problems.append('restream: stream %r differs (%d bytes, expected %d)' % (name, len(got), len(want)))
    got = entry_bytes(dst, dst_entries[wb_index])
    if got != padded:
        problems.append('restream: workbook entry %d holds %d other bytes' % (wb_index, len(got)))
    # xlrd's compound document reader is stricter about chains than olefile's
    # (a chain longer than the stream's size needs is "corrupt" to it).
    if wb_index == workbook_index(dst_entries):
        try:
            cd = xlrd.compdoc.CompDoc(out_path.read_bytes(), logfile=open(os.devnull, 'w'))
            mem, base, size = cd.locate_named_stream(entry_name(dst_entries[wb_index]))
            if mem is None or mem[base:base + size] != padded:
                problems.append('restream: xlrd reads other workbook bytes')
        except Exception as e:  # noqa: BLE001
            problems.append('restream: xlrd refuses the output: %s' % e)


def check(cli, path, work):
    """Returns (kind, problems) for one corpus file."""
    problems = []
    out = Path(work) / (path.name + '.restreamed')
    streams = oc.run(cli, 'streams', path)
    cat = oc.run(cli, 'cat', path, 'Workbook')
    restream = oc.run(cli, 'restream', path, out)

    with open(path, 'rb') as f:
        is_compound = f.read(8) == SIGNATURE
    ole = read_cleanly(path) if is_compound else None

    if not is_compound:
        kind = 'not a compound document'
        for what, r in (('streams', streams), ('cat', cat)):
            expect_refusal(problems, what, r)
        expect_refusal(problems, 'restream', restream, out)
    elif ole is None:
        kind = 'damaged'
        for what, r in (('streams', streams), ('cat', cat)):
            expect_robust(problems, what, r)
        expect_robust(problems, 'restream', restream, out)
    else:
        entries = raw_entries(ole)
        wb_index = workbook_index(entries)
        kind = 'compound document' if wb_index is not None else 'without workbook stream'

        if streams.rc != 0:
            problems.append('streams: %s' % streams.describe())
        else:
            got, want = parse_streams_output(streams.out), stream_table(ole)
            if got != want:
                problems.append('streams: listing differs from olefile: only rowvault %r, only olefile %r'
                                % (sorted(set(got) - set(want))[:6], sorted(set(want) - set(got))[:6]))

        if wb_index is None:
            expect_refusal(problems, 'cat', cat)
            expect_refusal(problems, 'restream', restream, out)
        else:
            wb = entry_bytes(ole, entries[wb_index])
            if cat.rc != 0:
                problems.append('cat: %s' % cat.describe())
            elif cat.out != wb:
                problems.append('cat: %d bytes differ from olefile\'s %d' % (len(cat.out), len(wb)))
            if restream.rc != 0:
                problems.append('restream: %s' % restream.describe())
            else:
                compare_restreamed(problems, ole, entries, wb_index, wb, out)
                again = oc.run(cli, 'cat', out, 'Workbook')
                if again.rc != 0 or again.out != wb + bytes(max(0, CUTOFF - len(wb))):
                    problems.append('cat of the restreamed file: %s' % again.describe())
        ole.close()
    if not problems and out.exists():
        out.unlink()
    return kind, problems


def main():
    args = oc.parse_args(__doc__)
    work = oc.fresh_dir(os.path.join(args.work, 'ole2_corpus'))
    files = oc.corpus_files(args.corpus)
    if not files:
        print('FAIL: no .xls files in %s' % args.corpus)
        return 1
    kinds, failures = {}, 0
    workers = min(8, os.cpu_count() or 2)
    with concurrent.futures.ProcessPoolExecutor(max_workers=workers) as pool:
        futures = {pool.submit(check, args.cli, f, work): f for f in files}
        for fut in concurrent.futures.as_completed(futures):
            f = futures[fut]
            kind, problems = fut.result()
            kinds[kind] = kinds.get(kind, 0) + 1
            if problems:
                failures += 1
                print('FAIL %s (%s)' % (f.name, kind))
                for p in problems:
                    print('    ' + p)
    summary = ', '.join('%d %s' % (n, k) for k, n in sorted(kinds.items()))
    print('%s: %d files (%s), %d failed' % ('FAIL' if failures else 'OK', len(files), summary, failures))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
