"""CD dumps that no tool here writes, made from an ISO image: raw sectors
(2352 bytes, or 2448 with 96 bytes of subchannel), CloneCD (.ccd, .img,
.sub), Alcohol 120% (.mds, .mdf) and Nero (.nrg, the NER5 and the older NERO
footer), in the layouts drawn at the top of src/platform/media/clone_cd.cc,
alcohol_image.cc and nero_image.cc.
"""

import os
import struct

SYNC = b"\0" + b"\xff" * 10 + b"\0"


def bcd(n):
    return (n // 10) << 4 | n % 10


def raw_sector(address, data, mode=1, subchannel=False):
    """One raw sector of disc address `address` holding 2048 bytes of data."""
    frames = address + 150
    header = bytes((bcd(frames // 4500), bcd(frames // 75 % 60), bcd(frames % 75), mode))
    body = data if mode == 1 else b"\0\0\x08\0\0\0\x08\0" + data
    sector = SYNC + header + body
    sector += bytes(2352 - len(sector))
    return sector + (bytes(96) if subchannel else b"")


def raw_sectors(iso, mode=1, subchannel=False, first_address=0):
    """The ISO's 2048-byte blocks as raw sectors from `first_address` on."""
    return b"".join(raw_sector(first_address + k, iso[k * 2048:(k + 1) * 2048], mode, subchannel)
                    for k in range(len(iso) // 2048))


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def write_ccd(stem, iso, mode=1):
    """stem.ccd, stem.img (raw sectors) and stem.sub (its subchannel)."""
    sectors = len(iso) // 2048
    write(stem + ".img", raw_sectors(iso, mode))
    write(stem + ".sub", bytes(96 * sectors))
    with open(stem + ".ccd", "w") as f:
        f.write("[CloneCD]\nVersion=3\n[Disc]\nTocEntries=4\nSessions=1\nDataTracksScrambled=0\n"
                "[Session 1]\nPreGapMode=%d\nPreGapSubC=0\n" % mode)
        f.write("[Entry 0]\nSession=1\nPoint=0xa0\nADR=0x01\nControl=0x04\nPLBA=-150\n")
        f.write("[Entry 1]\nSession=1\nPoint=0xa2\nADR=0x01\nControl=0x04\nPLBA=%d\n" % sectors)
        f.write("[Entry 2]\nSession=1\nPoint=0x01\nADR=0x01\nControl=0x04\nPLBA=0\n")
        f.write("[TRACK 1]\nMODE=%d\nINDEX 1=0\n" % mode)
    return stem + ".ccd"


def write_mds(stem, iso, subchannel=False, name=b"*.mdf"):
    """stem.mds and stem.mdf: one session, one mode 1 track of raw sectors."""
    sectors = len(iso) // 2048
    write(stem + ".mdf", raw_sectors(iso, 1, subchannel))
    session_at, track_at = 88, 88 + 24
    extra_at = track_at + 80
    names_at = extra_at + 8
    name_at = names_at + 16
    header = b"MEDIA DESCRIPTOR" + bytes((1, 3)) + struct.pack("<HH", 0, 1) + bytes(58) + \
        struct.pack("<II", session_at, 0)
    session = struct.pack("<iiHBBHHII", -150, sectors, 1, 1, 0, 1, 1, 0, track_at)
    track = struct.pack("<BBBBB7sIH18sIQII24s", 0xAA, 8 if subchannel else 0, 0x14, 0, 1, bytes(7),
                        extra_at, 2448 if subchannel else 2352, bytes(18), 0, 0, 1, names_at, bytes(24))
    extra = struct.pack("<II", 150, sectors)
    names = struct.pack("<IB11s", name_at, 0, bytes(11))
    write(stem + ".mds", header + session + track + extra + names + name + b"\0")
    return stem + ".mds"


def write_nrg(path, iso, new_footer=True):
    """A Nero image: NER5 (DAOX, CUEX, raw mode 1 sectors) or the older NERO
    (ETNF, 2048-byte mode 1 sectors)."""
    sectors = len(iso) // 2048
    if new_footer:
        data = raw_sectors(iso)
        cue = b"".join(struct.pack(">BBBBi", 0x41, t, i, 0, a)
                       for t, i, a in ((0, 0, -150), (1, 0, -150), (1, 1, 0), (0xAA, 1, sectors)))
        dao = struct.pack(">I14sHBB", 0, bytes(14), 0, 1, 1) + \
            struct.pack(">12sHB3sQQQ", bytes(12), 2352, 0x05, bytes(3), 0, 0, len(data))
        chunks = b"CUEX" + struct.pack(">I", len(cue)) + cue + b"DAOX" + struct.pack(">I", len(dao)) + dao
        footer = b"NER5" + struct.pack(">Q", len(data))
    else:
        data = iso[:sectors * 2048]
        etn = struct.pack(">IIIII", 0, len(data), 0x00, 0, 0)
        chunks = b"ETNF" + struct.pack(">I", len(etn)) + etn
        footer = b"NERO" + struct.pack(">I", len(data))
    sinf = b"SINF" + struct.pack(">II", 4, 1)
    write(path, data + chunks + sinf + b"END!" + bytes(4) + footer)
    return path


def write_raw(path, iso, subchannel=False, mode=1):
    write(path, raw_sectors(iso, mode, subchannel))
    return path


if __name__ == "__main__":
    import sys
    iso_bytes = open(sys.argv[1], "rb").read()
    out = sys.argv[2]
    os.makedirs(out, exist_ok=True)
    write_ccd(os.path.join(out, "clone"), iso_bytes)
    write_mds(os.path.join(out, "alcohol"), iso_bytes)
    write_nrg(os.path.join(out, "nero.nrg"), iso_bytes)
