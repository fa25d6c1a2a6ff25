# The zip format as project saves need it: members copied from one archive
# into another exactly as they are stored. A member's span (its local header,
# compressed bytes and data descriptor) is copied byte for byte, and its
# central record with only the offset of its local header changed, so that
# names in legacy code pages, flags and extra fields (encryption among them)
# stay as they were. A span is copied only when its local header agrees with
# its central record (the name; CRC-32 and sizes, from the data descriptor
# where one follows) and it ends before the central directory, as zipfile
# checks the name when it reads: a record that points at another member's
# header, or whose sizes are not the header's, would make a copy that readers
# take apart differently, and a span reaching into the directory would carry
# stale records inside a member. The archive comment travels with the members.

# An offset or size field that says the value is in the record's ZIP64 field.
cdef object ZIP64_MARK = 0xFFFFFFFF
# The end record of the central directory: 22 bytes and a comment of at most
# 65,535.
cdef Py_ssize_t END_RECORD_REACH = 22 + 0xFFFF


@cython.final
@cython.internal
cdef class MemberSpan:
    """A member to copy: `length` bytes from `offset` on in `file`, its
    central record and its fingerprint."""
    cdef readonly str name
    cdef readonly tuple fingerprint
    cdef object file
    cdef object offset
    cdef object length
    cdef bytes record

    def __cinit__(self, str name, tuple fingerprint, object file, object offset, object length, bytes record):
        self.name, self.fingerprint = name, fingerprint
        self.file, self.offset, self.length, self.record = file, offset, length, record


@cython.final
@cython.internal
cdef class ZipSource:
    """An archive open for copying members from: the readable member of
    each name (of members sharing a name zipfile reads only the last) with
    its central record, in the order of the central directory; the file's
    identity (see file_identity) and the archive comment."""
    cdef readonly str path
    cdef readonly tuple identity
    cdef readonly bytes comment
    cdef object file
    cdef object size
    cdef object directory_start
    cdef object spanned
    cdef dict members
    cdef dict held

    def __cinit__(self, str path, object file, object archive):
        # The one thing of zipfile's own that a copy needs, looked for before
        # anything is written, as another version of zipfile may lack it.
        if not isinstance(getattr(archive, "start_dir", None), int):
            raise RuntimeError(f"This Python's zipfile does not tell where the central directory of {path} "
                               "begins, so the members of the archive cannot be carried")
        self.path, self.identity, self.comment = path, file_identity(file.fileno()), archive.comment
        self.file, self.size = file, os.fstat(file.fileno()).st_size
        self.directory_start, self.spanned = archive.start_dir, 0
        records = central_records(archive, file, path)
        self.members = {info.filename: (info, record) for info, record in zip(archive.infolist(), records)
                        if archive.getinfo(info.filename) is info}
        self.held = archive_fingerprints(archive)

    cdef list names(self):
        return list(self.members)

    cdef dict fingerprints(self):
        """{name: fingerprint} of the members (see member_fingerprint)."""
        return self.held

    cdef close(self):
        self.file.close()

    cdef MemberSpan span(self, str name):
        """The span of member `name`, checked."""
        info, record = self.members[name]
        length = span_length(self.file, info, record, self.size, self.directory_start, self.path)
        # Members of a sound archive never share bytes: shared ones could
        # make the copy many times larger than the archive.
        if self.spanned + length > self.size:
            raise BadZipFile(f"The members of {self.path} overlap")
        self.spanned += length
        return MemberSpan(name, member_fingerprint(info), self.file, info.header_offset, length, record)


