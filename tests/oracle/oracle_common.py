"""Helpers shared by the oracle tests: command line, catalogue messages, runs of
the rowvault tool with a time limit, and compound document names as the tool
prints them."""
import argparse
import os
import re
import shutil
import subprocess
from pathlib import Path

SOURCE_DIR = Path(__file__).resolve().parents[2]
TIMEOUT = 60  # seconds per call; a call that takes longer is taken as a hang


def parse_args(description):
    p = argparse.ArgumentParser(description=description)
    p.add_argument('--cli', required=True, help='path of the rowvault tool')
    p.add_argument('--corpus', required=True, help='folder of .xls files')
    p.add_argument('--work', required=True, help='scratch folder')
    return p.parse_args()


def fresh_dir(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def corpus_files(corpus):
    if not Path(corpus).is_dir():
        return []
    return sorted(p for p in Path(corpus).iterdir() if p.is_file() and p.suffix.lower() == '.xls')


class Run:
    """The outcome of one call of the tool."""

    def __init__(self, args, rc, out, err, hung=False):
        self.args, self.rc, self.out, self.err, self.hung = args, rc, out, err, hung

    @property
    def crashed(self):
        return self.rc is not None and (self.rc < 0 or self.rc >= 128)

    def describe(self):
        if self.hung:
            return 'hung (no end after %d s)' % TIMEOUT
        return 'exit %s, stderr %r' % (self.rc, self.err.decode('utf-8', 'replace')[:300])


def run(cli, *args):
    cmd = [cli] + [str(a) for a in args]
    try:
        p = subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True, timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        return Run(cmd, None, b'', b'', hung=True)
    return Run(cmd, p.returncode, p.stdout, p.stderr)


def _catalogue_regexes():
    text = (SOURCE_DIR / 'util' / 'UQurMessages.h').read_text(encoding='utf-8')
    ns = text[text.index('namespace msg {'):]
    regexes = []
    for m in re.finditer(r'char16_t\s+\w+\[\]\s*=\s*u"((?:[^"\\]|\\.)*)"', ns, re.S):
        msg = re.sub(r'\\(.)', r'\1', m.group(1))
        pattern = ''
        for part in re.split(r'(%\d*[dsx]|%%)', msg):
            if part == '%%':
                pattern += '%'
            elif re.fullmatch(r'%\d*d', part):
                pattern += r'-?\d+'
            elif re.fullmatch(r'%\d*x', part):
                pattern += '[0-9A-F]+'
            elif part == '%s':
                pattern += '.*'
            else:
                pattern += re.escape(part)
        # Operating system reasons may follow a file message.
        regexes.append(re.compile(pattern + '(: .*)?', re.S))
    if len(regexes) < 80:
        raise RuntimeError('message catalogue not found in util/UQurMessages.h')
    return regexes


CATALOGUE = _catalogue_regexes()


def catalogue_message(stderr):
    """The catalogue message of one line of the command line's standard error,
    alone or inside "rowvault: FILE: ..." (also in parentheses at its end), or
    None."""
    text = stderr.decode('utf-8', 'replace').rstrip('\n')
    if '\n' in text:
        return None
    candidates = [text]
    if text.startswith('rowvault: '):
        rest = text[len('rowvault: '):]
        candidates += [rest[i + 2:] for i in range(len(rest)) if rest.startswith(': ', i)]
        if rest.endswith(')'):
            candidates += [rest[i + 2:-1] for i in range(len(rest)) if rest.startswith(' (', i)]
    for t in candidates:
        if any(r.fullmatch(t) for r in CATALOGUE):
            return t
    return None


def is_catalogue_message(stderr):
    return catalogue_message(stderr) is not None


def escape_name(name):
    """A stream path as `rowvault streams` prints it."""
    units = name.encode('utf-16-le', 'surrogatepass')
    units = [units[i] | (units[i + 1] << 8) for i in range(0, len(units), 2)]
    out, i = [], 0
    while i < len(units):
        u = units[i]
        if 0xD800 <= u < 0xDC00 and i + 1 < len(units) and 0xDC00 <= units[i + 1] < 0xE000:
            out.append(chr(0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00)))
            i += 2
            continue
        if u < 0x20 or u == 0x7F or 0x80 <= u < 0xA0 or u == 0x5C:
            out.append('\\x%02X' % u)
        elif 0xD800 <= u < 0xE000 or u in (0xFFFE, 0xFFFF):
            out.append('\\u%04X' % u)
        else:
            out.append(chr(u))
        i += 1
    return ''.join(out)


# --- Apache POI (a Java oracle program run over many files at once) ---

POI_CLASSPATH = ':'.join('/usr/share/java/%s.jar' % j for j in (
    'poi', 'commons-collections4', 'commons-math3', 'commons-codec', 'commons-logging'))


def compile_poi_program(source, classes):
    """Compiles one Java oracle (tests/oracle/NAME.java) into the classes folder."""
    os.makedirs(classes, exist_ok=True)
    subprocess.run(['javac', '-nowarn', '-d', str(classes), '-cp', POI_CLASSPATH, str(source)], check=True)


def poi_listing(classes, program, files):
    """Runs a Java oracle that prints "#FILE<TAB>path", then "#OPEN-FAILED<TAB>why"
    or one tab-separated line per item: per file None (POI could not open it)
    or the list of its lines' fields."""
    out = subprocess.run(['java', '-cp', '%s:%s' % (classes, POI_CLASSPATH), program] + [str(f) for f in files],
                         capture_output=True, timeout=900, check=True).stdout.decode('utf-8')
    result, current = {}, None
    for line in out.splitlines():
        fields = line.split('\t')
        if fields[0] == '#FILE':
            current = fields[1]
            result[current] = []
        elif fields[0] == '#OPEN-FAILED':
            result[current] = None
        elif result.get(current) is not None:
            result[current].append(fields)
    return result



def library_env(lib):
    """The environment for a Python that loads lib: a library built with the
    sanitizers needs their runtime loaded first (as the CLI, built the same
    way, has it linked in)."""
    env = dict(os.environ, ROWVAULT_LIBRARY=str(lib))
    needed = subprocess.run(['ldd', str(lib)], capture_output=True, text=True).stdout
    runtimes = [line.split('=>')[1].split()[0] for line in needed.splitlines()
                if '=>' in line and ('libasan' in line or 'libstdc++' in line)]
    if any('libasan' in r for r in runtimes):
        runtimes.sort(key=lambda r: 'libasan' not in r)
        env['LD_PRELOAD'] = ':'.join(runtimes)
        env['ASAN_OPTIONS'] = 'detect_leaks=0:halt_on_error=1'
    return env
