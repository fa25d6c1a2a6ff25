# Saving a project archive through the library's file replacement, as data
# sets are saved: a failure at any point, or a process killed while it
# writes, leaves the old archive as it was and nothing beside it. The members
# other than "project.xml" (the analog data among them) travel with the
# project: those of the archive it was last read from or saved to go into the
# new archive, wherever it is saved, and nothing of an archive it replaces is
# kept. A member travels exactly as stored: its local header, compressed
# bytes and data descriptor byte for byte, and its central record with only
# the offset of its local header changed, so that names in legacy code pages,
# flags and extra fields (encryption among them) stay as they were.

from io import BytesIO

# An offset or size field that says the value is in the record's ZIP64 field.
cdef object ZIP64_MARK = 0xFFFFFFFF


cdef tuple write_project_archive(str path, bytes document, object source, tuple expected):
    """Stores `document` as the member "project.xml" of a new archive at
    `path`, followed by the other members of the archive at `source` (None
    for none), which held those named in `expected` when it was last read or
    written; when it is gone since, a warning names them. A symbolic link
    stays a link and the file it names gets the new archive. Returns the
    archive written (its absolute path, links followed) and the names of the
    members it carries."""
    file = open_source_archive(source, expected)
    if file is None:
        written = write_file_replacing(path, lambda sink: write_members(sink, document, None, []))
        return os.path.abspath(written), ()
    with file, PyZipFile(file, "r") as old:
        members = stored_members(old, file, source)
        written = write_file_replacing(path, lambda sink: write_members(sink, document, file, members))
    return os.path.abspath(written), tuple(member.name for member in members)


cdef object open_source_archive(object source, tuple expected):
    """The archive file at `source`, or None for none or one that is gone."""
    if source is None:
        return None
    try:
        return open_archive_file(source)
    except FileNotFoundError:
        if expected:
            warnings.warn(f"{source} is gone, so its members {', '.join(expected)} could not be carried")
        return None


cdef class StoredMember:
    """A member to carry: the bytes it takes up in its archive from its local
    header on, and its central record."""
    cdef readonly str name
    cdef object offset
    cdef object length
    cdef bytes record

    def __cinit__(self, str name, object offset, object length, bytes record):
        self.name, self.offset, self.length, self.record = name, offset, length, record


cdef list stored_members(object old, object file, str source):
    """The members of the open archive `old` read from `file` to carry: every
    member but "project.xml", checked to lie within the archive."""
    # The one thing of zipfile's own that a carry needs, looked for before
    # anything is written, as another version of zipfile may lack it.
    if not isinstance(getattr(old, "start_dir", None), int):
        raise RuntimeError(f"This Python's zipfile does not tell where the central directory of {source} "
                           "begins, so the members of the archive cannot be carried")
    size = os.fstat(file.fileno()).st_size
    members = []
    carried = 0
    for info, record in zip(old.infolist(), central_records(old, file, size)):
        # Of members sharing a name only the last one can be read.
        if info.filename == "project.xml" or old.getinfo(info.filename) is not info:
            continue
        length = stored_length(file, info, size)
        # Members of a sound archive never share bytes: shared ones could
        # make the copy many times larger than the archive.
        carried += length
        if carried > size:
            raise BadZipFile(f"The members of {source} overlap")
        members.append(StoredMember(info.filename, info.header_offset, length, record))
    return members


cdef list central_records(object old, object file, object size):
    """The central record of each member of `old`, byte for byte, in the
    order of its infolist: zipfile reads them one after another from where
    the central directory begins."""
    records = []
    position = old.start_dir
    for info in old.infolist():
        file.seek(position)
        record = file.read(46)
        if len(record) == 46 and record[:4] == b"PK\x01\x02":
            record += file.read(u16(record, 28) + u16(record, 30) + u16(record, 32))
        if len(record) < 46 or len(record) != 46 + u16(record, 28) + u16(record, 30) + u16(record, 32):
            raise BadZipFile(f"The central record of the member {info.filename} is damaged")
        records.append(record)
        position += len(record)
    return records


cdef object stored_length(object file, object info, object size):
    """How many bytes member `info` takes up in the archive `file` of `size`
    bytes from its local header on: the header, the compressed bytes and the
    data descriptor after them; checked to lie within the archive."""
    offset = info.header_offset
    header = b""
    if 0 <= offset <= size - 30:
        file.seek(offset)
        header = file.read(30)
    if len(header) < 30 or header[:4] != b"PK\x03\x04":
        raise BadZipFile(f"The member {info.filename} has no local header")
    extra = file.read(u16(header, 26) + u16(header, 28))[u16(header, 26):]
    length = 30 + u16(header, 26) + u16(header, 28) + info.compress_size
    if info.flag_bits & 0x08:
        # CRC-32 and both sizes, 8 bytes each where the header has a ZIP64
        # field, after a signature that may be left out.
        file.seek(offset + length)
        length += (4 if file.read(4) == b"PK\x07\x08" else 0) + (20 if zip64_field(extra) else 12)
    if offset + length > size:
        raise BadZipFile(f"The member {info.filename} runs past the end of its archive")
    return length


