"""Rowvault from Python: Excel 97-2003 workbooks (.xls) through librowvault.so.

    import rowvault
    rowvault.export([["Name", "Total"], ["a|b", "42"]], "rows.xls")

    with rowvault.open("book.xls") as book:
        sheet = book.sheets[0]
        print(sheet.name, sheet["A1"], sheet.formula("B3"))
        sheet["C1"] = 3.5
        sheet.set_formula("C2", "=C1*2")
        book.add_name("Prices", "=Sheet1!$C$1:$C$2")
        print(book.names)               # [("Prices", "='Sheet1'!$C$1:$C$2", 0)]
        book.save("book.xls")

Pure Python over ctypes. The library is looked for in ROWVAULT_LIBRARY (a
path), beside this file, where the install that brought this module put it
(cmake --install, the .deb), in the build folder of a source tree, then on the
loader's path. Failures raise rowvault.Error with the engine's message.
"""
import ctypes
import datetime
import datetime as _dt
import math
import os
import re
import sys
from pathlib import Path
from typing import Any, Dict, Iterable, Iterator, Optional, Sequence, Tuple, Union

__all__ = ["Error", "NotFoundError", "InvalidArgument", "CellError", "Book", "Sheet", "export", "open", "new",
           "library_path", "MAX_TEXT", "MAX_ROWS", "MAX_COLUMNS"]


def _project_version():
    """The version the install wrote beside the module, else the CMake
    project's own (a source tree): one place for every part."""
    try:
        from . import _build
        return _build.VERSION
    except ImportError:
        pass
    cmake = Path(__file__).resolve().parents[2] / "CMakeLists.txt"
    try:
        m = re.search(r"project\(\s*Rowvault\s+VERSION\s+([0-9.]+)", cmake.read_text())
    except OSError:
        m = None
    return m.group(1) if m else "0"


__version__ = _project_version()

_OK = 0
_OPEN_REPAIR = 1  # ROWVAULT_OPEN_REPAIR
_EMPTY, _NUMBER, _TEXT, _BOOLEAN, _ERROR = range(5)


class Error(Exception):
    """A failure of the engine; str(error) is its message."""


class NotFoundError(Error, FileNotFoundError):
    """The file to open does not exist (also a FileNotFoundError)."""


class InvalidArgument(Error, ValueError):
    """An argument the call cannot take: a malformed cell reference, a value
    no cell can hold (NaN, infinity, a text over 32,767 characters). Also a
    ValueError."""


MAX_TEXT = 32767      # characters (UTF-16 code units) in one cell
MAX_ROWS = 65536
MAX_COLUMNS = 256


class CellError(str):
    """The value of an error cell, named as Excel names it ("#DIV/0!", "#N/A", ...)."""

    def __repr__(self):
        return "CellError(%s)" % str.__repr__(self)


class _Cell(ctypes.Structure):
    _fields_ = [("kind", ctypes.c_int), ("is_formula", ctypes.c_int),
                ("number", ctypes.c_double), ("text", ctypes.c_char_p)]


_lib = None
_lib_path = None


def _candidates():
    env = os.environ.get("ROWVAULT_LIBRARY")
    if env:
        return [env]
    here = Path(__file__).resolve().parent
    found = [here / n for n in ("librowvault.so", "librowvault.so.0")]
    try:
        from . import _build
        found.append(here / _build.LIBRARY)
    except (ImportError, AttributeError):
        pass
    # A source tree: the library of its build folder (an editable install).
    found.append(here.parents[1] / "build" / "lib" / "librowvault.so")
    return [str(p.resolve()) for p in found if p.exists()] + ["librowvault.so.0", "librowvault.so"]


def _load():
    global _lib, _lib_path
    if _lib is not None:
        return _lib
    tried = []
    for name in _candidates():
        try:
            lib = ctypes.CDLL(name)
        except OSError as e:
            tried.append("%s (%s)" % (name, e))
            continue
        _declare(lib)
        _lib, _lib_path = lib, name
        return lib
    raise Error("librowvault.so not found: tried " + "; ".join(tried))


def library_path() -> str:
    """The library in use (loading it if needed)."""
    _load()
    return _lib_path


