"""Formula oracles shared by the formula tests: Apache POI HSSF (a small Java
program compiled here with javac) as reader and evaluator, Gnumeric's ssconvert
as a second evaluator, and the listings of `rowvault cells` and `rowvault names`.

Texts in every listing escape backslash, tab, CR and LF as \\\\, \\t, \\r, \\n."""
import csv
import os
import re
import subprocess
from pathlib import Path

HERE = Path(__file__).resolve().parent
POI_CLASSPATH = ':'.join('/usr/share/java/%s.jar' % j for j in (
    'poi', 'commons-collections4', 'commons-math3', 'commons-codec', 'commons-logging'))
PACKAGES = 'default-jre-headless default-jdk-headless libapache-poi-java gnumeric'


def missing_tools():
    """The oracles that are not installed, as a list of names."""
    missing = [t for t in ('javac', 'java', 'ssconvert')
               if not any(os.access(os.path.join(d, t), os.X_OK) for d in os.environ.get('PATH', '').split(':'))]
    if not Path('/usr/share/java/poi.jar').exists():
        missing.append('poi.jar')
    return missing


def tools_or_fail():
    """True when every oracle is installed; else prints why the test fails."""
    missing = missing_tools()
    if missing:
        print('FAIL: %s not installed (apt-get install %s)' % (', '.join(missing), PACKAGES))
    return not missing


def counted(counts):
    return ', '.join('%s %d' % kv for kv in counts.items())


def verdict(problems, most=200):
    """Prints the problems (the first `most` of them) and PASS or FAIL; the exit status."""
    for p in problems[:most]:
        print('  ' + p)
    if problems:
        print('FAIL: %d problems' % len(problems))
        return 1
    print('PASS')
    return 0


class Poi:
    """PoiFormulas.java, compiled into a folder of the caller's."""

    def __init__(self, work):
        self.classes = Path(work) / 'poi-classes'
        self.classes.mkdir(parents=True, exist_ok=True)
        subprocess.run(['javac', '-nowarn', '-d', str(self.classes), '-cp', POI_CLASSPATH,
                        str(HERE / 'PoiFormulas.java')], check=True)

    def _run(self, *args, timeout=600):
        p = subprocess.run(['java', '-cp', '%s:%s' % (self.classes, POI_CLASSPATH), 'PoiFormulas'] + [str(a) for a in args],
                           capture_output=True, timeout=timeout)
        if p.returncode != 0:
            raise RuntimeError('PoiFormulas %s: exit %d: %s' % (args[0], p.returncode, p.stderr.decode()[:500]))
        return p.stdout.decode('utf-8')

    def list(self, files):
        """{file: None when POI cannot open it, else {(sheet, address): (text, cached)}};
        text is None when POI cannot render the formula (cached then holds the reason)."""
        result, current = {}, None
        for line in lines(self._run('list', *files)):
            f = line.split('\t')
            if f[0] == '#FILE':
                current = result.setdefault(unescape(f[1]), {})
            elif f[0] == '#OPEN-FAILED':
                result[next(reversed(result))] = None
            elif f[2] == '#POI-ERROR':
                current[(int(f[0]), f[1])] = (None, f[3])
            else:
                current[(int(f[0]), f[1])] = (unescape(f[2]), f[3])
        return result

    def eval(self, file):
        """{(sheet, address): (text, evaluated kind:value)}."""
        out = {}
        for line in lines(self._run('eval', file)):
            f = line.split('\t')
            out[(int(f[0]), f[1])] = (unescape(f[2]), f[3])
        return out

    def names(self, files):
        """{file: None when POI cannot open it, else [(name, scope, refers-to)]};
        refers-to is None when POI cannot render it."""
        result, current = {}, None
        for line in lines(self._run('names', *files)):
            f = line.split('\t')
            if f[0] == '#FILE':
                current = result.setdefault(unescape(f[1]), [])
            elif f[0] == '#OPEN-FAILED':
                result[next(reversed(result))] = None
            else:
                refers = None if f[2].startswith('#POI-ERROR:') else unescape(f[2])
                current.append((unescape(f[0]), int(f[1]), refers))
        return result


