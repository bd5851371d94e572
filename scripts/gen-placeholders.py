#!/usr/bin/env python3
"""Writes engine/morva/core/placeholders_generated.cpp: the neutral placeholder
pictures that replace picture files when pictures are cleaned.

Each picture is one flat light-grey image (or an empty drawing, for WMF) in its
own format: PNG, baseline JPEG, GIF, BMP, TIFF, EMF, WMF, SVG and PDF. They
never change, so the engine carries their bytes rather than encoders. The
output is committed and never edited by hand; run this script again only to
check or regenerate it:

    python3 scripts/gen-placeholders.py [OUTPUT]

OUTPUT defaults to the committed file. Standard library only.
"""
import math
import os
import struct
import sys
import zlib

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "engine", "morva", "core",
                   "placeholders_generated.cpp")

# Red, green, blue of every placeholder that draws anything; the engine's
# header carries the same three values as GREY.
GREY = (217, 217, 222)


def lround(x):
    """C's lround: nearest integer, halves away from zero."""
    t = math.trunc(x)
    if abs(x - t) >= 0.5:
        t += 1 if x > 0 else -1
    return int(t)


def le16(v):
    return struct.pack("<H", v & 0xFFFF)


def le32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def be16(v):
    return struct.pack(">H", v & 0xFFFF)


def be32(v):
    return struct.pack(">I", v & 0xFFFFFFFF)


# ---- PNG: signature, IHDR, one IDAT (zlib, default level), IEND ----------

def png_chunk(kind, data):
    body = kind + data
    return be32(len(data)) + body + be32(zlib.crc32(body))


def make_png():
    out = b"\x89PNG\r\n\x1a\n"
    # 1 x 1, depth 8, truecolour, deflate, no filter, no interlace
    out += png_chunk(b"IHDR", be32(1) + be32(1) + bytes([8, 2, 0, 0, 0]))
    scanline = bytes([0, *GREY])  # filter type none, then the pixel
    out += png_chunk(b"IDAT", zlib.compress(scanline, zlib.Z_DEFAULT_COMPRESSION))
    out += png_chunk(b"IEND", b"")
    return out


# ---- JPEG: baseline JFIF, one 4:2:0 MCU of a flat colour ------------------

ZIGZAG = [
    0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5, 12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6, 7, 14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63]

# ITU-T T.81 Annex K.1, natural order.
LUMA_QUANT = [
    16, 11, 10, 16, 24, 40, 51, 61, 12, 12, 14, 19, 26, 58, 60, 55,
    14, 13, 16, 24, 40, 57, 69, 56, 14, 17, 22, 29, 51, 87, 80, 62,
    18, 22, 37, 56, 68, 109, 103, 77, 24, 35, 55, 64, 81, 104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99]
CHROMA_QUANT = [
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
    24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99] + [99] * 32

# Annex K.3: counts of codes per length 1..16, then the symbols.
LUMA_DC = ([0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0], list(range(12)))
CHROMA_DC = ([0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0], list(range(12)))
LUMA_AC = ([0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d], [
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61,
    0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52,
    0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25,
    0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45,
    0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64,
    0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99,
    0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6,
    0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3,
    0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8,
    0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa])
CHROMA_AC = ([0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77], [
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61,
    0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33,
    0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18,
    0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44,
    0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63,
    0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97,
    0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4,
    0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca,
    0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7,
    0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa])


