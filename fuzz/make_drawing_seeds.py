"""Small workbooks with drawings for the workbook fuzz target, made with
`rowvault edit`: a picture of each kind, pictures that move and do not,
pictures on several sheets and shapes copied with rows. Usage:
make_drawing_seeds.py ROWVAULT OUTDIR"""
import struct
import subprocess
import sys
import tempfile
import zlib
from pathlib import Path


def png(w, h):
    raw = b''.join(b'\x00' + b'\x20\x80\xe0' * w for _ in range(h))

    def chunk(t, d):
        return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0)) +
            chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b''))


def jpeg(w, h):
    # The header fields the engine reads; the rest is stored as it is.
    return b'\xff\xd8\xff\xe0\x00\x04JF\xff\xc0\x00\x0b\x08' + struct.pack('>HH', h, w) + b'\x01\x01\x11\x00\xff\xd9'


def bmp(w, h):
    row = (3 * w + 3) // 4 * 4
    bits = b'\x40' * (row * h)
    info = struct.pack('<IiiHHIIiiII', 40, w, h, 1, 24, 0, len(bits), 2835, 2835, 0, 0)
    return b'BM' + struct.pack('<IHHI', 14 + len(info) + len(bits), 0, 0, 54) + info + bits


def wmf():
    records = struct.pack('<IH4h', 7, 0x041B, 90, 180, 10, 10) + struct.pack('<IH', 3, 0)
    header = struct.pack('<HHHIHIH', 1, 9, 0x0300, (18 + len(records)) // 2, 0, 7, 0)
    placeable = struct.pack('<IH4hHI', 0x9AC6CDD7, 0, 0, 0, 192, 96, 96, 0)
    checksum = 0
    for i in range(0, 20, 2):
        checksum ^= struct.unpack_from('<H', placeable, i)[0]
    return placeable + struct.pack('<H', checksum) + header + records


def emf():
    eof = struct.pack('<IIIII', 14, 20, 0, 16, 20)
    return struct.pack('<II4i4iIIIIHHIIIiiii', 1, 88, 0, 0, 191, 95, 0, 0, 5080, 2540, 0x464D4520, 0x10000,
                       88 + len(eof), 2, 1, 0, 0, 0, 0, 1024, 768, 320, 240) + eof


def main():
    cli, out = sys.argv[1], Path(sys.argv[2])
    out.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        t = Path(tmp)
        files = {'a.png': png(40, 20), 'a.jpg': jpeg(30, 30), 'a.bmp': bmp(8, 4), 'a.wmf': wmf(), 'a.emf': emf()}
        for name, data in files.items():
            (t / name).write_bytes(data)
        scripts = {
            'kinds': ''.join('picture %s %s\n' % (c, t / n) for c, n in zip(('A1', 'C3', 'E5', 'G7', 'I9'), files)),
            'corners': 'picture B2 %s D6\npicture B2 %s\nset A1 x\n' % (t / 'a.png', t / 'a.bmp'),
            'sheets': 'insert-sheets 2 2\npicture A1 %s\nsheet 2\npicture B2 %s\nsheet 3\npicture C3 %s\n'
                      'copy-sheet 1 4\n' % (t / 'a.png', t / 'a.png', t / 'a.jpg'),
            'copied': 'picture A2 %s B3\npicture A8 %s\ncopy-rows 1 4 10 2\ncopy-cols A B D 1\n'
                      'delete-rows 20 2\n' % (t / 'a.png', t / 'a.wmf'),
            'deleted': 'picture A1 %s\npicture A5 %s\npicture A9 %s\ndelete-picture 2\n' % (
                t / 'a.png', t / 'a.emf', t / 'a.png'),
        }
        for name, script in scripts.items():
            (t / (name + '.txt')).write_text(script)
            subprocess.run([cli, 'edit', '--new', str(out / ('drawing-' + name + '.xls')), str(t / (name + '.txt'))],
                           check=True)


if __name__ == '__main__':
    main()
