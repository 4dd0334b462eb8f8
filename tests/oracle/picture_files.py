"""Small picture files of the kinds the engine stores, made without any imaging
library: for the picture tests and the fuzzer's seeds."""
import struct
import zlib


def png(w, h):
    raw = b''.join(b'\x00' + b'\x20\x80\xe0' * w for _ in range(h))

    def chunk(t, d):
        return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0)) +
            chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b''))


def jpeg_header(w, h):
    """The header fields the engine reads (no image a decoder would show)."""
    return b'\xff\xd8\xff\xe0\x00\x04JF\xff\xc0\x00\x0b\x08' + struct.pack('>HH', h, w) + b'\x01\x01\x11\x00\xff\xd9'


def bmp(w, h):
    row = (3 * w + 3) // 4 * 4
    bits = b'\x40' * (row * h)
    info = struct.pack('<IiiHHIIiiII', 40, w, h, 1, 24, 0, len(bits), 2835, 2835, 0, 0)
    return b'BM' + struct.pack('<IHHI', 14 + len(info) + len(bits), 0, 0, 54) + info + bits


def wmf():
    """A placeable metafile, 2 x 1 inches at 1440 units per inch, one rectangle."""
    records = struct.pack('<IH4h', 7, 0x041B, 1300, 2700, 100, 100)  # Rectangle(bottom, right, top, left)
    records += struct.pack('<IH', 3, 0)  # end of file
    header = struct.pack('<HHHIHIH', 1, 9, 0x0300, (18 + len(records)) // 2, 0, 7, 0)
    placeable = struct.pack('<IH4hHI', 0x9AC6CDD7, 0, 0, 0, 2880, 1440, 1440, 0)
    checksum = 0
    for i in range(0, 20, 2):
        checksum ^= struct.unpack_from('<H', placeable, i)[0]
    return placeable + struct.pack('<H', checksum) + header + records


def emf():
    """An enhanced metafile whose frame is 50.8 x 25.4 mm (192 x 96 pixels)."""
    eof = struct.pack('<IIIII', 14, 20, 0, 16, 20)
    header = struct.pack('<II4i4iIIIIHHIIIiiii', 1, 88, 0, 0, 191, 95, 0, 0, 5080, 2540, 0x464D4520, 0x10000,
                         88 + len(eof), 2, 1, 0, 0, 0, 0, 1024, 768, 320, 240)
    return header + eof
