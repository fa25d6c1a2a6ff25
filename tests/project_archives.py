"""Builds ".z3o" project archives and project documents for the tests, with
zipfile and plain text, so the module's reader is checked from outside."""
import bz2
import lzma
import struct
import warnings
import zipfile
import zlib

DECLARATION = "<?xml version='1.0' encoding='utf-8'?>"
DOCTYPE = "<!DOCTYPE projml>"


def project_xml(body="", attributes='structure_version="3" activeWorkspace="main" dir="/data/p"',
                prolog=DECLARATION + "\n" + DOCTYPE):
    """A project document whose root holds `body`."""
    return f"{prolog}\n<project {attributes}>{body}</project>\n"


def group(tag, *children, zor="files"):
    """A file group: `children` are (tag, text) pairs or ready XML texts."""
    inner = "".join(c if isinstance(c, str) else f"<{c[0]}>{c[1]}</{c[0]}>" for c in children)
    return f'<{tag} zor="{zor}">{inner}</{tag}>'


def write_archive(path, members, compression=zipfile.ZIP_STORED):
    """An archive holding `members` ({name: str or bytes}) in order; returns path."""
    with zipfile.ZipFile(path, "w", compression) as archive:
        for name, data in members.items():
            archive.writestr(name, data)
    return str(path)


def write_project(path, body="", members=None):
    """An archive holding a project document around `body`, then `members`."""
    return write_archive(path, {"project.xml": project_xml(body), **(members or {})})


CSV = b"time,force\n0.0,1.5\n0.1,2.5\n"
POINTER = '<csvfile type="qintor">prj:/analog/run.csv</csvfile>'


def rich_archive(path):
    """A project with analog data, a binary member, a directory entry and
    members of both compressions, with times and modes of their own."""
    with zipfile.ZipFile(path, "w") as archive:
        archive.writestr(zipfile.ZipInfo("pfs/", (2001, 2, 3, 4, 5, 6)), b"")
        csv_info = zipfile.ZipInfo("pfs/analog/run.csv", (2020, 1, 2, 3, 4, 6))
        csv_info.external_attr = 0o640 << 16
        archive.writestr(csv_info, CSV, zipfile.ZIP_DEFLATED)
        archive.writestr("project.xml", f"<project>{group('files', ('datafile', 'a.out'), POINTER)}</project>")
        archive.writestr(zipfile.ZipInfo("images/ref.bin", (2019, 5, 6, 7, 8, 10)), bytes(range(256)) * 1000)
    return str(path)


def packed(method, size, unit=b" ", head=b"", tail=b""):
    """(compressed bytes, CRC-32) of `head`, `unit` repeated up to `size`
    bytes in all and `tail`, compressed as a zip member of `method` is."""
    if method == zipfile.ZIP_STORED:
        data = head + unit * ((size - len(head) - len(tail)) // len(unit)) + tail
        return data, zlib.crc32(data)
    compressor, prefix = {
        zipfile.ZIP_DEFLATED: lambda: (zlib.compressobj(9, zlib.DEFLATED, -15), b""),
        zipfile.ZIP_BZIP2: lambda: (bz2.BZ2Compressor(9), b""),
        # zip's LZMA header: version 9.4, the size of the properties, then
        # lc 3, lp 0, pb 2 and a dictionary of 256 KiB (preset 0).
        zipfile.ZIP_LZMA: lambda: (lzma.LZMACompressor(lzma.FORMAT_RAW, filters=[{"id": lzma.FILTER_LZMA1, "preset": 0}]),
                                   b"\x09\x04\x05\x00\x5d" + (1 << 18).to_bytes(4, "little")),
    }[method]()
    piece = unit * ((1 << 20) // len(unit))
    pieces, crc = [prefix, compressor.compress(head)], zlib.crc32(head)
    left = size - len(head) - len(tail)
    while left > 0:
        chunk = piece[:left]
        pieces.append(compressor.compress(chunk))
        crc = zlib.crc32(chunk, crc)
        left -= len(chunk)
    pieces += [compressor.compress(tail), compressor.flush()]
    return b"".join(pieces), zlib.crc32(tail, crc)


def raw_archive(path, entries):
    """An archive written byte by byte, so that it may lie: `entries` are
    (name, method, (compressed bytes, CRC-32), declared size) and, where it
    differs from the bytes' length, the declared compressed size."""
    with open(path, "wb") as out:
        directory = []
        for name, method, (data, crc), size, *compressed_size in entries:
            sizes = (crc, *(compressed_size or [len(data)]), size)
            directory.append(struct.pack("<4s6H3L5H2L", b"PK\x01\x02", 63, 63, 0, method, 0, 33, *sizes,
                                         len(name), 0, 0, 0, 0, 0o644 << 16, out.tell()) + name.encode())
            out.write(struct.pack("<4s5H3L2H", b"PK\x03\x04", 63, 0, method, 0, 33, *sizes, len(name), 0))
            out.write(name.encode() + data)
        start = out.tell()
        out.write(b"".join(directory))
        out.write(struct.pack("<4s4H2LH", b"PK\x05\x06", 0, 0, len(entries), len(entries),
                              out.tell() - start, start, 0))
    return str(path)


def zip_bomb(path, name, size, head=b"", tail=b""):
    """An archive whose member `name` inflates to `size` bytes (mostly blanks)
    from a few hundred kilobytes."""
    return raw_archive(path, [(name, zipfile.ZIP_DEFLATED, packed(zipfile.ZIP_DEFLATED, size, b" ", head, tail), size)])


def members(path):
    """{name: bytes} of every member of the archive at `path`."""
    with zipfile.ZipFile(path) as archive:
        return {name: archive.read(name) for name in archive.namelist()}


def stored_members(path):
    """{name: (method, CRC-32, size, compressed bytes)} of every member of the
    archive at `path`, its bytes as they are stored, read past its local header."""
    with open(path, "rb") as file, zipfile.ZipFile(file) as archive:
        found = {}
        for info in archive.infolist():
            file.seek(info.header_offset + 26)
            name_length, extra_length = struct.unpack("<HH", file.read(4))
            file.seek(info.header_offset + 30 + name_length + extra_length)
            found[info.filename] = (info.compress_type, info.CRC, info.file_size, file.read(info.compress_size))
        return found


def member_records(path):
    """{name: (time, method, attributes, bytes)} of every member of the
    archive at `path` but "project.xml"."""
    with zipfile.ZipFile(path) as archive:
        return {i.filename: (i.date_time, i.compress_type, i.external_attr, archive.read(i))
                for i in archive.infolist() if i.filename != "project.xml"}


def rewrite(path, change):
    """Rewrites the archive at `path` as another tool would: `change` gets
    {name: bytes} of its members and edits it."""
    held = members(path)
    change(held)
    write_archive(path, held)


class NothingWarned(warnings.catch_warnings):
    """Turns every warning inside it into an error."""

    def __enter__(self):
        super().__enter__()
        warnings.simplefilter("error")
