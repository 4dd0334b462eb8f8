"""Rowvault for pandas: an ExcelWriter engine for .xls and a reader.

    import pandas as pd
    import rowvault.pandas                    # registers engine="rowvault"

    df.to_excel("out.xls", engine="rowvault")
    with pd.ExcelWriter("out.xls", engine="rowvault") as writer:
        df.to_excel(writer, sheet_name="Data", freeze_panes=(1, 0))
        other.to_excel(writer, sheet_name="More", startrow=2)

    frames = rowvault.pandas.read_xls("out.xls", sheet_name=None)

The writer keeps to what pandas documents for engines: a subclass of
pandas.ExcelWriter with _engine, _supported_extensions, _write_cells, _save,
book and sheets, registered through pandas.io.excel._util.register_writer; the
workbook is written into the file handle pandas opened for the path
(self._handles.handle), so paths and binary buffers both work.
"""
import datetime as _dt
import os
import tempfile
from typing import Any, Callable, Dict, List, Optional, Sequence, Union

import pandas as _pd

import rowvault as _rv

__all__ = ["RowvaultWriter", "read_xls"]

# Excel's own case for the format codes; pandas' defaults are upper case.
_PANDAS_DATE = "YYYY-MM-DD"
_PANDAS_DATETIME = "YYYY-MM-DD HH:MM:SS"


class RowvaultWriter(_pd.ExcelWriter):
    """pandas' ExcelWriter for Excel 97-2003 workbooks (.xls) through
    librowvault.so. pandas' options work as with its other engines: index,
    header, startrow/startcol, merged cells of a MultiIndex header,
    date_format/datetime_format, na_rep, freeze_panes; several sheets per
    writer."""

    _engine = "rowvault"
    _supported_extensions = (".xls",)

    def __init__(self, path, engine: Optional[str] = None, date_format: Optional[str] = None,
                 datetime_format: Optional[str] = None, mode: str = "w", storage_options=None,
                 if_sheet_exists: Optional[str] = None, engine_kwargs: Optional[Dict[str, Any]] = None, **kwargs):
        if mode != "w":
            raise ValueError("the rowvault engine writes new files only (mode=\"w\")")
        super().__init__(path, mode=mode, storage_options=storage_options, if_sheet_exists=if_sheet_exists,
                         engine_kwargs=engine_kwargs, date_format=date_format, datetime_format=datetime_format)
        self._rowvault_book = None
        self._rowvault_sheets: Dict[str, _rv.Sheet] = {}
        self._date_fmt = _excel_format(date_format or _PANDAS_DATE)
        self._datetime_fmt = _excel_format(datetime_format or _PANDAS_DATETIME)

    @property
    def book(self) -> _rv.Book:
        """The rowvault.Book being written."""
        if self._rowvault_book is None:
            self._rowvault_book = _rv.new(1)
        return self._rowvault_book

    @book.setter
    def book(self, other: _rv.Book) -> None:
        self._rowvault_book = other

    @property
    def sheets(self) -> Dict[str, _rv.Sheet]:
        """The sheets written so far, by name."""
        return dict(self._rowvault_sheets)

    def _sheet(self, name: str) -> _rv.Sheet:
        sheet = self._rowvault_sheets.get(name)
        if sheet is not None:
            return sheet
        book = self.book
        if self._rowvault_sheets:
            book.insert_sheets(len(book) + 1)
        sheet = book[len(book) - 1]
        sheet.name = name
        self._rowvault_sheets[name] = sheet
        return sheet

    def _write_cells(self, cells, sheet_name: Optional[str] = None, startrow: int = 0, startcol: int = 0,
                     freeze_panes=None) -> None:
        sheet = self._sheet(sheet_name if sheet_name is not None else "Sheet1")
        for cell in cells:
            row, col = startrow + cell.row + 1, startcol + cell.col + 1
            value, fmt = self._cell_value(cell.val)
            if value is not None:
                sheet.set((row, col), value, number_format=fmt, nan_as_empty=True)
            if cell.mergestart is not None and cell.mergeend is not None:
                last = (startrow + cell.mergestart + 1, startcol + cell.mergeend + 1)
                if last != (row, col):
                    sheet.merge("%s:%s" % (_rv._a1(row, col), _rv._a1(*last)))
        if freeze_panes is not None:
            rows, cols = freeze_panes
            sheet.freeze((int(rows) + 1, int(cols) + 1))

    def _cell_value(self, value):
        """(value, number format or None) for one cell; None writes nothing."""
        value = _rv._plain_value(value)
        if isinstance(value, str) and value == "":
            return None, None
        if isinstance(value, _dt.datetime):
            return value, self._datetime_fmt
        if isinstance(value, _dt.date):
            return value, self._date_fmt
        if isinstance(value, _dt.timedelta):
            return value.total_seconds() / 86400.0, "[h]:mm:ss"
        return value, None

    def _save(self) -> None:
        handle = self._handles.handle
        fd, temp = tempfile.mkstemp(suffix=".xls")
        os.close(fd)
        try:
            self.book.save(temp)
            with open(temp, "rb") as f:
                handle.write(f.read())
        finally:
            os.remove(temp)
        self.book.close()


