#!/usr/bin/python3
"""Rowvault from Python: a workbook written with values of every kind, read
back row by row. Usage: totals.py [OUT.xls]"""
import datetime
import sys

import rowvault

path = sys.argv[1] if len(sys.argv) > 1 else "totals.xls"
with rowvault.new() as book:
    sheet = book[0]
    sheet.name = "Fruit"
    sheet.write_rows([["Fruit", "Count", "Picked", "Fresh"],
                      ["apples", 12, datetime.date(2024, 9, 1), True],
                      ["pears", 7.5, datetime.date(2024, 9, 14), False]])
    sheet.set_formula("B4", "=SUM(B2:B3)")
    sheet.freeze("A2")
    book.save(path)

with rowvault.open(path) as book:
    for row in book["Fruit"].rows(min_row=2, max_row=3):
        print(*row, sep="\t")
