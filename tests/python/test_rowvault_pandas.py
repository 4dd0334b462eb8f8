#!/usr/bin/python3
"""rowvault.pandas on Debian's pandas: DataFrames written with
engine="rowvault" read back equal through rowvault.pandas.read_xls, through
xlrd (values, date cells, merged header cells, sheet names) and through
LibreOffice (dates shown as dates); the Python API's conventions (book[0],
rows(), numpy scalars, NaN, the text limit, errors as ValueError and
FileNotFoundError) on the way."""
import argparse
import datetime as dt
import os
import subprocess
import sys
import tempfile
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[2] / 'python'

problems = []


def expect(what, got, want):
    if got != want:
        problems.append('%s: %r, expected %r' % (what, got, want))


def expect_raises(what, kinds, call):
    try:
        call()
    except kinds as e:
        return str(e)
    except Exception as e:  # noqa: BLE001 - reported
        problems.append('%s: %s %s, expected %s' % (what, type(e).__name__, e, kinds))
    else:
        problems.append('%s: no exception' % what)
    return ''


def frames():
    import numpy as np
    import pandas as pd
    data = pd.DataFrame({
        'int': [1, -2, 30000],
        'float': [1.5, np.nan, -2.25e-7],
        'text': ['a', 'b|~"c', 'Gr\u00f6\u00dfe \u4e2d'],
        'bool': [True, False, True],
        'date': pd.to_datetime(['2024-01-31', '1999-12-31', '2000-02-29']),
        'datetime': pd.to_datetime(['2024-01-31 12:30:00', '2000-01-01 00:00:01', '1990-06-15 23:59:59']),
    })
    multi = pd.DataFrame([[1, 2, 3], [4, 5, 6]],
                         columns=pd.MultiIndex.from_tuples([('A', 'x'), ('A', 'y'), ('B', 'z')]))
    return data, multi


def check_pandas(work):
    import pandas as pd
    import xlrd
    import rowvault
    import rowvault.pandas as rp
    data, multi = frames()

    # One sheet through DataFrame.to_excel, index left out.
    one = work / 'one.xls'
    data.to_excel(one, engine='rowvault', index=False)
    back = rp.read_xls(one)
    try:
        pd.testing.assert_frame_equal(back, data)
    except AssertionError as e:
        problems.append('read_xls of to_excel: %s' % e)

    # Several sheets through ExcelWriter with pandas' options.
    many = work / 'many.xls'
    with pd.ExcelWriter(many, engine='rowvault', date_format='DD.MM.YYYY') as writer:
        data.to_excel(writer, sheet_name='Data', index=False, freeze_panes=(1, 0), na_rep='')
        multi.to_excel(writer, sheet_name='Multi', startrow=1, startcol=1)
        data[['int', 'text']].to_excel(writer, sheet_name='Indexed')
    frames_back = rp.read_xls(many, sheet_name=None)
    expect('sheets', list(frames_back), ['Data', 'Multi', 'Indexed'])
    try:
        pd.testing.assert_frame_equal(frames_back['Data'], data)
    except AssertionError as e:
        problems.append('read_xls of ExcelWriter sheet Data: %s' % e)
    expect('usecols and nrows', rp.read_xls(many, sheet_name='Data', usecols='A,C', nrows=2).to_dict('list'),
           {'int': [1, -2], 'text': ['a', 'b|~"c']})
    first = rp.read_xls(many, sheet_name=2, header=None).iloc[0].tolist()
    expect('header=None', [None if v != v else v for v in first], [None, 'int', 'text'])
    expect('dtype', str(rp.read_xls(one, usecols=['int'], dtype={'int': 'float64'})['int'].dtype), 'float64')

    # xlrd, an independent reader: values, date cells, merged header, frozen row.
    book = xlrd.open_workbook(str(many), formatting_info=True)
    expect('xlrd sheet names', book.sheet_names(), ['Data', 'Multi', 'Indexed'])
    sheet = book.sheet_by_name('Data')
    expect('xlrd header', sheet.row_values(0), list(data.columns))
    for r in range(len(data)):
        for c, name in enumerate(data.columns):
            cell, want = sheet.cell(r + 1, c), data[name][r]
            if name in ('date', 'datetime'):
                expect('xlrd %s%d is a date' % (name, r), cell.ctype, xlrd.XL_CELL_DATE)
                got = xlrd.xldate.xldate_as_datetime(cell.value, book.datemode)
                expect('xlrd %s%d' % (name, r), got, want.to_pydatetime())
            elif name == 'bool':
                expect('xlrd bool%d' % r, (cell.ctype, bool(cell.value)), (xlrd.XL_CELL_BOOLEAN, bool(want)))
            elif name == 'float' and want != want:
                expect('xlrd NaN is empty', cell.ctype in (xlrd.XL_CELL_EMPTY, xlrd.XL_CELL_BLANK), True)
            else:
                expect('xlrd %s%d' % (name, r), cell.value, want)
    expect('frozen row', (sheet.panes_are_frozen, sheet.horz_split_pos), (1, 1))
    expect('MultiIndex header merged', book.sheet_by_name('Multi').merged_cells, [(1, 2, 2, 4)])
    # date_format and datetime_format reach the cells' number formats.
    days = work / 'days.xls'
    frame = pd.DataFrame({'day': [dt.date(2024, 5, 17)], 'at': [dt.datetime(2024, 5, 17, 8, 5)]})
    with pd.ExcelWriter(days, engine='rowvault', date_format='DD.MM.YYYY', datetime_format='YYYY-MM-DD HH:MM') as w:
        frame.to_excel(w, index=False)
    with rowvault.open(days) as b:
        expect('date_format', (b[0].number_format('A2'), b[0].value('A2')), ('dd.mm.yyyy', dt.datetime(2024, 5, 17)))
        expect('datetime_format', b[0].number_format('B2'), 'yyyy-mm-dd hh:mm')
    expect('MultiIndex header text', book.sheet_by_name('Multi').row_values(1)[2:5], ['A', '', 'B'])

    # LibreOffice shows the dates as dates (date_format of the writer).
    profile = tempfile.mkdtemp(prefix='lo-profile-')
    out = work / 'lo'
    subprocess.run(['soffice', '-env:UserInstallation=file://' + profile, '--headless', '--norestore',
                    '--infilter=MS Excel 97', '--convert-to', 'csv:Text - txt - csv (StarCalc):44,34,76,1,,1033',
                    '--outdir', str(out), str(one)], capture_output=True, timeout=300)
    csv_path = out / 'one.csv'
    if not csv_path.exists():
        problems.append('LibreOffice converted nothing')
    else:
        rows = csv_path.read_text(encoding='utf-8').splitlines()
        # pandas gives datetime64 columns its datetime_format.
        expect('LibreOffice date and datetime', rows[1].split(',')[4:6], ['2024-01-31 00:00:00', '2024-01-31 12:30:00'])