def _declare(lib):
    P, I, D, S = ctypes.c_void_p, ctypes.c_int, ctypes.c_double, ctypes.c_char_p
    protos = {
        "rowvault_last_error": (S, []),
        "rowvault_version": (S, []),
        "rowvault_open": (I, [S, ctypes.POINTER(P)]),
        "rowvault_open_flags": (I, [S, I, ctypes.POINTER(P)]),
        "rowvault_repair_report": (I, [P, I, ctypes.POINTER(S)]),
        "rowvault_create": (I, [I, ctypes.POINTER(P)]),
        "rowvault_close": (None, [P]),
        "rowvault_save": (I, [P, S]),
        "rowvault_open_password": (I, [S, S, ctypes.POINTER(P)]),
        "rowvault_open_password_flags": (I, [S, S, I, ctypes.POINTER(P)]),
        "rowvault_save_encrypt": (I, [P, S, S]),
        "rowvault_save_decrypt": (I, [P, S]),
        "rowvault_sheet_count": (I, [P, ctypes.POINTER(I)]),
        "rowvault_sheet_name": (I, [P, I, ctypes.POINTER(S)]),
        "rowvault_sheet_extent": (I, [P, I, ctypes.POINTER(I), ctypes.POINTER(I)]),
        "rowvault_get_cell": (I, [P, I, I, I, ctypes.POINTER(_Cell)]),
        "rowvault_set_number": (I, [P, I, I, I, D]),
        "rowvault_set_text": (I, [P, I, I, I, S]),
        "rowvault_set_boolean": (I, [P, I, I, I, I]),
        "rowvault_set_error": (I, [P, I, I, I, S]),
        "rowvault_set_empty": (I, [P, I, I, I]),
        "rowvault_get_formula": (I, [P, I, I, I, ctypes.POINTER(S)]),
        "rowvault_set_formula": (I, [P, I, I, I, S]),
        "rowvault_name_count": (I, [P, ctypes.POINTER(I)]),
        "rowvault_get_name": (I, [P, I, ctypes.POINTER(S), ctypes.POINTER(S), ctypes.POINTER(I)]),
        "rowvault_add_name": (I, [P, S, S, I]),
        "rowvault_insert_rows": (I, [P, I, I, I]),
        "rowvault_delete_rows": (I, [P, I, I, I]),
        "rowvault_copy_rows": (I, [P, I, I, I, I, I]),
        "rowvault_insert_cols": (I, [P, I, I, I]),
        "rowvault_delete_cols": (I, [P, I, I, I]),
        "rowvault_copy_cols": (I, [P, I, I, I, I, I]),
        "rowvault_insert_sheets": (I, [P, I, I]),
        "rowvault_copy_sheet": (I, [P, I, I]),
        "rowvault_delete_sheets": (I, [P, I, I]),
        "rowvault_rename_sheet": (I, [P, I, S]),
        "rowvault_set_sheet_visibility": (I, [P, I, I]),
        "rowvault_merge_cells": (I, [P, I, I, I, I, I]),
        "rowvault_unmerge_cells": (I, [P, I, I, I, I, I]),
        "rowvault_add_row_break": (I, [P, I, I]),
        "rowvault_remove_row_break": (I, [P, I, I]),
        "rowvault_add_col_break": (I, [P, I, I]),
        "rowvault_remove_col_break": (I, [P, I, I]),
        "rowvault_set_col_width": (I, [P, I, I, D]),
        "rowvault_set_row_height": (I, [P, I, I, D]),
        "rowvault_freeze_panes": (I, [P, I, I, I]),
        "rowvault_set_zoom": (I, [P, I, I]),
        "rowvault_set_autofilter": (I, [P, I, I, I, I]),
        "rowvault_set_row_outline": (I, [P, I, I, I, I]),
        "rowvault_set_col_outline": (I, [P, I, I, I, I]),
        "rowvault_add_picture": (I, [P, I, I, I, I, I, S]),
        "rowvault_picture_count": (I, [P, I, ctypes.POINTER(I)]),
        "rowvault_delete_picture": (I, [P, I, I]),
        "rowvault_add_link": (I, [P, I, I, I, I, I, S, S]),
        "rowvault_link_count": (I, [P, I, ctypes.POINTER(I)]),
        "rowvault_delete_link": (I, [P, I, I]),
        "rowvault_set_note": (I, [P, I, I, I, S, S]),
        "rowvault_get_note": (I, [P, I, I, I, ctypes.POINTER(S), ctypes.POINTER(S)]),
        "rowvault_delete_note": (I, [P, I, I, I]),
        "rowvault_get_number_format": (I, [P, I, I, I, ctypes.POINTER(S)]),
        "rowvault_set_number_format": (I, [P, I, I, I, S]),
        "rowvault_recalc": (I, [P]),
        # Cell formats and dates.
        "rowvault_set_style": (I, [P, I, I, I, I, I, S]),
        "rowvault_get_style": (I, [P, I, I, I, ctypes.c_char_p, I]),
        "rowvault_get_text": (I, [P, I, I, I, ctypes.c_char_p, I]),
        "rowvault_set_date": (I, [P, I, I, I, I, I, I, I, I, I, S]),
        "rowvault_get_date": (I, [P, I, I, I] + [ctypes.POINTER(I)] * 7),
        "addRow": (None, [P]),
        "clearRows": (None, []),
        "exportar": (None, [P]),
        "lastError": (P, []),
    }
    for name, (res, args) in protos.items():
        f = getattr(lib, name)
        f.restype, f.argtypes = res, args


def _check(rc):
    if rc != _OK:
        raise Error(_lib.rowvault_last_error().decode("utf-8", "replace"))


def _utf8(text):
    if not isinstance(text, str):
        raise TypeError("expected a str, got %s" % type(text).__name__)
    return text.encode("utf-8", "surrogatepass")


def _path(path):
    return _utf8(os.fsdecode(os.fspath(path)))


# --- The export functions ---------------------------------------------------

_UTF16 = "utf-16-le" if sys.byteorder == "little" else "utf-16-be"


def _utf16z(text):
    data = text.encode(_UTF16, "surrogatepass") + b"\0\0"
    return ctypes.create_string_buffer(data, len(data))


def _row_text(fields):
    """Fields as one row of the export: each field quoted where it holds "|" or
    "~" or starts with a quote, so that nothing in a field can end the row or
    the field (a quoted field keeps both)."""
    parts = []
    for f in fields:
        f = "" if f is None else str(f)
        if "|" in f or "~" in f or f.startswith('"'):
            f = '"' + f.replace('"', '""') + '"'
        parts.append(f)
    return "|".join(parts)


