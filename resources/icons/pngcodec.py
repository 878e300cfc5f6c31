"""Minimal PNG reading and writing for the icon tools (stdlib only).

Pixels travel as one bytes object of straight (non-premultiplied) RGBA,
top row first, 4 bytes per pixel.
"""

import struct
import zlib

SIGNATURE = b"\x89PNG\r\n\x1a\n"

# Channels per colour type for the 8-bit depths we accept.
_CHANNELS = {0: 1, 2: 3, 4: 2, 6: 4}


def _chunks(data):
    if data[:8] != SIGNATURE:
        raise ValueError("not a PNG file")
    pos = 8
    while pos < len(data):
        if pos + 8 > len(data):
            raise ValueError("truncated PNG chunk header")
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        crc = data[pos + 8 + length:pos + 12 + length]
        if len(body) != length or len(crc) != 4:
            raise ValueError("truncated PNG chunk")
        if struct.unpack(">I", crc)[0] != zlib.crc32(kind + body):
            raise ValueError("bad CRC in PNG chunk %r" % kind)
        yield kind, body
        pos += 12 + length
        if kind == b"IEND":
            return
    raise ValueError("PNG without IEND")


def read_header(data):
    """(width, height, bit depth, colour type, interlace) from IHDR."""
    kind, body = next(_chunks(data))
    if kind != b"IHDR" or len(body) != 13:
        raise ValueError("PNG does not start with IHDR")
    w, h, depth, ctype, _comp, _filt, interlace = struct.unpack(">IIBBBBB", body)
    return w, h, depth, ctype, interlace


def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def _unfilter(raw, width, height, bpp):
    stride = width * bpp
    if len(raw) != height * (stride + 1):
        raise ValueError("PNG image data has the wrong size")
    out = bytearray(height * stride)
    prev = bytearray(stride)
    for y in range(height):
        base = y * (stride + 1)
        ftype = raw[base]
        line = bytearray(raw[base + 1:base + 1 + stride])
        if ftype == 0:
            pass
        elif ftype == 1:
            for i in range(bpp, stride):
                line[i] = (line[i] + line[i - bpp]) & 0xFF
        elif ftype == 2:
            for i in range(stride):
                line[i] = (line[i] + prev[i]) & 0xFF
        elif ftype == 3:
            for i in range(stride):
                left = line[i - bpp] if i >= bpp else 0
                line[i] = (line[i] + ((left + prev[i]) >> 1)) & 0xFF
        elif ftype == 4:
            for i in range(stride):
                left = line[i - bpp] if i >= bpp else 0
                upleft = prev[i - bpp] if i >= bpp else 0
                line[i] = (line[i] + _paeth(left, prev[i], upleft)) & 0xFF
        else:
            raise ValueError("unknown PNG filter type %d" % ftype)
        out[y * stride:(y + 1) * stride] = line
        prev = line
    return bytes(out)


def decode(data):
    """(width, height, rgba) for an 8-bit, non-interlaced PNG."""
    width, height, depth, ctype, interlace = read_header(data)
    if depth != 8 or ctype not in _CHANNELS:
        raise ValueError("unsupported PNG: depth %d, colour type %d" % (depth, ctype))
    if interlace:
        raise ValueError("interlaced PNG not supported")
    idat = b"".join(body for kind, body in _chunks(data) if kind == b"IDAT")
    channels = _CHANNELS[ctype]
    px = _unfilter(zlib.decompress(idat), width, height, channels)
    if ctype == 6:
        return width, height, px
    rgba = bytearray(width * height * 4)
    for i in range(width * height):
        s = px[i * channels:(i + 1) * channels]
        if ctype == 0:
            rgba[i * 4:i * 4 + 4] = bytes((s[0], s[0], s[0], 255))
        elif ctype == 4:
            rgba[i * 4:i * 4 + 4] = bytes((s[0], s[0], s[0], s[1]))
        else:
            rgba[i * 4:i * 4 + 4] = bytes((s[0], s[1], s[2], 255))
    return width, height, bytes(rgba)


def _chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def encode(width, height, rgba):
    """An 8-bit RGBA PNG with only IHDR, IDAT and IEND, so output is
    byte-for-byte reproducible. Each row takes the filter with the smallest
    sum of signed residuals, the usual cheap heuristic."""
    stride = width * 4
    if len(rgba) != height * stride:
        raise ValueError("pixel buffer does not match the size")
    raw = bytearray()
    prev = bytes(stride)
    for y in range(height):
        line = rgba[y * stride:(y + 1) * stride]
        best = None
        for ftype in range(5):
            f = bytearray(stride)
            for i in range(stride):
                left = line[i - 4] if i >= 4 else 0
                upleft = prev[i - 4] if i >= 4 else 0
                pred = (0, left, prev[i], (left + prev[i]) >> 1,
                        _paeth(left, prev[i], upleft))[ftype]
                f[i] = (line[i] - pred) & 0xFF
            cost = sum(v if v < 128 else 256 - v for v in f)
            if best is None or cost < best[0]:
                best = (cost, ftype, f)
        raw.append(best[1])
        raw += best[2]
        prev = line
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (SIGNATURE + _chunk(b"IHDR", ihdr)
            + _chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + _chunk(b"IEND", b""))
