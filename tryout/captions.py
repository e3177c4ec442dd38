"""Captions for the sample pictures of the try-out: each picture says the query it was found for,
as "<query> <N> · <name>", drawn in white across its foot when it is served, in its own format.

Each picture in img/ is a vertical gradient with a sun; its foot is drawn anew from the gradient's two ends
and the caption, so the file keeps its format and size in pixels, whatever the query. The files are
kept so that the foot can be written without decoding the rest: JPEG baseline without subsampling
and a restart marker after every row of blocks (djpeg | cjpeg -quality 92 -sample 1x1 -restart 1),
PNG 8-bit RGB (unfiltered, though any filter is read), GIF as it comes. The glyphs are DejaVu Sans
Bold, rendered once into caption-font.png by make-caption-font.py. Only the standard library is used."""
import math
import pathlib
import struct
import threading
import zlib

HERE = pathlib.Path(__file__).resolve().parent
# Each picture's number in the sample's order, its gradient's top and bottom colours, and how far
# down its sun reaches, as a share of its height: below that it is the gradient and the caption.
PICTURES = {
    "sunset.jpg": (1, (242, 155, 75), (91, 40, 133), 0.48),
    "sea.jpg": (2, (31, 137, 199), (11, 47, 81), 0.51),
    "forest.png": (3, (47, 143, 78), (14, 50, 31), 0.54),
    "desert.jpg": (4, (231, 194, 123), (161, 83, 45), 0.56),
    "night.gif": (5, (25, 30, 74), (1, 2, 20), 0.59),
    "ice.png": (6, (214, 240, 255), (105, 168, 215), 0.62),
    "field.jpg": (7, (200, 218, 74), (80, 123, 33), 0.65),
    "rose.jpg": (8, (241, 141, 177), (123, 33, 71), 0.68),
    "lava.gif": (9, (252, 89, 31), (62, 10, 0), 0.70),
    "fog.png": (10, (200, 203, 208), (107, 112, 120), 0.73),
    "dune.jpg": (11, (245, 215, 153), (180, 118, 61), 0.76),
    "aurora.jpg": (12, (59, 229, 167), (26, 19, 70), 0.79),
}


# --- PNG -------------------------------------------------------------------------------------------

def png_chunks(data):
    if not data.startswith(b"\x89PNG\r\n\x1a\n"):
        raise ValueError("not a PNG")
    at = 8
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        yield kind, data[at + 8:at + 8 + length]
        at += 12 + length


def png_rows(data):
    """Width, height, bytes per pixel and the unfiltered rows of an 8-bit grey or RGB PNG."""
    chunks = list(png_chunks(data))
    width, height, depth, colour = struct.unpack(">IIBB", chunks[0][1][:10])
    channels = {0: 1, 2: 3}[colour]
    if depth != 8:
        raise ValueError("only 8-bit PNG files")
    raw = zlib.decompress(b"".join(body for kind, body in chunks if kind == b"IDAT"))
    stride = 1 + width * channels
    rows, above = [], bytearray(stride - 1)
    for y in range(height):
        kind, row = raw[y * stride], bytearray(raw[y * stride + 1:(y + 1) * stride])
        if kind:
            _unfilter(kind, row, above, channels)
        rows.append(row)
        above = row
    return width, height, channels, rows, chunks


def _unfilter(kind, row, above, step):
    for i in range(len(row)):
        left = row[i - step] if i >= step else 0
        corner = above[i - step] if i >= step else 0
        if kind == 1:
            row[i] = (row[i] + left) & 0xFF
        elif kind == 2:
            row[i] = (row[i] + above[i]) & 0xFF
        elif kind == 3:
            row[i] = (row[i] + (left + above[i]) // 2) & 0xFF
        elif kind == 4:
            p = left + above[i] - corner
            pa, pb, pc = abs(p - left), abs(p - above[i]), abs(p - corner)
            row[i] = (row[i] + (left if pa <= pb and pa <= pc else above[i] if pb <= pc else corner)) & 0xFF
        else:
            raise ValueError("unknown PNG filter %d" % kind)


def png_chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def png_with_foot(data, top, foot, _ink):
    width, height, _, rows, chunks = png_rows(data)
    rows = rows[:top] + [bytes(row) for row in foot]
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", chunks[0][1])
            + png_chunk(b"IDAT", zlib.compress(b"".join(b"\0" + row for row in rows), 6)) + png_chunk(b"IEND", b""))


