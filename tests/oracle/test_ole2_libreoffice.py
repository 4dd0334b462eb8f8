#!/usr/bin/python3
"""Restreamed workbooks open in LibreOffice exactly like the originals.

A handful of corpus files are rewritten with `rowvault restream`; LibreOffice
converts the originals and the rewritten files to CSV, and the CSVs must be
identical. Skipped (exit 0) when LibreOffice is not installed.
"""
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import oracle_common as oc  # noqa: E402

# Large and small workbook streams (the two under 4096 bytes get padded), with
# formulas, many strings and several cell types.
PREFERRED = [
    'libxls-types.xls',
    'libxls-more-than-256-unique-strings-xls.xls',
    'poi-SimpleWithFormula.xls',
    'poi-countblankExamples.xls',
    'xlrd-formula_test_names.xls',
]
COUNT = 5


def pick(corpus):
    available = {p.name: p for p in oc.corpus_files(corpus)}
    chosen = [available[n] for n in PREFERRED if n in available]
    manifest = Path(corpus) / 'MANIFEST.tsv'
    if len(chosen) < COUNT and manifest.exists():
        for line in manifest.read_text().splitlines()[1:]:
            cols = line.split('\t')
            if len(cols) >= 4 and cols[3] == 'biff8' and cols[0] in available and available[cols[0]] not in chosen:
                chosen.append(available[cols[0]])
            if len(chosen) >= COUNT:
                break
    return chosen[:COUNT]


def main():
    args = oc.parse_args(__doc__)
    soffice = shutil.which('soffice') or shutil.which('libreoffice')
    if soffice is None:
        print('SKIP: LibreOffice (soffice) is not installed')
        return 0
    work = Path(oc.fresh_dir(os.path.join(args.work, 'ole2_libreoffice'))).resolve()
    files = pick(args.corpus)
    if not files:
        print('FAIL: no biff8 files in %s' % args.corpus)
        return 1

    inputs, failures = [], 0
    for f in files:
        original = work / f.name
        shutil.copyfile(f, original)
        restreamed = work / (f.stem + '-restreamed.xls')
        r = oc.run(args.cli, 'restream', original, restreamed)
        if r.rc != 0:
            print('FAIL %s: restream %s' % (f.name, r.describe()))
            failures += 1
            continue
        inputs += [original, restreamed]

    csv_dir = work / 'csv'
    # A profile of its own, or a concurrent LibreOffice would take the job over.
    profile = Path(tempfile.mkdtemp(prefix='lo-profile-'))
    cmd = [soffice, '-env:UserInstallation=' + profile.as_uri(), '--headless', '--norestore',
           '--convert-to', 'csv', '--outdir', str(csv_dir)] + [str(p) for p in inputs]
    try:
        p = subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True, timeout=600)
    except subprocess.TimeoutExpired:
        print('FAIL: LibreOffice did not finish within 600 s')
        return 1
    finally:
        shutil.rmtree(profile, ignore_errors=True)
    if p.returncode != 0:
        print('FAIL: soffice exited with %d: %s' % (p.returncode, p.stderr.decode('utf-8', 'replace')[:500]))
        return 1

    for f in files:
        a = csv_dir / (f.stem + '.csv')
        b = csv_dir / (f.stem + '-restreamed.csv')
        if not a.exists() or not b.exists():
            print('FAIL %s: LibreOffice converted %s' % (
                f.name, ' and '.join(x.name for x in (a, b) if x.exists()) or 'neither file'))
            failures += 1
        elif a.read_bytes() != b.read_bytes():
            print('FAIL %s: the restreamed file converts to another CSV' % f.name)
            failures += 1
        elif a.stat().st_size < 2:
            print('FAIL %s: the original converts to an empty CSV; pick another file' % f.name)
            failures += 1
        else:
            print('ok   %s (%d bytes of CSV)' % (f.name, a.stat().st_size))
    print('%s: %d files converted by LibreOffice, %d failed' % ('FAIL' if failures else 'OK', len(files), failures))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
