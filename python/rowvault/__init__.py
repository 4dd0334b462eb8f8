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
path), beside this file, then on the loader's path. Failures raise
rowvault.Error with the engine's message.
"""
import ctypes
import os
import re
import sys
from pathlib import Path

__all__ = ["Error", "CellError", "Book", "Sheet", "export", "open", "new", "library_path"]
__version__ = "0.1"

_OK = 0
_EMPTY, _NUMBER, _TEXT, _BOOLEAN, _ERROR = range(5)


class Error(Exception):
    """A failure of the engine; str(error) is its message."""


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
    beside = [str(here / n) for n in ("librowvault.so", "librowvault.so.0") if (here / n).exists()]
    return beside + ["librowvault.so.0", "librowvault.so"]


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


def library_path():
    """The library in use (loading it if needed)."""
    _load()
    return _lib_path


def _declare(lib):
    P, I, D, S = ctypes.c_void_p, ctypes.c_int, ctypes.c_double, ctypes.c_char_p
    protos = {
        "rowvault_last_error": (S, []),
        "rowvault_version": (S, []),
        "rowvault_open": (I, [S, ctypes.POINTER(P)]),
        "rowvault_create": (I, [I, ctypes.POINTER(P)]),
        "rowvault_close": (None, [P]),
        "rowvault_save": (I, [P, S]),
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


def export(rows, path):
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
            raise ValueError("not a column: %r" % col)
        return _letters(col)
    return int(col)


def _position(key):
    """(row, column) from 1, from "B3" or (3, 2)."""
    if isinstance(key, str):
        m = _A1.match(key)
        if not m:
            raise ValueError("not a cell reference: %r" % key)
        return int(m.group(2)), _letters(m.group(1))
    row, col = key
    return int(row), int(col)


def _range(text):
    """(row1, col1, row2, col2) from 1, from "A1:B2" or "A1"."""
    if not isinstance(text, str) or text.count(':') > 1:
        raise ValueError("not a cell range: %r" % (text,))
    first, _, last = text.partition(':')
    r1, c1 = _position(first)
    r2, c2 = _position(last) if last else (r1, c1)
    return r1, c1, r2, c2


VISIBLE, HIDDEN, VERY_HIDDEN = 0, 1, 2


class Sheet:
    """One sheet of a book; cells by "A1" or (row, column), both from 1."""

    def __init__(self, book, index):
        self.book = book
        self.index = index  # from 1

    @property
    def name(self):
        s = ctypes.c_char_p()
        _check(_lib.rowvault_sheet_name(self.book._handle(), self.index, ctypes.byref(s)))
        return s.value.decode("utf-8")

    @property
    def extent(self):
        """(last row, last column) that hold a cell; (0, 0) when empty."""
        r, c = ctypes.c_int(), ctypes.c_int()
        _check(_lib.rowvault_sheet_extent(self.book._handle(), self.index, ctypes.byref(r), ctypes.byref(c)))
        return r.value, c.value

    def _cell(self, key):
        row, col = _position(key)
        c = _Cell()
        _check(_lib.rowvault_get_cell(self.book._handle(), self.index, row, col, ctypes.byref(c)))
        return c

    def __getitem__(self, key):
        """None, a float, a str, a bool or a CellError; a formula gives its cached result."""
        c = self._cell(key)
        if c.kind == _NUMBER:
            return c.number
        if c.kind == _TEXT:
            return c.text.decode("utf-8", "surrogatepass")
        if c.kind == _BOOLEAN:
            return c.number != 0
        if c.kind == _ERROR:
            return CellError(c.text.decode("utf-8"))
        return None

    def __setitem__(self, key, value):
        """None empties the cell (its format stays); bool, int, float, str
        (stored as text, nothing recognised) and CellError write a value."""
        row, col = _position(key)
        h = self.book._handle()
        if value is None:
            rc = _lib.rowvault_set_empty(h, self.index, row, col)
        elif isinstance(value, CellError):
            rc = _lib.rowvault_set_error(h, self.index, row, col, _utf8(str(value)))
        elif isinstance(value, bool):
            rc = _lib.rowvault_set_boolean(h, self.index, row, col, 1 if value else 0)
        elif isinstance(value, (int, float)):
            rc = _lib.rowvault_set_number(h, self.index, row, col, float(value))
        elif isinstance(value, str):
            rc = _lib.rowvault_set_text(h, self.index, row, col, _utf8(value))
        else:
            raise TypeError("a cell takes None, bool, int, float, str or CellError, not %s" % type(value).__name__)
        _check(rc)

    def is_formula(self, key):
        return self._cell(key).is_formula != 0

    def formula(self, key):
        """The cell's formula ("=SUM(A1:A3)"), or None when it holds none."""
        row, col = _position(key)
        s = ctypes.c_char_p()
        _check(_lib.rowvault_get_formula(self.book._handle(), self.index, row, col, ctypes.byref(s)))
        text = s.value.decode("utf-8")
        return text or None

    def set_formula(self, key, formula):
        row, col = _position(key)
        _check(_lib.rowvault_set_formula(self.book._handle(), self.index, row, col, _utf8(formula)))

    # Reshaping: formulas, names, merged cells, links and drawings follow.
    # Rows count from 1; columns are letters ("C") or numbers from 1.

    def insert_rows(self, row, count=1):
        _check(_lib.rowvault_insert_rows(self.book._handle(), self.index, int(row), int(count)))

    def delete_rows(self, row, count=1):
        _check(_lib.rowvault_delete_rows(self.book._handle(), self.index, int(row), int(count)))

    def copy_rows(self, first, last, dest, count=1):
        """Rows first to last copied count times into new rows before dest."""
        _check(_lib.rowvault_copy_rows(self.book._handle(), self.index, int(first), int(last), int(dest), int(count)))

    def insert_cols(self, col, count=1):
        _check(_lib.rowvault_insert_cols(self.book._handle(), self.index, _column(col), int(count)))

    def delete_cols(self, col, count=1):
        _check(_lib.rowvault_delete_cols(self.book._handle(), self.index, _column(col), int(count)))

    def copy_cols(self, first, last, dest, count=1):
        _check(_lib.rowvault_copy_cols(self.book._handle(), self.index, _column(first), _column(last),
                                       _column(dest), int(count)))

    # Settings.

    @name.setter
    def name(self, value):
        _check(_lib.rowvault_rename_sheet(self.book._handle(), self.index, _utf8(value)))

    def hide(self, very=False):
        """Hides the sheet (very: so that a user cannot show it again); the
        sheet shown on opening moves on to the next visible one."""
        _check(_lib.rowvault_set_sheet_visibility(self.book._handle(), self.index, VERY_HIDDEN if very else HIDDEN))

    def show(self):
        _check(_lib.rowvault_set_sheet_visibility(self.book._handle(), self.index, VISIBLE))

    def merge(self, cells):
        """Merges "A1:B2" into one cell."""
        _check(_lib.rowvault_merge_cells(self.book._handle(), self.index, *_range(cells)))

    def unmerge(self, cells):
        _check(_lib.rowvault_unmerge_cells(self.book._handle(), self.index, *_range(cells)))

    def add_row_break(self, row):
        """A page break below row."""
        _check(_lib.rowvault_add_row_break(self.book._handle(), self.index, int(row)))

    def remove_row_break(self, row):
        _check(_lib.rowvault_remove_row_break(self.book._handle(), self.index, int(row)))

    def add_col_break(self, col):
        """A page break right of col."""
        _check(_lib.rowvault_add_col_break(self.book._handle(), self.index, _column(col)))

    def remove_col_break(self, col):
        _check(_lib.rowvault_remove_col_break(self.book._handle(), self.index, _column(col)))

    def set_width(self, col, characters):
        _check(_lib.rowvault_set_col_width(self.book._handle(), self.index, _column(col), float(characters)))

    def set_height(self, row, points):
        _check(_lib.rowvault_set_row_height(self.book._handle(), self.index, int(row), float(points)))

    def freeze(self, cell):
        """Freezes the rows above and the columns left of cell; "A1" unfreezes."""
        _check(_lib.rowvault_freeze_panes(self.book._handle(), self.index, *_position(cell)))

    def set_zoom(self, percent):
        _check(_lib.rowvault_set_zoom(self.book._handle(), self.index, int(percent)))

    def autofilter(self, header):
        """An autofilter with its header row "A1:D1"."""
        r1, c1, r2, c2 = _range(header)
        if r1 != r2:
            raise ValueError("an autofilter header is one row: %r" % header)
        _check(_lib.rowvault_set_autofilter(self.book._handle(), self.index, r1, c1, c2))

    def outline_rows(self, first, last, level):
        _check(_lib.rowvault_set_row_outline(self.book._handle(), self.index, int(first), int(last), int(level)))

    def outline_cols(self, first, last, level):
        _check(_lib.rowvault_set_col_outline(self.book._handle(), self.index, _column(first), _column(last),
                                             int(level)))

    # Drawings and links.

    def add_picture(self, cell, path, to=None):
        """The picture in the image file at path (PNG, JPEG, BMP, WMF, EMF) at
        cell: covering cell to ("B10"), or at its own size."""
        r1, c1 = _position(cell)
        r2, c2 = _position(to) if to is not None else (0, 0)
        _check(_lib.rowvault_add_picture(self.book._handle(), self.index, r1, c1, r2, c2, _path(path)))

    @property
    def picture_count(self):
        n = ctypes.c_int()
        _check(_lib.rowvault_picture_count(self.book._handle(), self.index, ctypes.byref(n)))
        return n.value

    def delete_picture(self, index):
        """Picture index (from 1, as `rowvault pictures` numbers them)."""
        _check(_lib.rowvault_delete_picture(self.book._handle(), self.index, int(index)))

    def add_link(self, cells, target, description=None):
        """A link on "A1" or "A1:B2" to "#Sheet2!A1", a URL, a UNC path or a file."""
        _check(_lib.rowvault_add_link(self.book._handle(), self.index, *_range(cells), _utf8(target),
                                      None if description is None else _utf8(description)))

    @property
    def link_count(self):
        n = ctypes.c_int()
        _check(_lib.rowvault_link_count(self.book._handle(), self.index, ctypes.byref(n)))
        return n.value

    def delete_link(self, index):
        """Link index, from 1: a new link comes last; a saved book has them by row, then column."""
        _check(_lib.rowvault_delete_link(self.book._handle(), self.index, int(index)))

    def set_note(self, cell, text, author=None):
        """A note (comment) at cell, replacing one there."""
        _check(_lib.rowvault_set_note(self.book._handle(), self.index, *_position(cell), _utf8(text),
                                      None if author is None else _utf8(author)))

    def note(self, cell):
        """(text, author) of the note at cell, or None when it has none."""
        t, a = ctypes.c_char_p(), ctypes.c_char_p()
        _check(_lib.rowvault_get_note(self.book._handle(), self.index, *_position(cell), ctypes.byref(t),
                                      ctypes.byref(a)))
        text = t.value.decode("utf-8", "surrogatepass")
        return (text, a.value.decode("utf-8", "surrogatepass")) if text else None

    def delete_note(self, cell):
        _check(_lib.rowvault_delete_note(self.book._handle(), self.index, *_position(cell)))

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
    def sheets(self):
        n = ctypes.c_int()
        _check(_lib.rowvault_sheet_count(self._handle(), ctypes.byref(n)))
        return [Sheet(self, i) for i in range(1, n.value + 1)]

    def sheet(self, name):
        """The sheet of that name."""
        for s in self.sheets:
            if s.name == name:
                return s
        raise KeyError(name)

    @property
    def names(self):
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

    def add_name(self, name, formula, sheet=0):
        """Defines name as formula, for the whole workbook (sheet 0) or one sheet."""
        _check(_lib.rowvault_add_name(self._handle(), _utf8(name), _utf8(formula), int(sheet)))

    def insert_sheets(self, before, count=1):
        """count new empty worksheets before sheet before (from 1; one past the
        last sheet appends them)."""
        _check(_lib.rowvault_insert_sheets(self._handle(), int(before), int(count)))

    def copy_sheet(self, sheet, before):
        """A copy of sheet (a number from 1 or a Sheet) before sheet before."""
        index = sheet.index if isinstance(sheet, Sheet) else int(sheet)
        _check(_lib.rowvault_copy_sheet(self._handle(), index, int(before)))

    def delete_sheets(self, sheet, count=1):
        """count sheets deleted from sheet on (a number from 1 or a Sheet)."""
        index = sheet.index if isinstance(sheet, Sheet) else int(sheet)
        _check(_lib.rowvault_delete_sheets(self._handle(), index, int(count)))

    def save(self, path):
        """Writes the book to path (replaced only by a complete file)."""
        _check(_lib.rowvault_save(self._handle(), _path(path)))

    def close(self):
        if self._h is not None:
            _lib.rowvault_close(self._h)
            self._h = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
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


def open(path):
    """Opens the .xls workbook at path."""
    p = _path(path)
    return _book(lambda out: _lib.rowvault_open(p, out))


def new(sheets=1):
    """A new workbook of that many empty worksheets ("Sheet1", ...)."""
    return _book(lambda out: _lib.rowvault_create(int(sheets), out))