def export(rows: Iterable[Union[str, Sequence[Any]]], path: "PathLike") -> None:
    """Writes rows as a one-sheet workbook at path through the export library:
    each row a sequence of fields (str() of each; None is empty), one text cell
    per non-empty field, or a str in the export's own row syntax (fields
    separated by "|"). Replaces the file at path; on failure the file is left
    as it was and Error carries the message."""
    lib = _load()
    lib.clearRows()
    try:
        for row in rows:
            text = row if isinstance(row, str) else _row_text(row)
            lib.addRow(_utf16z(text))
        lib.exportar(_utf16z(os.fsdecode(os.fspath(path))))
        message = _read_utf16(lib.lastError())
        if message:
            raise Error(message)
    finally:
        lib.clearRows()


def _read_utf16(address):
    units = []
    p = ctypes.cast(address, ctypes.POINTER(ctypes.c_uint16))
    while p[len(units)] != 0:
        units.append(p[len(units)])
    return b"".join(u.to_bytes(2, sys.byteorder) for u in units).decode(_UTF16, "surrogatepass")


# --- The engine -------------------------------------------------------------

_A1 = re.compile(r"^\$?([A-Za-z]{1,3})\$?([0-9]+)$")
_LETTERS = re.compile(r"^[A-Za-z]{1,3}$")


def _letters(text):
    col = 0
    for ch in text.upper():
        col = col * 26 + ord(ch) - ord("A") + 1
    return col


def _column(col):
    """A column from 1, from "C" or 3."""
    if isinstance(col, str):
        if not _LETTERS.match(col):
            raise InvalidArgument("not a column: %r" % col)
        return _letters(col)
    return int(col)


def _position(key):
    """(row, column) from 1, from "B3" or (3, 2)."""
    if isinstance(key, str):
        m = _A1.match(key)
        if not m:
            raise InvalidArgument("not a cell reference: %r" % key)
        return int(m.group(2)), _letters(m.group(1))
    row, col = key
    return int(row), int(col)


def _range(text):
    """(row1, col1, row2, col2) from 1, from "A1:B2" or "A1"."""
    if not isinstance(text, str) or text.count(':') > 1:
        raise InvalidArgument("not a cell range: %r" % (text,))
    first, _, last = text.partition(':')
    r1, c1 = _position(first)
    r2, c2 = _position(last) if last else (r1, c1)
    return r1, c1, r2, c2


VISIBLE, HIDDEN, VERY_HIDDEN = 0, 1, 2

# --- Cell formats and dates ---------------------------------------------------

_NEEDS = re.compile(r"^The text needs a buffer of ([0-9]+) bytes")
_NO_DATE, _DATE, _TIME, _DATE_TIME = range(4)


def _style_word(key, value):
    if value is True:
        return key
    if value is False:
        return key + "=no"
    if value is None:
        return ""
    text = str(value)
    if text == "" or any(c in text for c in ' \t"'):
        text = '"' + text.replace('"', '""') + '"'
    return key + "=" + text


def _style_words(text):
    """The words of a style text, values unquoted."""
    words, i, n = [], 0, len(text)
    while i < n:
        while i < n and text[i] in " \t":
            i += 1
        if i >= n:
            break
        start = i
        while i < n and text[i] not in " \t=":
            i += 1
        key = text[start:i]
        if i < n and text[i] == "=":
            i += 1
            if i < n and text[i] == '"':
                value, i = "", i + 1
                while i < n:
                    if text[i] == '"':
                        if i + 1 < n and text[i + 1] == '"':
                            value, i = value + '"', i + 2
                            continue
                        i += 1
                        break
                    value, i = value + text[i], i + 1
            else:
                start = i
                while i < n and text[i] not in " \t":
                    i += 1
                value = text[start:i]
            words.append((key, value))
        else:
            words.append((key, True))
    return words


def _style_dict(text):
    out = {}
    for key, value in _style_words(text):
        if value == "no":
            value = False
        elif key in ("size", "indent") or (key == "rotate" and value != "vertical"):
            number = float(value)
            value = int(number) if number.is_integer() else number
        out[key.replace("-", "_")] = value
    return out


def _set_date(sheet, row, col, value, number_format=None):
    h = sheet.book._handle()
    fmt = None if number_format is None else _utf8(number_format)
    if isinstance(value, datetime.datetime):
        return _lib.rowvault_set_date(h, sheet.index, row, col, value.year, value.month, value.day, value.hour,
                                      value.minute, value.second, fmt or b"yyyy-mm-dd hh:mm:ss")
    if isinstance(value, datetime.date):
        return _lib.rowvault_set_date(h, sheet.index, row, col, value.year, value.month, value.day, 0, 0, 0,
                                      fmt or b"yyyy-mm-dd")
    return _lib.rowvault_set_date(h, sheet.index, row, col, 0, 0, 0, value.hour, value.minute, value.second,
                                  fmt or b"hh:mm:ss")


def _date_value(sheet, key, number):
    """The number, or the date or time its format shows."""
    parts = [ctypes.c_int() for _ in range(7)]
    row, col = _position(key)
    _check(_lib.rowvault_get_date(sheet.book._handle(), sheet.index, row, col, *[ctypes.byref(p) for p in parts]))
    kind, y, mo, d, h, mi, s = (p.value for p in parts)
    try:
        if kind == _NO_DATE:
            return number
        if y == 0:
            return datetime.time(h, mi, s)
        # A date format of a serial with a time keeps the time: nothing is lost.
        if kind == _DATE and (h, mi, s) == (0, 0, 0):
            return datetime.date(y, mo, d)
        return datetime.datetime(y, mo, d, h, mi, s)
    except ValueError:  # 1900-02-29 of the 1900 date system
        return number


