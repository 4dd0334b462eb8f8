#!/usr/bin/python3
"""Reads what clipboard_host.exe pasted under wine (arguments: the text the
paste printed, PASTED.xls from the "Biff8" form, TEXT.xls from the text form).

The copied range B2:C3 lands at D5:E6: from the document with its values and
formats (E5 the number 42.5 in a bold "0.00" format, E6 a boolean), from the
text as the cells' shown texts recognised again (42.50 a number, TRUE a boolean).
"""
import sys

import xlrd

TEXT = 'Name\t42.50\r\n\u00c5sa \u0416\tTRUE\r\n'


def cells(path):
    book = xlrd.open_workbook(path, formatting_info=True)
    sheet = book.sheet_by_index(0)
    found = {}
    for r in range(sheet.nrows):
        for c in range(sheet.ncols):
            cell = sheet.cell(r, c)
            if cell.ctype not in (xlrd.XL_CELL_EMPTY, xlrd.XL_CELL_BLANK):
                found[(r, c)] = (cell.ctype, cell.value)
    return book, sheet, found


def main():
    printed, pasted, text = sys.argv[1:4]
    problems = []
    with open(printed, encoding='utf-8', newline='') as f:
        if f.read() != TEXT:
            problems.append('the clipboard text is not the range as tab-separated text')
    expected = {
        (4, 3): (xlrd.XL_CELL_TEXT, 'Name'),
        (4, 4): (xlrd.XL_CELL_NUMBER, 42.5),
        (5, 3): (xlrd.XL_CELL_TEXT, '\u00c5sa \u0416'),
        (5, 4): (xlrd.XL_CELL_BOOLEAN, 1),
    }
    for path in (pasted, text):
        book, sheet, found = cells(path)
        if found != expected:
            problems.append('%s holds %r' % (path, found))
        xf = book.xf_list[sheet.cell_xf_index(4, 4)]
        shown = (book.format_map[xf.format_key].format_str, book.font_list[xf.font_index].weight)
        if path == pasted and shown != ('0.00', 700):
            problems.append('the pasted number has format and weight %r' % (shown,))
    for p in problems:
        print('FAIL', p)
    if problems:
        sys.exit(1)
    print('Clipboard between two Windows processes: the document and the text pasted as copied')


main()
