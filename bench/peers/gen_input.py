#!/usr/bin/python3
"""gen_input.py ROWS COLS OUT: a deterministic table of text fields.

One line per row, fields separated by "|", no quotes. About a third of the
cells are distinct: cell k (row-major) holds text number (k * 7919) mod
ceil(ROWS * COLS / 3), so every text appears about three times, scattered over
the sheet. Texts are 6 to 20 characters, mostly ASCII, some Latin-1 and some
Cyrillic, as names and codes in a real export would be.
"""
import sys

WORDS = ['alpha', 'Bravo', 'charlie', 'Delta echo', 'foxtrot', 'Golf', 'hotel-india', 'Juliett',
         'kilo', 'Lima mike', 'Crème', 'Größe', 'Привет', 'naïve', 'OSCAR PAPA', 'quebec']


def main():
    rows, cols, out = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    distinct = max(1, -(-rows * cols // 3))
    texts = [None] * distinct
    with open(out, 'w', encoding='utf-8', newline='\n') as f:
        k = 0
        for _ in range(rows):
            fields = []
            for _ in range(cols):
                n = (k * 7919) % distinct
                t = texts[n]
                if t is None:
                    t = texts[n] = '%s %d' % (WORDS[n % len(WORDS)], n)
                fields.append(t)
                k += 1
            f.write('|'.join(fields))
            f.write('\n')


if __name__ == '__main__':
    main()
