"""A build backend for the Python package rowvault, standard library only, so
that `pip wheel --no-build-isolation python/` works without a package index.

The wheel is a platform wheel: it carries librowvault.so beside the module,
taken from the build folder named by ROWVAULT_BUILD_DIR, or else built here
by CMake from the source tree around this folder (without tests and
benchmarks). The version is the CMake project's. An editable install (pip
install -e) puts the source folder on the path; the module then finds the
library of the source tree's build/ folder, or ROWVAULT_LIBRARY.
"""
import base64
import hashlib
import os
import re
import shutil
import subprocess
import sysconfig
import tempfile
import zipfile
from pathlib import Path

NAME = "rowvault"
ROOT = Path(__file__).resolve().parent.parent  # python/
PROJECT = ROOT.parent                           # the source tree, CMakeLists.txt at its top
LIBRARY = "librowvault.so"


def _version():
    try:
        text = (PROJECT / "CMakeLists.txt").read_text()
    except OSError:
        text = ""
    m = re.search(r"project\(\s*Rowvault\s+VERSION\s+([0-9.]+)", text)
    if m:
        return m.group(1)
    # A copy of python/ alone: the version of the build folder it is given.
    given = os.environ.get("ROWVAULT_BUILD_DIR")
    cache = Path(given) / "CMakeCache.txt" if given else None
    if cache is not None and cache.exists():
        m = re.search(r"^CMAKE_PROJECT_VERSION:\w+=([0-9.]+)$", cache.read_text(), re.M)
        if m:
            return m.group(1)
    build = ROOT / NAME / "_build.py"  # a copy of an installed module
    m = re.search(r'VERSION = "([0-9.]+)"', build.read_text()) if build.exists() else None
    if not m:
        raise RuntimeError("rowvault: no CMakeLists.txt above %s to take the version from" % ROOT)
    return m.group(1)


VERSION = _version()
DIST_INFO = "%s-%s.dist-info" % (NAME, VERSION)


def _platform_tag():
    return "py3-none-" + re.sub(r"[^A-Za-z0-9]", "_", sysconfig.get_platform())


def _metadata():
    return """Metadata-Version: 2.1
Name: %s
Version: %s
Summary: Excel 97-2003 workbooks (.xls) from Python, through librowvault.so
License: MIT
Classifier: License :: OSI Approved :: MIT License
Classifier: Programming Language :: Python :: 3
Classifier: Operating System :: POSIX :: Linux
Requires-Python: >=3.8
Provides-Extra: pandas
Requires-Dist: pandas; extra == "pandas"
""" % (NAME, VERSION)


def _wheel_file(tag, purelib):
    return """Wheel-Version: 1.0
Generator: rowvault-backend
Root-Is-Purelib: %s
Tag: %s
""" % ("true" if purelib else "false", tag)


def _built_library(scratch):
    """librowvault.so of ROWVAULT_BUILD_DIR, or one CMake builds now."""
    given = os.environ.get("ROWVAULT_BUILD_DIR")
    if given:
        lib = Path(given) / "lib" / LIBRARY
        if not lib.exists():
            raise RuntimeError("rowvault: ROWVAULT_BUILD_DIR=%s holds no lib/%s" % (given, LIBRARY))
        return lib.resolve()
    if not (PROJECT / "CMakeLists.txt").exists():
        raise RuntimeError("rowvault: no source tree above %s; set ROWVAULT_BUILD_DIR to a build folder" % ROOT)
    build = Path(scratch) / "build"
    configure = ["cmake", "-S", str(PROJECT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                 "-DROWVAULT_TESTS=OFF", "-DROWVAULT_BENCH=OFF"]
    if shutil.which("ninja"):
        configure += ["-G", "Ninja"]
    subprocess.run(configure, check=True, stdout=subprocess.DEVNULL)
    jobs = os.environ.get("JOBS") or str(os.cpu_count() or 1)
    subprocess.run(["cmake", "--build", str(build), "--target", "rowvault_shared", "-j", jobs], check=True,
                   stdout=subprocess.DEVNULL)
    return (build / "lib" / LIBRARY).resolve()


def _module_files():
    for path in sorted((ROOT / NAME).iterdir()):
        if path.is_file() and (path.suffix == ".py" or path.name == "py.typed") and path.name != "_build.py":
            yield "%s/%s" % (NAME, path.name), path.read_bytes()


def _record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return "%s,sha256=%s,%d\n" % (name, digest, len(data))


def _write_wheel(wheel_directory, tag, files, purelib):
    wheel = "%s-%s-%s.whl" % (NAME, VERSION, tag)
    files = list(files) + [(DIST_INFO + "/METADATA", _metadata().encode()),
                           (DIST_INFO + "/WHEEL", _wheel_file(tag, purelib).encode())]
    license_file = PROJECT / "LICENSE"
    if license_file.exists():
        files.append((DIST_INFO + "/LICENSE", license_file.read_bytes()))
    record = ""
    with zipfile.ZipFile(Path(wheel_directory) / wheel, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in files:
            info = zipfile.ZipInfo(name, date_time=(2020, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            # The library must stay executable once unpacked.
            info.external_attr = (0o755 if name.endswith(".so") else 0o644) << 16
            z.writestr(info, data)
            record += _record_line(name, data)
        record += DIST_INFO + "/RECORD,,\n"
        z.writestr(DIST_INFO + "/RECORD", record)
    return wheel


def _prepare_metadata(metadata_directory, tag, purelib):
    info = Path(metadata_directory) / DIST_INFO
    info.mkdir(parents=True, exist_ok=True)
    (info / "METADATA").write_text(_metadata())
    (info / "WHEEL").write_text(_wheel_file(tag, purelib))
    return DIST_INFO


def get_requires_for_build_wheel(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    return _prepare_metadata(metadata_directory, _platform_tag(), False)


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    with tempfile.TemporaryDirectory() as scratch:
        lib = _built_library(scratch)
        build_py = ('# Written by the wheel build.\nVERSION = "%s"\nLIBRARY = "%s"\n' % (VERSION, LIBRARY)).encode()
        files = list(_module_files()) + [("%s/_build.py" % NAME, build_py),
                                         ("%s/%s" % (NAME, LIBRARY), lib.read_bytes())]
        return _write_wheel(wheel_directory, _platform_tag(), files, False)


def get_requires_for_build_editable(config_settings=None):
    return []


def prepare_metadata_for_build_editable(metadata_directory, config_settings=None):
    return _prepare_metadata(metadata_directory, "py3-none-any", True)


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    pth = ("%s\n" % ROOT).encode()
    return _write_wheel(wheel_directory, "py3-none-any", [("__editable__.%s.pth" % NAME, pth)], True)