class Sheet:
    """One sheet of a book; cells by "A1" or (row, column), both from 1."""

    def __init__(self, book, index):
        self.book = book
        self.index = index  # from 1

    @property
    def name(self) -> str:
        """The sheet's name; assigning renames the sheet."""
        s = ctypes.c_char_p()
        _check(_lib.rowvault_sheet_name(self.book._handle(), self.index, ctypes.byref(s)))
        return s.value.decode("utf-8")

    @property
    def extent(self) -> Tuple[int, int]:
        """(last row, last column) that hold a cell; (0, 0) when empty."""
        r, c = ctypes.c_int(), ctypes.c_int()
        _check(_lib.rowvault_sheet_extent(self.book._handle(), self.index, ctypes.byref(r), ctypes.byref(c)))
        return r.value, c.value

    def _cell(self, key):
        row, col = _position(key)
        c = _Cell()
        _check(_lib.rowvault_get_cell(self.book._handle(), self.index, row, col, ctypes.byref(c)))
        return c

    def __getitem__(self, key: "CellKey") -> Any:
        """None, a float, a str, a bool or a CellError; a formula gives its
        current result (computed when the book changed since it was read).
        A number whose format shows a date or time is a datetime.date,
        datetime.datetime or datetime.time."""
        c = self._cell(key)
        if c.kind == _NUMBER:
            return _date_value(self, key, c.number)
        if c.kind == _TEXT:
            return c.text.decode("utf-8", "surrogatepass")
        if c.kind == _BOOLEAN:
            return c.number != 0
        if c.kind == _ERROR:
            return CellError(c.text.decode("utf-8"))
        return None

    def __setitem__(self, key: "CellKey", value: Any) -> None:
        """None empties the cell (its format stays); bool, int, float, str
        (stored as text, nothing recognised), CellError, datetime, date and
        time write a value; numpy scalars count as the Python type they hold.
        NaN and infinity are refused (see set())."""
        self.set(key, value)

    def _set_plain(self, key, value):
        row, col = _position(key)
        h = self.book._handle()
        if value is None:
            rc = _lib.rowvault_set_empty(h, self.index, row, col)
        elif isinstance(value, CellError):
            rc = _lib.rowvault_set_error(h, self.index, row, col, _utf8(str(value)))
        elif isinstance(value, (datetime.date, datetime.time)):
            rc = _set_date(self, row, col, value)
        elif isinstance(value, bool):
            rc = _lib.rowvault_set_boolean(h, self.index, row, col, 1 if value else 0)
        elif isinstance(value, (int, float)):
            rc = _lib.rowvault_set_number(h, self.index, row, col, float(value))
        elif isinstance(value, str):
            rc = _lib.rowvault_set_text(h, self.index, row, col, _utf8(value))
        else:
            raise TypeError("a cell takes None, bool, int, float, str or CellError, not %s" % type(value).__name__)
        _check(rc)

    # Values as Python types, both ways.

    def set(self, key: "CellKey", value: Any, *, number_format: Optional[str] = None,
            nan_as_empty: bool = False) -> None:
        """Writes value at key ("B3" or (row, column) from 1).

        value is None, bool, int, float, str, CellError, datetime.datetime,
        datetime.date or datetime.time, or a numpy scalar of those kinds
        (numpy.int64, numpy.float64, numpy.bool_, numpy.datetime64). A date or
        time is stored as Excel stores it, its serial in the workbook's date
        system (1900 or 1904), with a date format ("yyyy-mm-dd", "yyyy-mm-dd hh:mm:ss", "hh:mm:ss")
        unless number_format gives another. number_format also formats a
        number ("0.00%"). NaN and infinity raise InvalidArgument, or leave the
        cell empty with nan_as_empty=True; a text over MAX_TEXT characters
        raises InvalidArgument.
        """
        value = _plain_value(value)
        fmt = number_format
        if isinstance(value, (_dt.datetime, _dt.date, _dt.time)):
            # The serial of the workbook's date system (1900 or 1904), by the engine.
            row, col = _position(key)
            _check(_set_date(self, row, col, value, fmt or _default_date_format(value)))
            return
        if isinstance(value, float) and not math.isfinite(value):
            if not nan_as_empty:
                raise InvalidArgument("%r has no cell value (%s of sheet %d); nan_as_empty=True leaves the cell empty"
                                      % (value, _a1(*_position(key)), self.index))
            value = None
        if isinstance(value, str) and not isinstance(value, CellError) and _units(value) > MAX_TEXT:
            raise InvalidArgument("a cell holds at most 32,767 characters, the text for %s of sheet %d has %d"
                                  % (_a1(*_position(key)), self.index, _units(value)))
        self._set_plain(key, value)
        if fmt is not None:
            self.set_number_format(key, fmt)

    def value(self, key: "CellKey") -> Any:
        """The cell's value as a Python type: None, float, str, bool,
        CellError, or a datetime.datetime when its number format is a date or
        time format."""
        v = self[key]
        if isinstance(v, _dt.datetime):
            return v
        if isinstance(v, _dt.date):
            return _dt.datetime(v.year, v.month, v.day)
        if isinstance(v, _dt.time):
            return _EPOCH + _dt.timedelta(hours=v.hour, minutes=v.minute, seconds=v.second)
        if isinstance(v, float) and _is_date_format(self.number_format(key)):
            return _from_serial(v)
        return v

    def number_format(self, key: "CellKey") -> str:
        """The cell's number format text; "" for General."""
        row, col = _position(key)
        out = ctypes.c_char_p()
        _check(_lib.rowvault_get_number_format(self.book._handle(), self.index, row, col, ctypes.byref(out)))
        return out.value.decode("utf-8")

    def set_number_format(self, key: "CellKey", number_format: str) -> None:
        """Gives the cell the number format ("yyyy-mm-dd", "0.00%"; "" is
        General); its other format settings stay."""
        row, col = _position(key)
        _check(_lib.rowvault_set_number_format(self.book._handle(), self.index, row, col, _utf8(number_format)))

    @property
    def max_row(self) -> int:
        """The last row that holds a cell, from 1; 0 when the sheet is empty."""
        return self.extent[0]

    @property
    def max_column(self) -> int:
        """The last column that holds a cell, from 1; 0 when the sheet is empty."""
        return self.extent[1]

    @property
    def dimensions(self) -> str:
        """The used range from A1, as "A1:D10" ("A1:A1" for an empty sheet)."""
        r, c = self.extent
        return "A1:" + _a1(max(r, 1), max(c, 1))

    def rows(self, min_row: int = 1, max_row: Optional[int] = None, min_col: "ColumnKey" = 1,
             max_col: Optional["ColumnKey"] = None, *, values_only: bool = True) -> Iterator[Tuple[Any, ...]]:
        """The rows min_row to max_row (from 1; default the last used row), each
        a tuple of the values of columns min_col to max_col (numbers from 1 or
        letters), as value() gives them. Only values_only=True is offered."""
        if not values_only:
            raise InvalidArgument("rows() gives values only (values_only=True)")
        last_row, last_col = self.extent
        r2 = last_row if max_row is None else int(max_row)
        c1 = _column(min_col)
        c2 = last_col if max_col is None else _column(max_col)
        if min_row < 1 or c1 < 1:
            raise InvalidArgument("rows and columns count from 1")
        for r in range(int(min_row), r2 + 1):
            yield tuple(self.value((r, c)) for c in range(c1, c2 + 1))

    def write_rows(self, rows: Iterable[Sequence[Any]], start: "CellKey" = "A1", *,
                   nan_as_empty: bool = False) -> None:
        """Writes each row of rows (a sequence of values, as set() takes them)
        from start on, one sheet row each."""
        r0, c0 = _position(start)
        for i, row in enumerate(rows):
            for j, v in enumerate(row):
                self.set((r0 + i, c0 + j), v, nan_as_empty=nan_as_empty)

    def is_formula(self, key: "CellKey") -> bool:
        """Whether the cell holds a formula."""
        return self._cell(key).is_formula != 0

    def formula(self, key: "CellKey") -> Optional[str]:
        """The cell's formula ("=SUM(A1:A3)"), or None when it holds none."""
        row, col = _position(key)
        s = ctypes.c_char_p()
        _check(_lib.rowvault_get_formula(self.book._handle(), self.index, row, col, ctypes.byref(s)))
        text = s.value.decode("utf-8")
        return text or None

    def set_formula(self, key: "CellKey", formula: str) -> None:
        """A formula ("=SUM(A1:A3)", "," between arguments) in the cell; nothing is computed."""
        row, col = _position(key)
        _check(_lib.rowvault_set_formula(self.book._handle(), self.index, row, col, _utf8(formula)))

    # Reshaping: formulas, names, merged cells, links and drawings follow.
    # Rows count from 1; columns are letters ("C") or numbers from 1.

    def insert_rows(self, row: int, count: int = 1) -> None:
        """count empty rows before row."""
        _check(_lib.rowvault_insert_rows(self.book._handle(), self.index, int(row), int(count)))

    def delete_rows(self, row: int, count: int = 1) -> None:
        """Deletes rows row to row + count - 1."""
        _check(_lib.rowvault_delete_rows(self.book._handle(), self.index, int(row), int(count)))

    def copy_rows(self, first: int, last: int, dest: int, count: int = 1) -> None:
        """Rows first to last copied count times into new rows before dest."""
        _check(_lib.rowvault_copy_rows(self.book._handle(), self.index, int(first), int(last), int(dest), int(count)))

    def insert_cols(self, col: "ColumnKey", count: int = 1) -> None:
        """count empty columns before col."""
        _check(_lib.rowvault_insert_cols(self.book._handle(), self.index, _column(col), int(count)))

    def delete_cols(self, col: "ColumnKey", count: int = 1) -> None:
        """Deletes count columns from col on."""
        _check(_lib.rowvault_delete_cols(self.book._handle(), self.index, _column(col), int(count)))

    def copy_cols(self, first: "ColumnKey", last: "ColumnKey", dest: "ColumnKey", count: int = 1) -> None:
        """Columns first to last copied count times into new columns before dest."""
        _check(_lib.rowvault_copy_cols(self.book._handle(), self.index, _column(first), _column(last),
                                       _column(dest), int(count)))

    # Settings.

    @name.setter
    def name(self, value: str) -> None:
        _check(_lib.rowvault_rename_sheet(self.book._handle(), self.index, _utf8(value)))

    def hide(self, very: bool = False) -> None:
        """Hides the sheet (very: so that a user cannot show it again); the
        sheet shown on opening moves on to the next visible one."""
        _check(_lib.rowvault_set_sheet_visibility(self.book._handle(), self.index, VERY_HIDDEN if very else HIDDEN))

    def show(self) -> None:
        """Makes the sheet visible."""
        _check(_lib.rowvault_set_sheet_visibility(self.book._handle(), self.index, VISIBLE))

    def merge(self, cells: str) -> None:
        """Merges "A1:B2" into one cell."""
        _check(_lib.rowvault_merge_cells(self.book._handle(), self.index, *_range(cells)))

    def unmerge(self, cells: str) -> None:
        """Unmerges exactly the merged range "A1:B2"."""
        _check(_lib.rowvault_unmerge_cells(self.book._handle(), self.index, *_range(cells)))

    def add_row_break(self, row: int) -> None:
        """A page break below row."""
        _check(_lib.rowvault_add_row_break(self.book._handle(), self.index, int(row)))

    def remove_row_break(self, row: int) -> None:
        """Removes the page break below row."""
        _check(_lib.rowvault_remove_row_break(self.book._handle(), self.index, int(row)))

    def add_col_break(self, col: "ColumnKey") -> None:
        """A page break right of col."""
        _check(_lib.rowvault_add_col_break(self.book._handle(), self.index, _column(col)))

    def remove_col_break(self, col: "ColumnKey") -> None:
        """Removes the page break right of col."""
        _check(_lib.rowvault_remove_col_break(self.book._handle(), self.index, _column(col)))

    def set_width(self, col: "ColumnKey", characters: float) -> None:
        """The column's width in characters of the default font (0 to 255, e.g. 12.5)."""
        _check(_lib.rowvault_set_col_width(self.book._handle(), self.index, _column(col), float(characters)))

    def set_height(self, row: int, points: float) -> None:
        """The row's height in points (0 to 409)."""
        _check(_lib.rowvault_set_row_height(self.book._handle(), self.index, int(row), float(points)))

    def freeze(self, cell: "CellKey") -> None:
        """Freezes the rows above and the columns left of cell; "A1" unfreezes."""
        _check(_lib.rowvault_freeze_panes(self.book._handle(), self.index, *_position(cell)))

    def set_zoom(self, percent: int) -> None:
        """The sheet's zoom, 10 to 400 percent."""
        _check(_lib.rowvault_set_zoom(self.book._handle(), self.index, int(percent)))

    def autofilter(self, header: str) -> None:
        """An autofilter with its header row "A1:D1"."""
        r1, c1, r2, c2 = _range(header)
        if r1 != r2:
            raise InvalidArgument("an autofilter header is one row: %r" % header)
        _check(_lib.rowvault_set_autofilter(self.book._handle(), self.index, r1, c1, c2))

    def outline_rows(self, first: int, last: int, level: int) -> None:
        """Groups rows first to last at outline level 0 to 7."""
        _check(_lib.rowvault_set_row_outline(self.book._handle(), self.index, int(first), int(last), int(level)))

    def outline_cols(self, first: "ColumnKey", last: "ColumnKey", level: int) -> None:
        """Groups columns first to last at outline level 0 to 7."""
        _check(_lib.rowvault_set_col_outline(self.book._handle(), self.index, _column(first), _column(last),
                                             int(level)))

    # Drawings and links.

    def add_picture(self, cell: "CellKey", path: "PathLike", to: Optional["CellKey"] = None) -> None:
        """The picture in the image file at path (PNG, JPEG, BMP, WMF, EMF) at
        cell: covering cell to ("B10"), or at its own size."""
        r1, c1 = _position(cell)
        r2, c2 = _position(to) if to is not None else (0, 0)
        _check(_lib.rowvault_add_picture(self.book._handle(), self.index, r1, c1, r2, c2, _path(path)))

    @property
    def picture_count(self) -> int:
        """How many pictures the sheet shows."""
        n = ctypes.c_int()
        _check(_lib.rowvault_picture_count(self.book._handle(), self.index, ctypes.byref(n)))
        return n.value

    def delete_picture(self, index: int) -> None:
        """Picture index (from 1, as `rowvault pictures` numbers them)."""
        _check(_lib.rowvault_delete_picture(self.book._handle(), self.index, int(index)))

    def add_link(self, cells: str, target: str, description: Optional[str] = None) -> None:
        """A link on "A1" or "A1:B2" to "#Sheet2!A1", a URL, a UNC path or a file."""
        _check(_lib.rowvault_add_link(self.book._handle(), self.index, *_range(cells), _utf8(target),
                                      None if description is None else _utf8(description)))

    @property
    def link_count(self) -> int:
        """How many links the sheet has."""
        n = ctypes.c_int()
        _check(_lib.rowvault_link_count(self.book._handle(), self.index, ctypes.byref(n)))
        return n.value

    def delete_link(self, index: int) -> None:
        """Link index, from 1: a new link comes last; a saved book has them by row, then column."""
        _check(_lib.rowvault_delete_link(self.book._handle(), self.index, int(index)))

    def set_note(self, cell: "CellKey", text: str, author: Optional[str] = None) -> None:
        """A note (comment) at cell, replacing one there."""
        _check(_lib.rowvault_set_note(self.book._handle(), self.index, *_position(cell), _utf8(text),
                                      None if author is None else _utf8(author)))

    def note(self, cell: "CellKey") -> Optional[Tuple[str, str]]:
        """(text, author) of the note at cell, or None when it has none."""
        t, a = ctypes.c_char_p(), ctypes.c_char_p()
        _check(_lib.rowvault_get_note(self.book._handle(), self.index, *_position(cell), ctypes.byref(t),
                                      ctypes.byref(a)))
        text = t.value.decode("utf-8", "surrogatepass")
        return (text, a.value.decode("utf-8", "surrogatepass")) if text else None

    def delete_note(self, cell: "CellKey") -> None:
        """Deletes the cell's note, if any."""
        _check(_lib.rowvault_delete_note(self.book._handle(), self.index, *_position(cell)))

    # --- Cell formats and dates ---

    def style(self, cells: str, words: Optional[str] = None, **keys: Any) -> Optional[Dict[str, Any]]:
        """Applies a style to every cell of "A1" or "A1:D9": keyword arguments
        of the style language with "_" for "-" (bold=True, fill="#FFFF00",
        border_top="thin", format="0.00%"; False is KEY=no), and/or its words
        as one text. Without any, the cell's style as a dict of the keys that
        differ from the default format, named as the keyword arguments (bare
        keys True, KEY=no False), so that style(other, **style(cell)) copies it."""
        if words is None and not keys:
            row, col = _position(cells)
            return _style_dict(self._text_of(_lib.rowvault_get_style, row, col))
        parts = [] if words is None else [_utf8(words).decode("utf-8")]
        for key, value in keys.items():
            parts.append(_style_word(key.replace("_", "-"), value))
        r1, c1, r2, c2 = _range(cells)
        _check(_lib.rowvault_set_style(self.book._handle(), self.index, r1, c1, r2, c2,
                                       _utf8(" ".join(p for p in parts if p))))

    def text(self, cell: "CellKey") -> str:
        """The cell's value as its number format shows it ("" for none)."""
        row, col = _position(cell)
        return self._text_of(_lib.rowvault_get_text, row, col)

    def _text_of(self, function, row, col):
        size = 1024
        while True:
            buf = ctypes.create_string_buffer(size)
            if function(self.book._handle(), self.index, row, col, buf, size) == _OK:
                return buf.value.decode("utf-8", "surrogatepass")
            m = _NEEDS.match(_lib.rowvault_last_error().decode("utf-8", "replace"))
            if not m or int(m.group(1)) <= size:
                _check(-1)
            size = int(m.group(1))

    def __repr__(self):
        return "<rowvault.Sheet %d %r>" % (self.index, self.name)


