"""A build backend for the pure-Python package rowvault: a wheel of the
rowvault/ folder with its metadata, made with the standard library only."""
import base64
import hashlib
import zipfile
from pathlib import Path

NAME = "rowvault"
VERSION = "0.1"
ROOT = Path(__file__).resolve().parent.parent
DIST_INFO = "%s-%s.dist-info" % (NAME, VERSION)
TAG = "py3-none-any"

METADATA = """Metadata-Version: 2.1
Name: %s
Version: %s
Summary: Excel 97-2003 workbooks (.xls) from Python, through librowvault.so
Requires-Python: >=3.8
""" % (NAME, VERSION)

WHEEL = """Wheel-Version: 1.0
Generator: rowvault-backend
Root-Is-Purelib: true
Tag: %s
""" % TAG


def _files():
    for path in sorted((ROOT / NAME).rglob("*.py")):
        yield path.relative_to(ROOT).as_posix(), path.read_bytes()
    yield DIST_INFO + "/METADATA", METADATA.encode()
    yield DIST_INFO + "/WHEEL", WHEEL.encode()


def _record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return "%s,sha256=%s,%d\n" % (name, digest, len(data))


def get_requires_for_build_wheel(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    info = Path(metadata_directory) / DIST_INFO
    info.mkdir(parents=True, exist_ok=True)
    (info / "METADATA").write_text(METADATA)
    (info / "WHEEL").write_text(WHEEL)
    return DIST_INFO


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    wheel = "%s-%s-%s.whl" % (NAME, VERSION, TAG)
    record = ""
    with zipfile.ZipFile(Path(wheel_directory) / wheel, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in _files():
            z.writestr(name, data)
            record += _record_line(name, data)
        record += DIST_INFO + "/RECORD,,\n"
        z.writestr(DIST_INFO + "/RECORD", record)
    return wheel