cdef ZipSource open_zip_source(str path):
    """The archive at `path` open for copying members from, or None where
    there is no zip archive any more: nothing at `path`, no regular file, or
    a file without the end record of a central directory. A zip archive that
    zipfile cannot read raises BadZipFile naming it, with zipfile's error as
    its cause (also where that is not a BadZipFile)."""
    try:
        file = open_archive_file(path)
    except (FileNotFoundError, NotADirectoryError):
        return None
    except OSError as error:
        if error.errno == errno.EINVAL:
            return None
        raise
    try:
        if not holds_end_record(file):
            file.close()
            return None
        try:
            archive = PyZipFile(file, "r")
        except OSError:
            raise
        except Exception as error:
            raise BadZipFile(f"{path} is a damaged zip archive: {error}") from error
        with archive:
            return ZipSource(path, file, archive)
    except BaseException:
        file.close()
        raise


cdef bint holds_end_record(object file) except -1:
    """Whether the end of `file` holds the signature of an end record."""
    size = os.fstat(file.fileno()).st_size
    file.seek(max(0, size - END_RECORD_REACH))
    return b"PK\x05\x06" in file.read()


cdef tuple member_fingerprint(object info):
    """What tells the content of a member from another of its name, however
    it was compressed: (CRC-32, size) of its ZipInfo."""
    return info.CRC, info.file_size


cdef tuple stored_sizes(object info):
    """What the local header or data descriptor of member `info` must give:
    (CRC-32, compressed size, size)."""
    return info.CRC, info.compress_size, info.file_size


cdef dict archive_fingerprints(object archive):
    """{name: fingerprint} of the members of the open `archive` that zipfile
    reads (of those sharing a name, the last)."""
    return {info.filename: member_fingerprint(info) for info in archive.infolist()}


cdef list central_records(object archive, object file, str path):
    """The central record of each member of the open `archive` read from
    `file` (at `path`), in the order of its infolist, as zipfile reads them
    one after another from where the central directory begins: byte for
    byte, but that a name, extra field or comment that runs past the
    directory, which zipfile reads cut short, is written as zipfile read it,
    so that the copy opens again and names the member as the original did."""
    records = []
    position = archive.start_dir
    for info in archive.infolist():
        file.seek(position)
        record = file.read(46)
        if len(record) < 46 or record[:4] != b"PK\x01\x02":
            raise BadZipFile(f"The central record of the member {info.filename} of {path} is damaged")
        record += file.read(record_tail_length(record))
        position += 46 + record_tail_length(record)
        # The name as zipfile decoded it, in the bytes it was read from.
        name = info.orig_filename.encode("utf-8" if info.flag_bits & 0x800 else "cp437")
        tail = name + info.extra + info.comment
        if record[46:] != tail:
            record = (record[:28] + len(name).to_bytes(2, "little") + len(info.extra).to_bytes(2, "little")
                      + len(info.comment).to_bytes(2, "little") + record[34:46] + tail)
        records.append(record)
    return records


cdef object record_tail_length(bytes record):
    """The bytes of name, extra fields and comment of a central record."""
    return little_endian(record, 28, 2) + little_endian(record, 30, 2) + little_endian(record, 32, 2)


cdef object span_length(object file, object info, bytes record, object size, object directory_start, str path):
    """How many bytes member `info` (of central record `record`) takes up in
    the archive `file` of `size` bytes from its local header on: the header
    with the name and extra fields it declares, the compressed bytes and the
    data descriptor after them; checked to end before the central directory
    (at `directory_start`) and to agree with the central record."""
    offset = info.header_offset
    header = b""
    if 0 <= offset <= size - 30:
        file.seek(offset)
        header = file.read(30)
    if len(header) < 30 or header[:4] != b"PK\x03\x04":
        raise BadZipFile(f"The member {info.filename} of {path} has no local header")
    name = file.read(little_endian(header, 26, 2))
    extra = file.read(little_endian(header, 28, 2))
    length = 30 + little_endian(header, 26, 2) + little_endian(header, 28, 2) + info.compress_size
    found = local_header_sizes(header, extra)
    if info.flag_bits & 0x08:
        file.seek(offset + length)
        described = descriptor_length(file.read(24), info, record, extra)
        found = stored_sizes(info) if described else None
        length += described
    if offset + length > size:
        raise BadZipFile(f"The member {info.filename} of {path} runs past the end of its archive")
    if offset + length > directory_start:
        raise BadZipFile(f"The member {info.filename} of {path} runs into the central directory")
    if local_name(name, header) != info.orig_filename or found != stored_sizes(info):
        raise BadZipFile(f"The local header of the member {info.filename} of {path} does not match its "
                         "central record")
    return length