def check_api(work):
    import numpy as np
    import rowvault
    with rowvault.new(2) as book:
        expect('book[1]', book[1].name, 'Sheet2')
        expect('book["Sheet1"]', book['Sheet1'].index, 1)
        expect('iter and len', ([s.name for s in book], len(book)), (['Sheet1', 'Sheet2'], 2))
        sheet = book[0]
        sheet['A1'] = np.int64(7)
        sheet['B1'] = np.float64(0.5)
        sheet['C1'] = np.bool_(True)
        sheet[(2, 1)] = dt.datetime(2024, 2, 29, 6, 0)
        sheet['B2'] = dt.date(2024, 3, 1)
        expect('rows', list(sheet.rows()), [(7.0, 0.5, True), (dt.datetime(2024, 2, 29, 6), dt.datetime(2024, 3, 1), None)])
        expect('rows min/max', list(sheet.rows(min_row=2, min_col='B', max_col=2)), [(dt.datetime(2024, 3, 1),)])
        expect('dimensions', sheet.dimensions, 'A1:C2')
        expect('number format of a date', sheet.number_format('B2'), 'yyyy-mm-dd')
        message = expect_raises('NaN', (ValueError, rowvault.Error), lambda: sheet.__setitem__('D1', float('nan')))
        expect('NaN message names the cell', 'D1 of sheet 1' in message, True)
        expect_raises('infinity', rowvault.InvalidArgument, lambda: sheet.set('D1', np.float64('inf')))
        sheet.set('D1', float('nan'), nan_as_empty=True)
        expect('nan_as_empty', sheet['D1'], None)
        expect_raises('a text over 32,767 characters', ValueError, lambda: sheet.__setitem__('E1', 'x' * 32768))
        sheet['E1'] = 'x' * 32767
        expect('32,767 characters', len(sheet['E1']), 32767)
        expect_raises('bad reference', ValueError, lambda: sheet['1A'])
    expect_raises('missing file', FileNotFoundError, lambda: rowvault.open(work / 'missing.xls'))
    expect('Error subclasses', (issubclass(rowvault.NotFoundError, rowvault.Error),
                                issubclass(rowvault.InvalidArgument, rowvault.Error)), (True, True))
    import rowvault.pandas  # noqa: F401 - every public name documented
    for obj in (rowvault.Sheet, rowvault.Book, rowvault.open, rowvault.new, rowvault.pandas.read_xls,
                rowvault.pandas.RowvaultWriter):
        if not (obj.__doc__ or '').strip():
            problems.append('%s has no docstring' % obj.__name__)
    # Every public method and property: a docstring and type hints.
    for cls in (rowvault.Sheet, rowvault.Book):
        for name, member in vars(cls).items():
            function = member.fget if isinstance(member, property) else member
            if name.startswith('_') and name not in ('__getitem__', '__setitem__') or not callable(function):
                continue
            if not (function.__doc__ or '').strip():
                problems.append('%s.%s has no docstring' % (cls.__name__, name))
            if not function.__annotations__:
                problems.append('%s.%s has no type hints' % (cls.__name__, name))


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument('--lib', required=True)
    ap.add_argument('--work', required=True)
    args = ap.parse_args()
    work = Path(args.work)
    work.mkdir(parents=True, exist_ok=True)
    os.environ['ROWVAULT_LIBRARY'] = args.lib
    sys.path.insert(0, str(SOURCE))
    check_api(work)
    check_pandas(work)
    for p in problems:
        print('FAIL ' + p)
    print('FAIL' if problems else 'OK: pandas round trips through read_xls, xlrd and LibreOffice; API conventions')
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