def gnumeric_recalc(file, outdir, sheets):
    """Every sheet recalculated by Gnumeric: {(sheet, address): raw text}. Each
    sheet must have a value in A1, since the CSV starts at the first used cell."""
    outdir = Path(outdir)
    outdir.mkdir(parents=True, exist_ok=True)
    pattern = str(outdir / 'sheet.%n.csv')
    subprocess.run(['ssconvert', '-S', '--recalc', '-T', 'Gnumeric_stf:stf_assistant', '-O',
                    'separator=, format=raw eol=unix charset=UTF-8 quoting-mode=auto', str(file), pattern],
                   check=True, capture_output=True, timeout=300)
    values = {}
    for s in range(sheets):
        with open(outdir / ('sheet.%d.csv' % s), newline='', encoding='utf-8') as f:
            for r, row in enumerate(csv.reader(f)):
                for c, v in enumerate(row):
                    values[(s + 1, column_letters(c) + str(r + 1))] = v
    return values


def gnumeric_values(file, out):
    """Every cell of every sheet as Gnumeric computes it afresh: {(sheet, address):
    kind:value} with the kinds of POI's listing. Gnumeric recalculates the file and
    writes it as BIFF8 to `out`, whose cached results xlrd reads at their own
    addresses (a CSV would start at the first used cell instead)."""
    import xlrd
    subprocess.run(['ssconvert', '--recalc', '-T', 'Gnumeric_Excel:excel_biff8', str(file), str(out)],
                   check=True, capture_output=True, timeout=300, stdin=subprocess.DEVNULL)
    # Gnumeric writes some links into this workbook in a form xlrd cannot read;
    # only values are wanted here.
    read_link = xlrd.sheet.Sheet.handle_hlink
    xlrd.sheet.Sheet.handle_hlink = lambda self, data: None
    try:
        book = xlrd.open_workbook(str(out))
    finally:
        xlrd.sheet.Sheet.handle_hlink = read_link
    values = {}
    for s in range(book.nsheets):
        sheet = book.sheet_by_index(s)
        for r in range(sheet.nrows):
            for c, cell in enumerate(sheet.row(r)):
                if cell.ctype == xlrd.XL_CELL_NUMBER:
                    v = 'number:' + repr(float(cell.value))
                elif cell.ctype == xlrd.XL_CELL_TEXT:
                    v = 'text:' + cell.value
                elif cell.ctype == xlrd.XL_CELL_BOOLEAN:
                    v = 'boolean:' + ('TRUE' if cell.value else 'FALSE')
                elif cell.ctype == xlrd.XL_CELL_ERROR:
                    v = 'error:' + xlrd.error_text_from_code.get(cell.value, '#CODE%d' % cell.value)
                else:
                    continue
                values[(s + 1, column_letters(c) + str(r + 1))] = v
    return values


def column_letters(c):
    s = ''
    c += 1
    while c:
        c, d = divmod(c - 1, 26)
        s = chr(65 + d) + s
    return s


def lines(text):
    """The lines of a listing: split at LF only, since names and texts may hold
    other characters that Python takes as line ends."""
    return [line for line in text.split('\n') if line]


def unescape(s):
    return re.sub(r'\\(.)', lambda m: {'t': '\t', 'r': '\r', 'n': '\n'}.get(m.group(1), m.group(1)), s)


def normalize(formula):
    """A formula compared the way the tests compare them: no leading "=", no
    spaces outside string literals, letters upper-cased outside them."""
    if formula.startswith('='):
        formula = formula[1:]
    out, in_string = [], False
    for ch in formula:
        if ch == '"':
            in_string = not in_string
        elif not in_string:
            if ch == ' ':
                continue
            ch = ch.upper()
        out.append(ch)
    return ''.join(out)


def cells_listing(text):
    """`rowvault cells` output: {(sheet, address): fields after the address}."""
    cells = {}
    for line in lines(text):
        f = line.split('\t')
        cells[(int(f[0]), f[1])] = tuple(f[2:])
    return cells


def same_result(kind_value, other):
    """Two results as kind:value, numbers equal to 1e-9 relative."""
    if kind_value == other:
        return True
    k1, _, v1 = kind_value.partition(':')
    k2, _, v2 = other.partition(':')
    if k1 != k2 or k1 != 'number':
        return False
    try:
        a, b = float(v1), float(v2)
    except ValueError:
        return False
    return abs(a - b) <= 1e-9 * max(1.0, abs(a), abs(b))
