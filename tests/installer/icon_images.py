"""Decodes icon images to their size and RGBA pixels: .ico files, the PNG (8-bit RGBA) and
32-bit DIB images they hold. Written apart from the package's .ico writer, to check it."""
import struct
import zlib

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else b if pb <= pc else c


def decode_png(data):
    """(width, height, RGBA bytes, rows top down) of an 8-bit RGBA, non-interlaced PNG."""
    if not data.startswith(PNG_SIGNATURE):
        raise ValueError("not a PNG")
    at, header, compressed = 8, None, b""
    while at < len(data):
        length, kind = struct.unpack_from(">I4s", data, at)
        body = data[at + 8:at + 8 + length]
        if zlib.crc32(kind + body) != struct.unpack_from(">I", data, at + 8 + length)[0]:
            raise ValueError("PNG chunk %r: bad CRC" % kind)
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            compressed += body
        elif kind == b"IEND":
            break
        at += 12 + length
    if header is None:
        raise ValueError("PNG without IHDR")
    width, height, depth, colour, _, _, interlace = header
    if (depth, colour, interlace) != (8, 6, 0):
        raise ValueError("PNG not 8-bit RGBA without interlace")
    raw, stride = zlib.decompress(compressed), width * 4
    pixels, previous = bytearray(), bytearray(stride)
    for y in range(height):
        kind, row = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = row[i - 4] if i >= 4 else 0
            up, corner = previous[i], previous[i - 4] if i >= 4 else 0
            row[i] = (row[i] + (0, left, up, (left + up) // 2, _paeth(left, up, corner))[kind]) & 255
        pixels += row
        previous = row
    return width, height, bytes(pixels)


def decode_dib(data):
    """(width, height, RGBA bytes, rows top down) of a 32-bit icon DIB (double height: the
    colours, then the AND mask, whose place the alpha channel takes)."""
    size, width, double_height, _, bits = struct.unpack_from("<IiiHH", data)
    if size != 40 or bits != 32:
        raise ValueError("DIB not 32-bit with a 40-byte header")
    height, stride = double_height // 2, width * 4
    pixels = bytearray()
    for y in reversed(range(height)):  # bottom up
        row = data[40 + y * stride:40 + (y + 1) * stride]
        for i in range(0, stride, 4):
            b, g, r, a = row[i:i + 4]
            pixels += bytes((r, g, b, a))
    return width, height, bytes(pixels)


def decode_image(data):
    return decode_png(data) if data.startswith(PNG_SIGNATURE) else decode_dib(data)


def decode_ico(data):
    """[(width, height, RGBA bytes)] of an .ico's images, in its order; each entry's stated
    size and length must agree with its image."""
    reserved, kind, count = struct.unpack_from("<HHH", data)
    if (reserved, kind) != (0, 1):
        raise ValueError("not an icon file")
    images = []
    for i in range(count):
        width, height, _, _, _, _, length, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        if offset + length > len(data):
            raise ValueError("icon entry %d lies past the file's end" % i)
        try:
            decoded = decode_image(data[offset:offset + length])
        except (struct.error, zlib.error, IndexError, ValueError) as e:
            raise ValueError("icon entry %d (%d bytes at %d): %s" % (i, length, offset, e))
        if decoded[:2] != (width or 256, height or 256):
            raise ValueError("icon entry %d says %dx%d, its image is %dx%d" % (
                i, width or 256, height or 256, decoded[0], decoded[1]))
        images.append(decoded)
    return images