class Book:
    """An open workbook; close it (or use it as a context manager) to free it."""

    def __init__(self, handle):
        self._h = handle

    def _handle(self):
        if self._h is None:
            raise Error("The workbook is closed")
        return self._h

    @property
    def repair_report(self) -> list:
        """What a repaired open dropped, one str per piece; [] for a sound file."""
        h, lines = self._handle(), []
        while True:
            s = ctypes.c_char_p()
            _check(_lib.rowvault_repair_report(h, len(lines), ctypes.byref(s)))
            if s.value is None:
                return lines
            lines.append(s.value.decode("utf-8"))

    @property
    def sheets(self) -> list:
        """The sheets, in order (a list of Sheet)."""
        n = ctypes.c_int()
        _check(_lib.rowvault_sheet_count(self._handle(), ctypes.byref(n)))
        return [Sheet(self, i) for i in range(1, n.value + 1)]

    def sheet(self, name: str) -> "Sheet":
        """The sheet of that name."""
        for s in self.sheets:
            if s.name == name:
                return s
        raise KeyError(name)

    @property
    def sheet_names(self) -> list:
        """The names of the sheets, in order."""
        return [s.name for s in self.sheets]

    def __getitem__(self, key: Union[int, str]) -> "Sheet":
        """book[0] is the first sheet (as in Python, from 0; negative from the
        end), book["Name"] the sheet of that name."""
        if isinstance(key, str):
            return self.sheet(key)
        sheets = self.sheets
        return sheets[int(key)]

    def __len__(self) -> int:
        return len(self.sheets)

    def __iter__(self) -> Iterator["Sheet"]:
        return iter(self.sheets)

    @property
    def names(self) -> list:
        """The defined names as (name, formula, sheet) tuples: sheet 0 for a
        name of the whole workbook, else the sheet (from 1) it belongs to."""
        h = self._handle()
        n = ctypes.c_int()
        _check(_lib.rowvault_name_count(h, ctypes.byref(n)))
        result = []
        for i in range(1, n.value + 1):
            name, formula, sheet = ctypes.c_char_p(), ctypes.c_char_p(), ctypes.c_int()
            _check(_lib.rowvault_get_name(h, i, ctypes.byref(name), ctypes.byref(formula), ctypes.byref(sheet)))
            result.append((name.value.decode("utf-8"), formula.value.decode("utf-8"), sheet.value))
        return result

    def add_name(self, name: str, formula: str, sheet: int = 0) -> None:
        """Defines name as formula, for the whole workbook (sheet 0) or one sheet."""
        _check(_lib.rowvault_add_name(self._handle(), _utf8(name), _utf8(formula), int(sheet)))

    def insert_sheets(self, before: int, count: int = 1) -> None:
        """count new empty worksheets before sheet before (from 1; one past the
        last sheet appends them)."""
        _check(_lib.rowvault_insert_sheets(self._handle(), int(before), int(count)))

    def copy_sheet(self, sheet: Union[int, "Sheet"], before: int) -> None:
        """A copy of sheet (a number from 1 or a Sheet) before sheet before."""
        index = sheet.index if isinstance(sheet, Sheet) else int(sheet)
        _check(_lib.rowvault_copy_sheet(self._handle(), index, int(before)))

    def delete_sheets(self, sheet: Union[int, "Sheet"], count: int = 1) -> None:
        """count sheets deleted from sheet on (a number from 1 or a Sheet)."""
        index = sheet.index if isinstance(sheet, Sheet) else int(sheet)
        _check(_lib.rowvault_delete_sheets(self._handle(), index, int(count)))

    def save(self, path: "PathLike", encrypt: bool = False, decrypt: bool = False,
             password: "Optional[str]" = None) -> None:
        """Writes the book to path (replaced only by a complete file). A book
        opened encrypted is saved encrypted again, with the same scheme and
        password; encrypt=True saves it with RC4 CryptoAPI and password (None:
        the one it was opened with), decrypt=True saves it plain. Later saves
        keep what these chose."""
        if encrypt and decrypt:
            raise InvalidArgument("encrypt and decrypt exclude each other")
        if encrypt:
            _check(_lib.rowvault_save_encrypt(self._handle(), _path(path),
                                              None if password is None else _utf8(password)))
        elif decrypt:
            _check(_lib.rowvault_save_decrypt(self._handle(), _path(path)))
        else:
            _check(_lib.rowvault_save(self._handle(), _path(path)))

    def recalc(self) -> None:
        """Computes the formulas (after changes only those that depend on
        them) and keeps the results, which save then writes."""
        _check(_lib.rowvault_recalc(self._handle()))

    def close(self) -> None:
        """Frees the workbook; later calls on it raise Error."""
        if self._h is not None:
            _lib.rowvault_close(self._h)
            self._h = None

    def __enter__(self) -> "Book":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    def __del__(self):
        try:
            self.close()
        except Exception:
            pass