def _excel_format(text: str) -> str:
    """pandas' date formats ("YYYY-MM-DD HH:MM:SS") in the lower case Excel
    writes; AM/PM stays as it is."""
    out, i = [], 0
    while i < len(text):
        if text.startswith(("AM/PM", "A/P"), i):
            n = 5 if text.startswith("AM/PM", i) else 3
            out.append(text[i:i + n])
            i += n
        else:
            out.append(text[i].lower() if text[i] in "YMDHS" else text[i])
            i += 1
    return "".join(out)


def _register() -> None:
    try:
        from pandas.io.excel._util import register_writer
    except ImportError:  # pragma: no cover - a pandas that moved it
        return
    register_writer(RowvaultWriter)


_register()


# --- Reading --------------------------------------------------------------------------

SheetKey = Union[int, str]


def read_xls(path, sheet_name: Union[SheetKey, Sequence[SheetKey], None] = 0, header: Optional[int] = 0,
             usecols: Union[str, Sequence[Union[int, str]], Callable[[Any], bool], None] = None,
             nrows: Optional[int] = None, dtype: Any = None, index_col: Optional[int] = None,
             skiprows: Optional[int] = None, names: Optional[Sequence[Any]] = None):
    """Reads sheets of an .xls workbook into DataFrames, as pandas.read_excel
    reads them: sheet_name is a position from 0, a name, a list of these (a
    dict of DataFrames) or None (every sheet, a dict by name); header the row
    (from 0, after skiprows) that names the columns, or None; usecols column
    letters ("A:C,E"), positions, names or a callable on the name; nrows the
    number of data rows; dtype as DataFrame.astype takes it; index_col the
    position of the column to use as the index. Numbers come back as int64
    where a column holds only whole numbers, texts as str, booleans as bool,
    dates and times (cells with a date format) as datetime64."""
    with _rv.open(path) as book:
        if sheet_name is None:
            keys: List[SheetKey] = list(book.sheet_names)
        elif isinstance(sheet_name, (list, tuple)):
            keys = list(sheet_name)
        else:
            keys = [sheet_name]
        frames = {}
        for key in keys:
            sheet = book[key]
            frames[key] = _frame(sheet, header, usecols, nrows, dtype, index_col, skiprows, names)
    if sheet_name is None or isinstance(sheet_name, (list, tuple)):
        return frames
    return frames[keys[0]]


def _frame(sheet, header, usecols, nrows, dtype, index_col, skiprows, names):
    rows = [list(r) for r in sheet.rows()]
    if skiprows:
        rows = rows[int(skiprows):]
    width = max((len(r) for r in rows), default=0)
    if header is not None and rows:
        head = rows[header]
        body = rows[header + 1:]
        columns = [_header_name(v, i) for i, v in enumerate(head)]
    else:
        body = rows
        columns = list(range(width))
    if names is not None:
        columns = list(names) + columns[len(names):]
    if nrows is not None:
        body = body[:int(nrows)]
    keep = _columns_used(usecols, columns)
    data = {}
    for i in keep:
        data[columns[i]] = _typed([r[i] if i < len(r) else None for r in body])
    frame = _pd.DataFrame(data, columns=[columns[i] for i in keep])
    if index_col is not None:
        frame = frame.set_index(frame.columns[int(index_col)])
    if dtype is not None:
        frame = frame.astype(dtype)
    return frame


def _header_name(value, position):
    if value is None:
        return "Unnamed: %d" % position
    if isinstance(value, float) and value.is_integer():
        return int(value)
    return value


def _columns_used(usecols, columns):
    everything = list(range(len(columns)))
    if usecols is None:
        return everything
    if callable(usecols):
        return [i for i in everything if usecols(columns[i])]
    if isinstance(usecols, str):
        picked = []
        for part in usecols.replace(" ", "").split(","):
            first, _, last = part.partition(":")
            a = _rv._column(first) - 1
            b = _rv._column(last) - 1 if last else a
            picked += [i for i in range(a, b + 1) if i < len(columns)]
        return picked
    picked = []
    for item in usecols:
        if isinstance(item, int):
            picked.append(item)
        elif item in columns:
            picked.append(columns.index(item))
        else:
            raise _rv.InvalidArgument("usecols names a column the sheet does not have: %r" % (item,))
    return sorted(picked)


def _typed(values):
    """A column's values as pandas types them: whole floats as int64 when the
    column holds nothing else, dates as datetime64, empty cells as NaN/NaT."""
    present = [v for v in values if v is not None]
    if present and all(isinstance(v, float) for v in present):
        if len(present) == len(values) and all(v.is_integer() for v in present):
            return _pd.array([int(v) for v in present], dtype="int64")
        return _pd.array([float("nan") if v is None else v for v in values], dtype="float64")
    if present and all(isinstance(v, bool) for v in present) and len(present) == len(values):
        return _pd.array(values, dtype="bool")
    if present and all(isinstance(v, _dt.datetime) for v in present):
        return _pd.to_datetime(_pd.Series(values, dtype="object"))
    return _pd.array([float("nan") if v is None else v for v in values], dtype="object")