def scaled(base):
    """Quality 75: each table value scaled by 50 %, at least 1."""
    return max(1, (base * 50 + 50) // 100)


def huffman_code(spec, symbol):
    """The canonical (code, length) of a symbol in a table."""
    counts, symbols = spec
    code = 0
    k = 0
    for length in range(1, 17):
        for _ in range(counts[length - 1]):
            if symbols[k] == symbol:
                return code, length
            k += 1
            code += 1
        code <<= 1
    raise ValueError(f"symbol {symbol} not in table")


class BitWriter:
    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.n = 0

    def put(self, bits, count):
        for i in range(count - 1, -1, -1):
            self.acc = (self.acc << 1) | ((bits >> i) & 1)
            self.n += 1
            if self.n == 8:
                self.out.append(self.acc)
                if self.acc == 0xFF:
                    self.out.append(0)  # byte stuffing
                self.acc = 0
                self.n = 0

    def finish(self):
        while self.n != 0:  # pad the last byte with one-bits
            self.put(1, 1)
        return bytes(self.out)


def encode_flat_block(w, diff, dc, ac):
    """One block whose only coefficient is DC: the DC difference, then end of block."""
    category = abs(diff).bit_length()
    w.put(*huffman_code(dc, category))
    if category > 0:
        w.put(diff if diff >= 0 else diff + (1 << category) - 1, category)
    w.put(*huffman_code(ac, 0x00))


def jpeg_segment(marker, body):
    return be16(marker) + be16(len(body) + 2) + body


def jpeg_quant(table_id, base):
    return jpeg_segment(0xFFDB, bytes([table_id] + [scaled(base[ZIGZAG[i]]) for i in range(64)]))


def jpeg_huffman(klass_id, spec):
    counts, symbols = spec
    return jpeg_segment(0xFFC4, bytes([klass_id] + counts + symbols))


def flat_dc(v, q):
    """The quantised DC of a flat 8x8 block of sample value v: the DCT's DC term
    of a flat block is 8 * (v - 128)."""
    return lround(8.0 * (v - 128.0) / q)


def make_jpeg():
    out = be16(0xFFD8)
    # JFIF 1.01, aspect ratio only (1:1), no thumbnail
    out += jpeg_segment(0xFFE0, b"JFIF\0" + bytes([1, 1, 0]) + be16(1) + be16(1) + bytes([0, 0]))
    out += jpeg_quant(0, LUMA_QUANT)
    out += jpeg_quant(1, CHROMA_QUANT)
    # 8 bits, 1 x 1; Y sampled 2x2 with table 0, Cb and Cr 1x1 with table 1
    out += jpeg_segment(0xFFC0, bytes([8]) + be16(1) + be16(1) +
                        bytes([3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1]))
    out += jpeg_huffman(0x00, LUMA_DC)
    out += jpeg_huffman(0x10, LUMA_AC)
    out += jpeg_huffman(0x01, CHROMA_DC)
    out += jpeg_huffman(0x11, CHROMA_AC)
    out += jpeg_segment(0xFFDA, bytes([3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0]))

    # JFIF colour conversion. Samples are rounded as the common encoder rounds
    # them: luma to nearest, chroma half down (its offset is "one half minus 1").
    r, g, b = (float(c) for c in GREY)
    y = float(lround(0.299 * r + 0.587 * g + 0.114 * b))
    cb = float(math.ceil(-0.168736 * r - 0.331264 * g + 0.5 * b + 128.0 - 0.5))
    cr = float(math.ceil(0.5 * r - 0.418688 * g - 0.081312 * b + 128.0 - 0.5))
    w = BitWriter()
    # Four luma blocks (the 16x16 MCU, all one colour): DC is coded as the
    # difference to the previous block's.
    encode_flat_block(w, flat_dc(y, scaled(LUMA_QUANT[0])), LUMA_DC, LUMA_AC)
    for _ in range(3):
        encode_flat_block(w, 0, LUMA_DC, LUMA_AC)
    encode_flat_block(w, flat_dc(cb, scaled(CHROMA_QUANT[0])), CHROMA_DC, CHROMA_AC)
    encode_flat_block(w, flat_dc(cr, scaled(CHROMA_QUANT[0])), CHROMA_DC, CHROMA_AC)
    out += w.finish()
    out += be16(0xFFD9)
    return out


# ---- GIF87a: 1x1, four-entry global table, LZW codes clear, 0, end --------

def make_gif():
    out = b"GIF87a" + le16(1) + le16(1)
    out += bytes([0x81, 0, 0])  # global table of 2^(1+1) entries
    out += bytes([*GREY] + [0] * 9)
    out += bytes([0x2C]) + le16(0) + le16(0) + le16(1) + le16(1) + bytes([0])
    out += bytes([8])  # LZW minimum code size
    # 9-bit codes 256 (clear), 0, 257 (end), least significant bit first.
    out += bytes([4]) + le32(256 | (0 << 9) | (257 << 18))
    out += bytes([0, 0x3B])
    return out


# ---- BMP: 24-bit, one bottom-up row padded to 4 bytes ---------------------

def make_bmp():
    out = b"BM" + le32(58) + le16(0) + le16(0) + le32(54)
    out += le32(40) + le32(1) + le32(1) + le16(1) + le16(24) + le32(0) + le32(4)
    out += le32(3780) + le32(3780) + le32(0) + le32(0)  # 96 dpi
    out += bytes([GREY[2], GREY[1], GREY[0], 0])
    return out


# ---- TIFF: little-endian, one directory of ten entries, one RGB strip -----

def make_tiff():
    short, long_ = 3, 4

    def entry(tag, kind, count, value):
        head = le16(tag) + le16(kind) + le32(count)
        if kind == short and count == 1:
            return head + le16(value) + le16(0)
        return head + le32(value)

    out = b"II" + le16(42) + le32(8) + le16(10)
    out += entry(256, long_, 1, 1)  # ImageWidth
    out += entry(257, long_, 1, 1)  # ImageLength
    out += entry(258, short, 3, 134)  # BitsPerSample, at offset 134
    out += entry(259, short, 1, 1)  # no compression
    out += entry(262, short, 1, 2)  # RGB
    out += entry(273, long_, 1, 140)  # StripOffsets
    out += entry(277, short, 1, 3)  # SamplesPerPixel
    out += entry(278, long_, 1, 1)  # RowsPerStrip
    out += entry(279, long_, 1, 3)  # StripByteCounts
    out += entry(284, short, 1, 1)  # chunky
    out += le32(0)
    out += le16(8) + le16(8) + le16(8)
    out += bytes(GREY)
    return out


# ---- EMF: header, solid grey brush, null pen, one rectangle, end ----------

def make_emf():
    records = b""
    # create solid brush
    records += le32(39) + le32(24) + le32(1) + le32(0)
    records += le32(GREY[0] + GREY[1] * 256 + GREY[2] * 65536) + le32(0)
    # select the brush, then the stock null pen
    for obj in (1, 0x80000008):
        records += le32(37) + le32(12) + le32(obj)
    # rectangle
    records += le32(43) + le32(24) + b"".join(le32(v) for v in (0, 0, 100, 100))
    # end of file
    records += le32(14) + le32(20) + le32(0) + le32(16) + le32(20)

    out = le32(1) + le32(88)
    out += b"".join(le32(v) for v in (0, 0, 100, 100))  # bounds
    out += b"".join(le32(v) for v in (0, 0, 2645, 2645))  # frame, 0.01 mm
    out += le32(0x464D4520) + le32(0x00010000)
    out += le32(88 + len(records)) + le32(6) + le16(2) + le16(0)
    out += le32(0) + le32(0) + le32(0)
    out += le32(1920) + le32(1080) + le32(508) + le32(286)
    return out + records


# ---- WMF: header and end-of-file record only ------------------------------

def make_wmf():
    return (le16(1) + le16(9) + le16(0x0300) + le32((18 + 6) // 2) + le16(0) + le32(3) + le16(0) +
            le32(3) + le16(0))


def make_svg():
    return (b'<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100" viewBox="0 0 1 1">'
            b'<rect width="1" height="1" fill="#d9d9de"/></svg>')


# ---- PDF: one 100 x 100 page filled with grey, computed cross references --

def three_decimals(component):
    thousandths = lround(component * 1000.0 / 255.0)
    return f"{thousandths // 1000}.{thousandths % 1000:03d}"


def make_pdf():
    content = " ".join(three_decimals(c) for c in GREY) + " rg 0 0 100 100 re f"
    bodies = [
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R >>",
        f"<< /Length {len(content)} >>\nstream\n{content}\nendstream",
    ]
    out = "%PDF-1.4\n"
    offsets = []
    for i, body in enumerate(bodies):
        offsets.append(len(out))
        out += f"{i + 1} 0 obj\n{body}\nendobj\n"
    xref = len(out)
    out += "xref\n0 5\n0000000000 65535 f \n"
    out += "".join(f"{offset:010d} 00000 n \n" for offset in offsets)
    out += f"trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n{xref}\n%%EOF\n"
    return out.encode("ascii")


# The lookup's fallback for any other format is the first picture: PNG.
PICTURES = [
    ("png", "kPng", make_png),
    ("jpeg", "kJpeg", make_jpeg),
    ("gif", "kGif", make_gif),
    ("bmp", "kBmp", make_bmp),
    ("tiff", "kTiff", make_tiff),
    ("emf", "kEmf", make_emf),
    ("wmf", "kWmf", make_wmf),
    ("svg", "kSvg", make_svg),
    ("pdf", "kPdf", make_pdf),
]

def literal_lines(data):
    """C++ string literal pieces for the bytes: text pictures stay readable
    (one piece per line of text, long lines cut), binary ones are hex escapes."""
    text = all(0x20 <= c < 0x7F or c == 0x0A for c in data)
    if not text:
        return ['"' + "".join(f"\\x{c:02x}" for c in data[i:i + 16]) + '"'
                for i in range(0, len(data), 16)]
    pieces = []
    piece = bytearray()
    for c in data:
        piece.append(c)
        if c == 0x0A or len(piece) == 64:
            pieces.append(bytes(piece))
            piece = bytearray()
    if piece:
        pieces.append(bytes(piece))
    out = []
    for piece in pieces:
        s = piece.decode("ascii").replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n")
        out.append(f'"{s}"')
    return out


def render():
    total = 0
    lines = [
        "// Generated by scripts/gen-placeholders.py. Do not edit; run the script again.",
        "// The neutral placeholder pictures, one per format; see placeholders.hpp.",
        '#include "morva/core/placeholders.hpp"',
        "",
        "namespace morva::core::detail {",
        "namespace {",
        "",
    ]
    for key, name, make in PICTURES:
        data = make()
        total += len(data)
        lines.append(f"// {key}, {len(data)} bytes")
        pieces = literal_lines(data)
        lines.append(f"constexpr char {name}[] =")
        for i, piece in enumerate(pieces):
            lines.append(f"    {piece}" + (";" if i == len(pieces) - 1 else ""))
        lines.append("")
    lines += [
        "}  // namespace",
        "",
        f"// {len(PICTURES)} pictures, {total} bytes in all.",
        "const PlaceholderPicture kPlaceholderPictures[] = {",
    ]
    for key, name, _ in PICTURES:
        lines.append(f'    {{"{key}", {{{name}, sizeof {name} - 1}}}},')
    lines += [
        "};",
        f"const std::size_t kPlaceholderPictureCount = {len(PICTURES)};",
        "",
        "}  // namespace morva::core::detail",
        "",
    ]
    return "\n".join(lines)


def main():
    if len(sys.argv) > 2:
        sys.exit("usage: gen-placeholders.py [OUTPUT]")
    path = sys.argv[1] if len(sys.argv) == 2 else OUT
    with open(path, "w", encoding="ascii", newline="\n") as f:
        f.write(render())


if __name__ == "__main__":
    main()