def _book(make):
    _load()
    h = ctypes.c_void_p()
    _check(make(ctypes.byref(h)))
    return Book(h.value)


def open(path: "PathLike", password: "Optional[str]" = None, repair: bool = False) -> Book:
    """Opens the .xls workbook at path; use it as a context manager (with
    rowvault.open(path) as book: ...) or close() it. A missing file raises
    NotFoundError (a FileNotFoundError). An encrypted workbook opens with
    password (without one, Excel's default password is tried); a wrong
    password raises Error("The password is wrong"). With repair=True a
    damaged workbook opens with what can be read of it; Book.repair_report
    says what was dropped."""
    if not os.path.exists(os.fspath(path)):
        raise NotFoundError(2, "No such file or directory", os.fspath(path))
    p = _path(path)
    flags = _OPEN_REPAIR if repair else 0
    if password is not None:
        pw = _utf8(password)
        return _book(lambda out: _lib.rowvault_open_password_flags(p, pw, flags, out))
    if repair:
        return _book(lambda out: _lib.rowvault_open_flags(p, flags, out))
    return _book(lambda out: _lib.rowvault_open(p, out))


def new(sheets: int = 1) -> Book:
    """A new workbook of that many empty worksheets ("Sheet1", ...); a context
    manager as open() gives."""
    return _book(lambda out: _lib.rowvault_create(int(sheets), out))


