#!/usr/bin/python3
"""Every non-empty cell of an .xls workbook, one tab-separated line each, read
with xlrd: the peer of `rowvault cells` in the read benchmarks."""
import sys

import xlrd


def main():
    book = xlrd.open_workbook(sys.argv[1], on_demand=True)
    out = sys.stdout
    for s in range(book.nsheets):
        sheet = book.sheet_by_index(s)
        for r in range(sheet.nrows):
            types, values = sheet.row_types(r), sheet.row_values(r)
            for c, t in enumerate(types):
                if t in (xlrd.XL_CELL_EMPTY, xlrd.XL_CELL_BLANK):
                    continue
                out.write("%d\t%s\t%s\n" % (s + 1, xlrd.cellname(r, c), values[c]))
        book.unload_sheet(s)


if __name__ == "__main__":
    main()