# --- GIF -------------------------------------------------------------------------------------------

def lzw_decode(data, minimum):
    clear, end = 1 << minimum, (1 << minimum) + 1
    table = [bytes([i]) for i in range(clear)] + [b"", b""]
    size, out, previous = minimum + 1, bytearray(), None
    bits = int.from_bytes(data, "little")
    at, total = 0, len(data) * 8
    while at + size <= total:
        code = (bits >> at) & ((1 << size) - 1)
        at += size
        if code == clear:
            table, size, previous = table[:end + 1], minimum + 1, None
            continue
        if code == end:
            break
        if previous is None:
            entry = table[code]
        else:
            entry = table[code] if code < len(table) else previous + previous[:1]
            if len(table) < 4096:
                table.append(previous + entry[:1])
            if len(table) == 1 << size and size < 12:
                size += 1
        out += entry
        previous = entry
    return bytes(out)


def lzw_encode(indices, minimum):
    clear, end = 1 << minimum, (1 << minimum) + 1
    bits, count = 0, 0

    def emit(code, size):
        nonlocal bits, count
        bits |= code << count
        count += size

    table, size, next_code = {}, minimum + 1, end + 1
    emit(clear, size)
    prefix = indices[0]
    for index in indices[1:]:
        key = prefix << 8 | index
        code = table.get(key)
        if code is not None:
            prefix = code
            continue
        emit(prefix, size)
        table[key] = next_code
        next_code += 1
        # The decoder widens its codes one entry later than the encoder has them.
        if next_code - 1 == 1 << size and size < 12:
            size += 1
        if next_code == 4096:
            emit(clear, size)
            table, size, next_code = {}, minimum + 1, end + 1
        prefix = index
    emit(prefix, size)
    emit(end, size)
    return bits.to_bytes((count + 7) // 8, "little")


def gif_with_foot(data, top, foot, _ink):
    """The GIF's first image with its rows from `top` on replaced, each colour the palette's nearest."""
    width, height, flags = struct.unpack("<HHB", data[6:11])
    palette_size = 3 << ((flags & 7) + 1) if flags & 0x80 else 0
    palette = data[13:13 + palette_size]
    at = 13 + palette_size
    while data[at] == 0x21:   # extensions before the image
        at += 2
        while data[at]:
            at += 1 + data[at]
        at += 1
    if data[at] != 0x2C:
        raise ValueError("no image in the GIF")
    left, image_top, image_width, image_height, image_flags = struct.unpack("<HHHHB", data[at + 1:at + 10])
    if (left, image_top, image_width, image_height) != (0, 0, width, height) or image_flags & 0xC0:
        raise ValueError("only a GIF whose one image fills it, with the global palette and not interlaced")
    head = data[:at + 10]
    minimum = data[at + 10]
    at += 11
    blocks = bytearray()
    while data[at]:
        blocks += data[at + 1:at + 1 + data[at]]
        at += 1 + data[at]
    pixels = bytearray(lzw_decode(bytes(blocks), minimum)[:width * height])
    colours = [tuple(palette[i:i + 3]) for i in range(0, len(palette), 3)]
    nearest = {}
    for y, row in enumerate(foot):
        for x in range(width):
            rgb = tuple(row[3 * x:3 * x + 3])
            if rgb not in nearest:
                nearest[rgb] = min(range(len(colours)),
                                   key=lambda i: sum((a - b) ** 2 for a, b in zip(colours[i], rgb)))
            pixels[(top + y) * width + x] = nearest[rgb]
    packed = lzw_encode(bytes(pixels), minimum)
    body = b"".join(bytes([len(packed[i:i + 255])]) + packed[i:i + 255] for i in range(0, len(packed), 255))
    return head + bytes([minimum]) + body + b"\0\x3b"


# --- JPEG ------------------------------------------------------------------------------------------

ZIGZAG = [0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5, 12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6, 7,
          14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46,
          53, 60, 61, 54, 47, 55, 62, 63]
C1, C2, C3, C4, C5, C6, C7 = (math.cos(k * math.pi / 16) / 2 for k in range(1, 8))


def huffman_codes(counts, values):
    codes, code, at = {}, 0, 0
    for length in range(1, 17):
        for _ in range(counts[length - 1]):
            codes[values[at]] = (code, length)
            code += 1
            at += 1
        code <<= 1
    return codes


class BitWriter:
    def __init__(self):
        self.out, self.bits, self.count = bytearray(), 0, 0

    def write(self, code, length):
        self.bits = (self.bits << length) | code
        self.count += length
        while self.count >= 8:
            self.count -= 8
            byte = (self.bits >> self.count) & 0xFF
            self.out.append(byte)
            if byte == 0xFF:
                self.out.append(0)
        self.bits &= (1 << self.count) - 1

    def pad(self):
        if self.count:
            self.write((1 << (8 - self.count)) - 1, 8 - self.count)


def jpeg_with_foot(data, top, foot, ink):
    """The JPEG with its rows of blocks from `top` (a multiple of 8) on written anew: the file must be
    baseline, without subsampling, with a restart marker after every row of blocks. Outside `ink`
    (left, top, right, bottom) each row of the foot is one colour."""
    at, tables, huffman, components, restart = 2, {}, {}, [], 0
    while True:
        marker, length = struct.unpack(">HH", data[at:at + 4])
        body = data[at + 4:at + 2 + length]
        if marker == 0xFFDB:
            i = 0
            while i < len(body):
                if body[i] >> 4:
                    raise ValueError("only 8-bit quantisation tables")
                tables[body[i] & 15] = body[i + 1:i + 65]
                i += 65
        elif marker == 0xFFC4:
            i = 0
            while i < len(body):
                counts = body[i + 1:i + 17]
                huffman[body[i]] = huffman_codes(counts, body[i + 17:i + 17 + sum(counts)])
                i += 17 + sum(counts)
        elif marker == 0xFFC0:
            height, width, count = struct.unpack(">HHB", body[1:6])
            components = [(body[6 + 3 * c + 1], body[6 + 3 * c + 2]) for c in range(count)]
            if count != 3 or any(sampling != 0x11 for sampling, _ in components):
                raise ValueError("only colour JPEG files without subsampling")
        elif marker == 0xFFDD:
            restart = struct.unpack(">H", body)[0]
        elif marker == 0xFFDA:
            scan_tables = [body[2 + 2 * c] for c in range(body[0])]
            at += 2 + length
            break
        elif not 0xFFC0 <= marker <= 0xFFFE or marker in (0xFFC1, 0xFFC2, 0xFFC3):
            raise ValueError("only baseline JPEG files")
        at += 2 + length
    columns = (width + 7) // 8
    if restart != columns:
        raise ValueError("no restart marker after every row of blocks")
    head, rows, start = data[:at], [], at
    while True:   # the scan's rows of blocks, each up to its restart marker
        found = data.index(b"\xff", at)
        if data[found + 1] == 0:
            at = found + 2
        elif 0xD0 <= data[found + 1] <= 0xD7:
            rows.append(data[start:found + 2])
            start = at = found + 2
        else:
            rows.append(data[start:found])
            break
    quantised = [[tables[table][i] for i in range(64)] for _, table in components]
    dc = [huffman[selector >> 4] for selector in scan_tables]
    ac = [huffman[0x10 | (selector & 15)] for selector in scan_tables]
    first = top // 8
    ink_columns = range(ink[0] // 8, (ink[2] + 7) // 8)
    ink_rows = range(ink[1] // 8, (ink[3] + 7) // 8)
    out = bytearray(head)
    for row in rows[:first]:
        out += row
    coefficients = {}
    for block_row in range(first, len(rows)):
        writer, previous = BitWriter(), [0, 0, 0]
        lines = [foot[min(y, height - 1) - top] for y in range(block_row * 8, block_row * 8 + 8)]
        edges = [line[-3:] * 8 for line in lines]
        plain = [_quantised_block(_ycbcr(edges, c), quantised[c]) for c in range(3)]
        for column in range(columns):
            left = column * 8
            pixels = [line[3 * left:3 * left + 24] for line in lines]
            if block_row not in ink_rows or column not in ink_columns or pixels == edges:
                for c in range(3):
                    previous[c] = _write_block(writer, plain[c], previous[c], dc[c], ac[c])
                continue
            if left + 8 > width:   # the right edge's pixel stands for those past it
                pixels = [p + p[-3:] * (left + 8 - width) for p in pixels]
            key = b"".join(pixels)
            blocks = coefficients.get(key)
            if blocks is None:
                blocks = coefficients[key] = [_quantised_block(_ycbcr(pixels, c), quantised[c]) for c in range(3)]
            for c in range(3):
                previous[c] = _write_block(writer, blocks[c], previous[c], dc[c], ac[c])
        writer.pad()
        out += writer.out
        if block_row < len(rows) - 1:
            out += bytes([0xFF, 0xD0 + block_row % 8])
    return bytes(out) + b"\xff\xd9"


def _ycbcr(lines, component):
    """One component of eight lines of eight RGB pixels, centred on 0."""
    if component == 0:
        return [[0.299 * p[i] + 0.587 * p[i + 1] + 0.114 * p[i + 2] - 128 for i in range(0, 24, 3)] for p in lines]
    if component == 1:
        return [[-0.168736 * p[i] - 0.331264 * p[i + 1] + 0.5 * p[i + 2] for i in range(0, 24, 3)] for p in lines]
    return [[0.5 * p[i] - 0.418688 * p[i + 1] - 0.081312 * p[i + 2] for i in range(0, 24, 3)] for p in lines]


def _dct(x0, x1, x2, x3, x4, x5, x6, x7):
    """The 8-point DCT-II with JPEG's scale, by its even and odd halves."""
    a0, a1, a2, a3 = x0 + x7, x1 + x6, x2 + x5, x3 + x4
    b0, b1, b2, b3 = x0 - x7, x1 - x6, x2 - x5, x3 - x4
    e0, e1, e2, e3 = a0 + a3, a1 + a2, a0 - a3, a1 - a2
    return (C4 * (e0 + e1), C1 * b0 + C3 * b1 + C5 * b2 + C7 * b3, C2 * e2 + C6 * e3,
            C3 * b0 - C7 * b1 - C1 * b2 - C5 * b3, C4 * (e0 - e1), C5 * b0 - C1 * b1 + C7 * b2 + C3 * b3,
            C6 * e2 - C2 * e3, C7 * b0 - C5 * b1 + C3 * b2 - C1 * b3)


def _quantised_block(samples, table):
    rows = [_dct(*line) for line in samples]
    columns = [_dct(*column) for column in zip(*rows)]   # columns[u][v]
    return [int(round(columns[ZIGZAG[i] & 7][ZIGZAG[i] >> 3] / table[i])) for i in range(64)]


def _write_block(writer, block, previous, dc, ac):
    def bits(value):
        size = abs(value).bit_length()
        return size, (value if value >= 0 else value + (1 << size) - 1)

    size, value = bits(block[0] - previous)
    writer.write(*dc[size])
    if size:
        writer.write(value, size)
    run = 0
    for coefficient in block[1:]:
        if coefficient == 0:
            run += 1
            continue
        while run > 15:
            writer.write(*ac[0xF0])
            run -= 16
        size, value = bits(coefficient)
        writer.write(*ac[run << 4 | size])
        writer.write(value, size)
        run = 0
    if run:
        writer.write(*ac[0x00])
    return block[0]


# --- The caption -----------------------------------------------------------------------------------

class Font:
    def __init__(self, path):
        data = path.read_bytes()
        self.width, self.height, _, self.rows, chunks = png_rows(data)
        index = next(body for kind, body in chunks if kind == b"tEXt" and body.startswith(b"glyphs\0"))
        self.glyphs = {}
        for entry in index[7:].decode().split():
            code, left, width = entry.split(":")
            self.glyphs[chr(int(code, 16))] = (int(left), int(width))

    def glyph(self, char):
        return self.glyphs.get(char) or self.glyphs["?"]

    def advance(self, text):
        return sum(self.glyph(c)[1] for c in text)


_font = None
_font_lock = threading.Lock()


def font():
    global _font
    with _font_lock:
        if _font is None:
            _font = Font(HERE / "caption-font.png")
        return _font


def caption_text(name, query):
    """"кот 1 · sunset"; without a query, "1 · sunset". A long query is cut to fit anyway."""
    return " ".join(query.split()[:40] + ["%d · %s" % (PICTURES[name][0], pathlib.Path(name).stem)])


def foot(name, width, height, text):
    """Where the picture's foot starts (a multiple of 8, below its sun), its rows of RGB bytes (the
    gradient with the caption on it, its line as high as a seventh of the picture, shrunk or cut to fit) and the box
    the caption's ink may touch (left, top, right, bottom)."""
    face = font()
    _, top_colour, bottom_colour, sun = PICTURES[name]
    line = max(14, round(height * 0.14))
    margin = max(4, round(width * 0.045))
    room = width - 2 * margin
    scale = line / face.height
    if face.advance(text) * scale > room:
        scale = max(scale * 0.6, room / face.advance(text))
    text = text[:200]
    while len(text) > 1 and face.advance(text) * scale > room:
        text = text[:-2] + "…"
    line = max(1, round(face.height * scale))
    text_top = height - round(height * 0.03) - line
    top = min(text_top // 8 * 8, (math.ceil(sun * height) + 7) // 8 * 8)
    rows = []
    for y in range(top, height):
        t = y / max(1, height - 1)
        colour = bytes(round(a + (b - a) * t) for a, b in zip(top_colour, bottom_colour))
        rows.append(bytearray(colour * width))
    # Each glyph's pixels from four samples of the font, at the quarters of the pixel.
    x = margin
    source_rows = [[min(face.height - 1, int((ty + q) / scale)) for q in (0.25, 0.75)] for ty in range(line)]
    for char in text:
        left, advance = face.glyph(char)
        span = round(advance * scale)
        for tx in range(span):
            if x + tx >= width:
                break
            sx = [left + min(advance - 1, int((tx + q) / scale)) for q in (0.25, 0.75)]
            for ty, sy in enumerate(source_rows):
                alpha = (face.rows[sy[0]][sx[0]] + face.rows[sy[0]][sx[1]] + face.rows[sy[1]][sx[0]]
                         + face.rows[sy[1]][sx[1]])
                if alpha:
                    row = rows[text_top + ty - top]
                    at = 3 * (x + tx)
                    for i in range(3):
                        row[at + i] += (255 - row[at + i]) * alpha // 1020
        x += span
    return top, rows, (margin, text_top, x, text_top + line)


_cache = {}
_cache_lock = threading.Lock()
_CACHE_SIZE = 48


def captioned(name, query):
    """The picture's bytes, captioned with the query."""
    key = (name, query)
    with _cache_lock:
        if key in _cache:
            return _cache[key]
        data = (HERE / "img" / name).read_bytes()
        if data.startswith(b"\x89PNG"):
            width, height = struct.unpack(">II", data[16:24])
            body = png_with_foot(data, *foot(name, width, height, caption_text(name, query)))
        elif data[:6] in (b"GIF87a", b"GIF89a"):
            width, height = struct.unpack("<HH", data[6:10])
            body = gif_with_foot(data, *foot(name, width, height, caption_text(name, query)))
        else:
            width, height = jpeg_size(data)
            body = jpeg_with_foot(data, *foot(name, width, height, caption_text(name, query)))
        if len(_cache) >= _CACHE_SIZE:
            _cache.pop(next(iter(_cache)))
        _cache[key] = body
        return body


def jpeg_size(data):
    at = 2
    while at + 9 <= len(data) and data[at] == 0xFF:
        marker = data[at + 1]
        if 0xC0 <= marker <= 0xCF and marker not in (0xC4, 0xC8, 0xCC):
            height, width = struct.unpack(">HH", data[at + 5:at + 9])
            return width, height
        at += 2 + struct.unpack(">H", data[at + 2:at + 4])[0]
    raise ValueError("no size in the JPEG")