# --- Values between Python and the cells --------------------------------------

CellKey = Union[str, Tuple[int, int]]
ColumnKey = Union[str, int]
PathLike = Union[str, "os.PathLike[str]"]

_EPOCH = _dt.datetime(1899, 12, 30)


def _units(text):
    return len(text.encode("utf-16-le", "surrogatepass")) // 2


def _a1(row, col):
    letters = ""
    while col > 0:
        col, rest = divmod(col - 1, 26)
        letters = chr(ord("A") + rest) + letters
    return "%s%d" % (letters, row)


def _plain_value(value):
    """numpy and pandas scalars as the Python values they hold."""
    module = type(value).__module__
    if module.startswith("numpy"):
        if type(value).__name__.startswith("datetime64"):
            import numpy
            if numpy.isnat(value):
                return float("nan")
            return _dt.datetime(1970, 1, 1) + _dt.timedelta(microseconds=int(value.astype("datetime64[us]").astype("int64")))
        return value.item()
    if module.startswith("pandas"):
        if type(value).__name__ == "Timestamp":
            return value.to_pydatetime()
        if type(value).__name__ in ("NaTType", "NAType"):
            return float("nan")
    return value


def _default_date_format(value):
    if isinstance(value, _dt.datetime):
        return "yyyy-mm-dd hh:mm:ss"
    if isinstance(value, _dt.date):
        return "yyyy-mm-dd"
    return "hh:mm:ss"


