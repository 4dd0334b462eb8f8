#!/usr/bin/python3
"""gen_csv.py ROWS COLS OUT: a deterministic comma-separated table as a sheet
exports it: per row, texts (some quoted, with commas, quotes or line breaks),
whole numbers, decimals, percentages, dates and booleans, column by column.
"""
import datetime
import sys

WORDS = ['alpha', 'Bravo', 'charlie', 'Delta echo', 'foxtrot', 'Golf', 'hotel-india', 'Juliett',
         'kilo', 'Lima mike', 'Crème', 'Größe', 'Привет', 'naïve', 'OSCAR PAPA', 'quebec']


def field(r, c):
    k = r * 16 + c
    kind = c % 8
    if kind in (0, 4):
        t = '%s %d' % (WORDS[k % len(WORDS)], (k * 7919) % 50000)
        if k % 23 == 0:
            return '"%s, ""%s"""' % (t, WORDS[(k + 3) % len(WORDS)])
        if k % 97 == 0:
            return '"%s\nsecond line"' % t
        return t
    if kind == 1:
        return str((k * 7919) % 1000000)
    if kind == 2:
        return '%d.%02d' % ((k * 31) % 100000, k % 100)
    if kind == 3:
        return (datetime.date(2000, 1, 1) + datetime.timedelta(days=k % 9000)).isoformat()
    if kind == 5:
        return '%d%%' % (k % 200)
    if kind == 6:
        return 'TRUE' if k % 3 else 'FALSE'
    return '-%d.5' % (k % 5000)


def main():
    rows, cols, out = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    with open(out, 'w', encoding='utf-8', newline='') as f:
        for r in range(rows):
            f.write(','.join(field(r, c) for c in range(cols)))
            f.write('\r\n')


if __name__ == '__main__':
    main()
