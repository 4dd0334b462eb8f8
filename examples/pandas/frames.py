#!/usr/bin/python3
"""pandas and Rowvault: two DataFrames written to one .xls workbook with
engine="rowvault", then read back with rowvault.pandas.read_xls.
Usage: frames.py [OUT.xls]"""
import sys

import pandas as pd

import rowvault.pandas

path = sys.argv[1] if len(sys.argv) > 1 else "frames.xls"
sales = pd.DataFrame({"region": ["north", "south"], "units": [120, 85],
                      "since": pd.to_datetime(["2023-01-01", "2024-06-30"])})
prices = pd.DataFrame({"item": ["a", "b", "c"], "price": [1.25, 2.5, float("nan")]})

with pd.ExcelWriter(path, engine="rowvault") as writer:
    sales.to_excel(writer, sheet_name="Sales", index=False, freeze_panes=(1, 0))
    prices.to_excel(writer, sheet_name="Prices", index=False)

for name, frame in rowvault.pandas.read_xls(path, sheet_name=None).items():
    print(name)
    print(frame.to_string(index=False))
