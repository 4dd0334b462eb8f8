#!/usr/bin/python3
"""LibreOffice's optimal column widths and row heights of workbooks.

    lo_optimal_sizes.py OUT.tsv FILE.xls...

Starts a headless LibreOffice with a profile of its own, drives it over a UNO
pipe, opens every FILE with the "MS Excel 97" filter and, for each sheet,
switches on the optimal width of every column and the optimal height of every
row of the used area (rows first), then reads them back. OUT.tsv gets one line per column
and row: file name, sheet number (from 1), "col" or "row", index (from 0),
size in 1/100 mm. Exit status 0, or 1 with the reason on standard error.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import uuid


def connect(pipe, proc, timeout=90):
    import uno
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext('com.sun.star.bridge.UnoUrlResolver', local)
    deadline = time.time() + timeout
    while True:
        try:
            return resolver.resolve('uno:pipe,name=%s;urp;StarOffice.ComponentContext' % pipe)
        except Exception:
            if proc.poll() is not None or time.time() > deadline:
                raise
            time.sleep(0.3)


def prop(name, value):
    from com.sun.star.beans import PropertyValue
    p = PropertyValue()
    p.Name, p.Value = name, value
    return p


def measure(desktop, path, out):
    import uno
    doc = desktop.loadComponentFromURL(uno.systemPathToFileUrl(os.path.abspath(path)), '_blank', 0,
                                       (prop('Hidden', True), prop('FilterName', 'MS Excel 97')))
    if doc is None:
        raise RuntimeError('LibreOffice cannot open %s' % path)
    try:
        sheets = doc.Sheets
        for s in range(sheets.Count):
            sheet = sheets.getByIndex(s)
            cursor = sheet.createCursor()
            cursor.gotoEndOfUsedArea(False)
            end = cursor.RangeAddress
            # Rows first: wrapped text is laid out in the columns' widths as stored.
            for r in range(end.EndRow + 1):
                row = sheet.Rows.getByIndex(r)
                row.OptimalHeight = True
                out.write('%s\t%d\trow\t%d\t%d\n' % (os.path.basename(path), s + 1, r, row.Height))
            for c in range(end.EndColumn + 1):
                col = sheet.Columns.getByIndex(c)
                col.OptimalWidth = True
                out.write('%s\t%d\tcol\t%d\t%d\n' % (os.path.basename(path), s + 1, c, col.Width))
    finally:
        doc.close(True)


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    soffice = shutil.which('soffice') or shutil.which('libreoffice')
    if soffice is None:
        print('LibreOffice (soffice) is not installed', file=sys.stderr)
        return 1
    profile = tempfile.mkdtemp(prefix='lo-optimal-')
    pipe = 'rowvault-' + uuid.uuid4().hex
    proc = subprocess.Popen([soffice, '-env:UserInstallation=file://' + profile, '--headless', '--invisible',
                             '--norestore', '--nologo', '--nodefault', '--accept=pipe,name=%s;urp;' % pipe],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        ctx = connect(pipe, proc)
        desktop = ctx.ServiceManager.createInstanceWithContext('com.sun.star.frame.Desktop', ctx)
        with open(sys.argv[1], 'w') as out:
            for path in sys.argv[2:]:
                measure(desktop, path, out)
        try:
            desktop.terminate()
        except Exception:
            pass  # the bridge goes down with the office
        proc.wait(timeout=30)
    except Exception as e:
        print('LibreOffice: %s' % e, file=sys.stderr)
        return 1
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        shutil.rmtree(profile, ignore_errors=True)
    return 0


if __name__ == '__main__':
    sys.exit(main())
