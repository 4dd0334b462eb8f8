#!/usr/bin/python3
"""xlwt_write.py IN OUT: every line of IN (UTF-8, fields separated by "|") as
one row of text cells, written by python3-xlwt to OUT (.xls)."""
import sys

import xlwt


def main():
    book = xlwt.Workbook(encoding='utf-8')
    sheet = book.add_sheet('Sheet1')
    with open(sys.argv[1], encoding='utf-8', newline='\n') as f:
        for r, line in enumerate(f):
            row = sheet.row(r)
            for c, field in enumerate(line.rstrip('\n').split('|')):
                if field:
                    row.set_cell_text(c, field)
            # Rows that are done go to their compact form.
            if r % 1000 == 999:
                sheet.flush_row_data()
    book.save(sys.argv[2])


if __name__ == '__main__':
    main()