cdef object descriptor_length(bytes descriptor, object info, bytes record, bytes extra):
    """The length of the data descriptor that begins `descriptor`, found as
    readers find it: CRC-32 and both sizes, 8 bytes each where the local
    header has a ZIP64 field or the central record keeps the sizes in one
    (as Java and Go write members over 4 GiB, with no ZIP64 field in the
    local header), after a signature that may be left out; 0 where no
    reading gives the central record's values."""
    sizes_in_zip64 = little_endian(record, 20, 4) == ZIP64_MARK or little_endian(record, 24, 4) == ZIP64_MARK
    width = 8 if sizes_in_zip64 or zip64_field(extra) is not None else 4
    # A CRC-32 may equal the signature, so without it is tried too.
    for at in (4, 0):
        if at == 4 and descriptor[:4] != b"PK\x07\x08":
            continue
        found = (little_endian(descriptor, at, 4), little_endian(descriptor, at + 4, width),
                 little_endian(descriptor, at + 4 + width, width))
        if found == stored_sizes(info):
            return at + 4 + 2 * width
    return 0


cdef str local_name(bytes name, bytes header):
    """The name of a local header as zipfile reads it (UTF-8 where flagged,
    else code page 437), or None where it is no UTF-8."""
    try:
        return name.decode("utf-8" if little_endian(header, 6, 2) & 0x800 else "cp437")
    except UnicodeDecodeError:
        return None


cdef tuple local_header_sizes(bytes header, bytes extra):
    """(CRC-32, compressed size, size) that a local header gives; sizes
    marked for its ZIP64 field are read from there, in their fixed order."""
    crc, compressed, size = little_endian(header, 14, 4), little_endian(header, 18, 4), little_endian(header, 22, 4)
    field = zip64_field(extra)
    if field is not None:
        at, end = field
        if size == ZIP64_MARK and at + 8 <= end:
            size = little_endian(extra, at, 8)
            at += 8
        if compressed == ZIP64_MARK and at + 8 <= end:
            compressed = little_endian(extra, at, 8)
    return crc, compressed, size


cdef tuple write_zip_archive(object sink, str name, bytes data, list spans, bytes comment):
    """Writes to `sink` an archive of `data` as its first member `name`,
    made by zipfile, then the members of `spans`, with `comment` as the
    archive comment. Returns the fingerprint of the first member."""
    cdef MemberSpan span
    local, record, fingerprint = zipfile_member(name, data)
    records = [moved_record(record, sink.tell(), name)]
    sink.write(local)
    for span in spans:
        records.append(moved_record(span.record, sink.tell(), span.name))
        copy_span(span, sink)
    start = sink.tell()
    directory = b"".join(records)
    sink.write(directory)
    sink.write(end_records(len(records), start, len(directory), comment))
    return fingerprint


cdef tuple zipfile_member(str name, bytes data):
    """(local header and bytes, central record, fingerprint) of `data` as
    zipfile stores it as member `name` at the start of an archive."""
    from io import BytesIO
    buffer = BytesIO()
    with ZipFile(buffer, "w") as archive:
        archive.writestr(name, data)
        fingerprint = member_fingerprint(archive.infolist()[0])
    written = buffer.getvalue()
    local = 30 + little_endian(written, 26, 2) + little_endian(written, 28, 2) + len(data)
    record = written[local:local + 46]
    return (memoryview(written)[:local], record + written[local + 46:local + 46 + record_tail_length(record)],
            fingerprint)