cdef int write_members(object sink, bytes document, object file, list members) except -1:
    """Writes the archive of `document` as "project.xml" and `members`, read
    from `file`, to `sink`."""
    cdef StoredMember member
    local, record = document_member(document)
    sink.write(local)
    records = [record]
    for member in members:
        records.append(moved_record(member.record, sink.tell()))
        copy_bytes(file, member.offset, member.length, sink, member.name)
    start = sink.tell()
    directory = b"".join(records)
    sink.write(directory)
    sink.write(end_records(len(records), start, len(directory)))
    return 0


cdef tuple document_member(bytes document):
    """(local header and bytes, central record) of `document` as zipfile
    stores it as "project.xml" at the start of an archive."""
    buffer = BytesIO()
    with ZipFile(buffer, "w") as archive:
        archive.writestr("project.xml", document)
    data = buffer.getvalue()
    local = 30 + u16(data, 26) + u16(data, 28) + len(document)
    return memoryview(data)[:local], data[local:local + 46 + u16(data, local + 28) + u16(data, local + 30)
                                          + u16(data, local + 32)]


cdef int copy_bytes(object file, object start, object length, object sink, str name) except -1:
    file.seek(start)
    while length:
        piece = file.read(min(length, 1 << 20))
        if not piece:
            raise BadZipFile(f"The member {name} runs past the end of its archive")
        sink.write(piece)
        length -= len(piece)
    return 0


cdef bytes moved_record(bytes record, object offset):
    """The central record `record` with its local header at `offset`: in its
    ZIP64 field where the offset is there, else in its own field, moved into
    a ZIP64 field when it does not fit."""
    name_end = 46 + u16(record, 28)
    extra = record[name_end:name_end + u16(record, 30)]
    in_zip64 = u32(record, 42) == ZIP64_MARK
    if not in_zip64 and offset < ZIP64_MARK:
        return record[:42] + offset.to_bytes(4, "little") + record[46:]
    field = zip64_field(extra)
    if field is None and in_zip64:
        raise BadZipFile(f"The member {record[46:name_end]!r} has no ZIP64 field for its offset")
    if field is None:
        extra = b"\x01\x00\x08\x00" + offset.to_bytes(8, "little") + extra
    else:
        # The offset follows the sizes that the record says are in the field.
        start, end = field
        at = start + 8 * ((u32(record, 24) == ZIP64_MARK) + (u32(record, 20) == ZIP64_MARK))
        if in_zip64:
            if at + 8 > end:
                raise BadZipFile(f"The ZIP64 field of the member {record[46:name_end]!r} is damaged")
            extra = extra[:at] + offset.to_bytes(8, "little") + extra[at + 8:]
            return record[:name_end] + extra + record[name_end + len(extra):]
        extra = (extra[:start - 2] + (end - start + 8).to_bytes(2, "little") + extra[start:at]
                 + offset.to_bytes(8, "little") + extra[at:])
    if len(extra) > 0xFFFF:
        raise BadZipFile(f"The extra fields of the member {record[46:name_end]!r} leave no room for a ZIP64 offset")
    # Readers need version 4.5 for ZIP64 fields.
    return (record[:6] + max(u16(record, 6), 45).to_bytes(2, "little") + record[8:30]
            + len(extra).to_bytes(2, "little") + record[32:42] + b"\xff\xff\xff\xff" + record[46:name_end]
            + extra + record[name_end + u16(record, 30):])


cdef object zip64_field(bytes extra):
    """(start, end) of the data of the ZIP64 field in the extra fields
    `extra`, or None without one."""
    at = 0
    while at + 4 <= len(extra):
        if u16(extra, at) == 1:
            return at + 4, min(at + 4 + u16(extra, at + 2), len(extra))
        at += 4 + u16(extra, at + 2)
    return None


cdef bytes end_records(object count, object start, object size):
    """The end of the central directory of `count` records, `size` bytes from
    `start`, with the ZIP64 records before it where the plain one cannot
    hold these."""
    plain = (b"PK\x05\x06" + bytes(4) + min(count, 0xFFFF).to_bytes(2, "little") * 2
             + min(size, ZIP64_MARK).to_bytes(4, "little") + min(start, ZIP64_MARK).to_bytes(4, "little") + bytes(2))
    if count < 0xFFFF and size < ZIP64_MARK and start < ZIP64_MARK:
        return plain
    return (b"PK\x06\x06" + (44).to_bytes(8, "little") + (45).to_bytes(2, "little") * 2 + bytes(8)
            + count.to_bytes(8, "little") * 2 + size.to_bytes(8, "little") + start.to_bytes(8, "little")
            + b"PK\x06\x07" + bytes(4) + (start + size).to_bytes(8, "little") + (1).to_bytes(4, "little") + plain)


cdef inline object u16(object data, Py_ssize_t at):
    return int.from_bytes(data[at:at + 2], "little")


cdef inline object u32(object data, Py_ssize_t at):
    return int.from_bytes(data[at:at + 4], "little")
