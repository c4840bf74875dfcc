"""Teledisk's advanced compression, to make test images no tool here writes.

An image with advanced compression is a normal image whose signature "TD"
is "td" (the header's CRC, over its first 10 bytes, taken again) and whose
bytes after the 12-byte header are compressed as one stream: LZ77 over a
4 KiB window, matches of 3 to 60 bytes, its literals and match lengths in
one adaptive Huffman code and the distances in a fixed code for their upper
6 bits and 6 plain bits below. The tree is kept as the decoder keeps it, so
both change alike after every symbol; a wrong step shows as an image libdsk
reads wrong.
"""

N = 4096  # the window
F = 60  # the longest match
THRESHOLD = 2  # a match is longer than this
N_CHAR = 256 - THRESHOLD + F  # symbols: bytes 0-255, then match lengths 3-60
T = 2 * N_CHAR - 1  # nodes of the tree, kept in order of their counts
R = T - 1  # the root
MAX_FREQ = 0x8000  # the root's count at which every count is halved


def crc16(data):
    """The CRC of Teledisk headers: polynomial 0xA097, no initial value."""
    crc = 0
    for byte in data:
        crc ^= byte << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0xA097 if crc & 0x8000 else crc << 1) & 0xFFFF
    return crc


def _position_codes():
    """The fixed prefix code of a distance's upper 6 bits: one code of 3 bits,
    3 of 4, 8 of 5, 12 of 6, 24 of 7 and 16 of 8, each the next in order."""
    codes, code = [], 0
    for length, count in ((3, 1), (4, 3), (5, 8), (6, 12), (7, 24), (8, 16)):
        for _ in range(count):
            codes.append((code, length))
            code += 1
        code <<= 1
    return codes


POSITION_CODES = _position_codes()


class _Bits:
    """Bits written from the most significant down, the last byte padded
    with zeros."""

    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.count = 0

    def put(self, value, count):
        self.acc = (self.acc << count) | value
        self.count += count
        while self.count >= 8:
            self.count -= 8
            self.out.append((self.acc >> self.count) & 0xFF)
        self.acc &= (1 << self.count) - 1

    def end(self):
        if self.count:
            self.out.append((self.acc << (8 - self.count)) & 0xFF)
        return bytes(self.out)


class _Tree:
    """The adaptive Huffman tree: nodes in `freq` order, the two children of
    node n at son[n] and son[n] + 1 (a leaf's son is its symbol + T), and
    prnt the parent of each node and, at symbol + T, of each leaf."""

    def __init__(self):
        self.freq = [1] * N_CHAR + [0] * (T - N_CHAR) + [0xFFFF]  # a stop above the root
        self.son = list(range(T, T + N_CHAR)) + [0] * (T - N_CHAR)
        self.prnt = [0] * (T + N_CHAR)
        for c in range(N_CHAR):
            self.prnt[c + T] = c
        i = 0
        for j in range(N_CHAR, T):
            self.freq[j] = self.freq[i] + self.freq[i + 1]
            self.son[j] = i
            self.prnt[i] = self.prnt[i + 1] = j
            i += 2
        self.prnt[R] = 0

    def code(self, c):
        """The bits of symbol c, from the root down, as (value, count)."""
        value, count, k = 0, 0, self.prnt[c + T]
        while k != R:
            value |= (k & 1) << count  # an odd node is the second child
            count += 1
            k = self.prnt[k]
        return value, count

    def _rebuild(self):
        """Halves every count and builds the tree again from the leaves."""
        freq, son, prnt = self.freq, self.son, self.prnt
        j = 0
        for i in range(T):
            if son[i] >= T:
                freq[j] = (freq[i] + 1) // 2
                son[j] = son[i]
                j += 1
        i = 0
        for j in range(N_CHAR, T):  # each pair joined, placed in freq order
            f = freq[i] + freq[i + 1]
            k = j
            while f < freq[k - 1]:
                k -= 1
            freq[k + 1:j + 1] = freq[k:j]
            son[k + 1:j + 1] = son[k:j]
            freq[k], son[k] = f, i
            i += 2
        for i in range(T):
            k = son[i]
            prnt[k] = i
            if k < T:
                prnt[k + 1] = i

    def update(self, c):
        """Counts symbol c once more, each node on its way to the root swapped
        with the last node of a lower count, so that counts stay in order."""
        freq, son, prnt = self.freq, self.son, self.prnt
        if freq[R] == MAX_FREQ:
            self._rebuild()
        c = prnt[c + T]
        while True:
            freq[c] += 1
            k = freq[c]
            if k > freq[c + 1]:
                l = c + 1
                while k > freq[l + 1]:
                    l += 1
                freq[c], freq[l] = freq[l], k
                i = son[c]
                prnt[i] = l
                if i < T:
                    prnt[i + 1] = l
                j = son[l]
                son[l] = i
                prnt[j] = c
                if j < T:
                    prnt[j + 1] = c
                son[c] = j
                c = l
            c = prnt[c]
            if c == 0:  # the root's parent: a leaf may be node 0, never a parent
                return


def _matches(data, chain_limit=64):
    """Greedy LZ77 over `data`: yields a byte (int) or (length, distance),
    each match 3 to F bytes long and at most N - F bytes back."""
    heads = {}  # 3 bytes -> the positions where they start, latest last
    i = 0
    while i < len(data):
        best_len, best_dist = 0, 0
        if i + THRESHOLD < len(data):
            limit = min(F, len(data) - i)
            for p in reversed(heads.get(data[i:i + 3], ())[-chain_limit:]):
                if i - p > N - F:
                    break
                n = 3
                while n < limit and data[p + n] == data[i + n]:
                    n += 1
                if n > best_len:
                    best_len, best_dist = n, i - p
                    if n == limit:
                        break
        step = best_len if best_len > THRESHOLD else 1
        for k in range(i, min(i + step, len(data) - THRESHOLD)):
            heads.setdefault(data[k:k + 3], []).append(k)
        yield data[i] if step == 1 else (best_len, best_dist)
        i += step


def compress(image):
    """The Teledisk image `image` (bytes of a normal one) with advanced
    compression."""
    if image[:2] != b"TD":
        raise ValueError("not a normal Teledisk image")
    header = bytearray(image[:12])
    header[:2] = b"td"
    header[10:12] = crc16(header[:10]).to_bytes(2, "little")
    tree, bits = _Tree(), _Bits()
    for item in _matches(image[12:]):
        c = item if isinstance(item, int) else 255 - THRESHOLD + item[0]
        bits.put(*tree.code(c))
        tree.update(c)
        if not isinstance(item, int):
            code, length = POSITION_CODES[(item[1] - 1) >> 6]
            bits.put(code, length)
            bits.put((item[1] - 1) & 0x3F, 6)
    return bytes(header) + bits.end()