def _serial(value):
    """Days since 1899-12-30 (the 1900 date system as Excel counts it from
    March 1900 on); a time alone is a fraction of a day."""
    if isinstance(value, _dt.time):
        return (value.hour * 3600 + value.minute * 60 + value.second + value.microsecond / 1e6) / 86400.0
    if not isinstance(value, _dt.datetime):
        value = _dt.datetime(value.year, value.month, value.day)
    if value.tzinfo is not None:
        value = value.replace(tzinfo=None)
    delta = value - _EPOCH
    return delta.days + (delta.seconds + delta.microseconds / 1e6) / 86400.0


def _from_serial(number):
    # Whole milliseconds: a double of days carries about that much.
    return _EPOCH + _dt.timedelta(milliseconds=round(number * 86400000.0))


_FORMAT_LITERALS = re.compile(r'"[^"]*"|\\.|_.|\*.|\[(?![hms]+\])[^\]]*\]', re.I)


def _is_date_format(text):
    """Whether a number format shows a date or a time: a d, m, y, h or s
    outside quoted text, escapes and [colour]/[$-409] brackets."""
    if not text or text.lower() == "general":
        return False
    bare = _FORMAT_LITERALS.sub("", text.split(";")[0])
    return re.search(r"[dmyhs]", bare, re.I) is not None