cdef int copy_span(MemberSpan span, object sink) except -1:
    span.file.seek(span.offset)
    left = span.length
    while left:
        piece = span.file.read(min(left, 1 << 20))
        if not piece:
            raise BadZipFile(f"The member {span.name} runs past the end of its archive")
        sink.write(piece)
        left -= len(piece)
    return 0


cdef bytes moved_record(bytes record, object offset, str name):
    """The central record `record` of member `name` with its local header at
    `offset`: in its ZIP64 field where the offset is there, else in its own
    field, moved into a ZIP64 field when it does not fit."""
    name_end = 46 + little_endian(record, 28, 2)
    extra = record[name_end:name_end + little_endian(record, 30, 2)]
    in_zip64 = little_endian(record, 42, 4) == ZIP64_MARK
    if not in_zip64 and offset < ZIP64_MARK:
        return record[:42] + offset.to_bytes(4, "little") + record[46:]
    field = zip64_field(extra)
    if field is None and in_zip64:
        raise BadZipFile(f"The member {name} has no ZIP64 field for its offset")
    if field is None:
        extra = b"\x01\x00\x08\x00" + offset.to_bytes(8, "little") + extra
    else:
        # The offset follows the sizes that the record says are in the field.
        start, end = field
        at = start + 8 * ((little_endian(record, 24, 4) == ZIP64_MARK) + (little_endian(record, 20, 4) == ZIP64_MARK))
        if in_zip64:
            if at + 8 > end:
                raise BadZipFile(f"The ZIP64 field of the member {name} is damaged")
            extra = extra[:at] + offset.to_bytes(8, "little") + extra[at + 8:]
            return record[:name_end] + extra + record[name_end + len(extra):]
        extra = (extra[:start - 2] + (end - start + 8).to_bytes(2, "little") + extra[start:at]
                 + offset.to_bytes(8, "little") + extra[at:])
    if len(extra) > 0xFFFF:
        raise BadZipFile(f"The extra fields of the member {name} leave no room for a ZIP64 offset")
    # Readers need version 4.5 for ZIP64 fields.
    return (record[:6] + max(little_endian(record, 6, 2), 45).to_bytes(2, "little") + record[8:30]
            + len(extra).to_bytes(2, "little") + record[32:42] + b"\xff\xff\xff\xff" + record[46:name_end]
            + extra + record[name_end + little_endian(record, 30, 2):])


cdef object zip64_field(bytes extra):
    """(start, end) of the data of the ZIP64 field in the extra fields
    `extra`, or None without one."""
    at = 0
    while at + 4 <= len(extra):
        if little_endian(extra, at, 2) == 1:
            return at + 4, min(at + 4 + little_endian(extra, at + 2, 2), len(extra))
        at += 4 + little_endian(extra, at + 2, 2)
    return None


cdef bytes end_records(object count, object start, object size, bytes comment):
    """The end of the central directory of `count` records, `size` bytes from
    `start`, with the ZIP64 records before it where the plain one cannot
    hold these; the plain one ends with the archive comment."""
    plain = (b"PK\x05\x06" + bytes(4) + min(count, 0xFFFF).to_bytes(2, "little") * 2
             + min(size, ZIP64_MARK).to_bytes(4, "little") + min(start, ZIP64_MARK).to_bytes(4, "little")
             + len(comment).to_bytes(2, "little") + comment)
    if count < 0xFFFF and size < ZIP64_MARK and start < ZIP64_MARK:
        return plain
    return (b"PK\x06\x06" + (44).to_bytes(8, "little") + (45).to_bytes(2, "little") * 2 + bytes(8)
            + count.to_bytes(8, "little") * 2 + size.to_bytes(8, "little") + start.to_bytes(8, "little")
            + b"PK\x06\x07" + bytes(4) + (start + size).to_bytes(8, "little") + (1).to_bytes(4, "little") + plain)


cdef inline object little_endian(object data, Py_ssize_t at, Py_ssize_t width):
    """The unsigned number of `width` bytes at `at` of `data`, least
    significant first."""
    return int.from_bytes(data[at:at + width], "little")
