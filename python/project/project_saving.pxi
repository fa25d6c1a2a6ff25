# Saving a project archive through the library's file replacement, as data
# sets are saved: a failure at any point, or a process killed while it
# writes, leaves the old archive as it was and nothing beside it. The members
# other than "project.xml" (the analog data among them) travel with the
# project: those of the archive it was read from go into the new archive,
# wherever it is saved, and nothing of an archive it replaces is kept.

# Where zipfile itself switches a member's header to the ZIP64 form.
cdef object ZIP64_SIZE = (1 << 31) - 1


cdef int write_project_archive(str path, bytes document, object source) except -1:
    """Stores `document` as the member "project.xml" of a new archive at
    `path`, followed by the other members of the archive at `source` (None
    for none). A symbolic link stays a link and the file it names gets the
    new archive."""
    def write(sink):
        with ZipFile(sink, "w") as archive:
            archive.writestr("project.xml", document)
            if source is not None:
                carry_members(source, archive)
    write_file_replacing(path, write)
    return 0


cdef int carry_members(str source, object archive) except -1:
    """Copies every member but "project.xml" of the archive at `source` into
    `archive` as it is stored there: its compressed bytes unchanged, under
    its own name, time, mode and method. Nothing is inflated, so a member
    costs a buffer whatever it holds. An archive that is gone since it was
    read holds nothing to carry."""
    try:
        file = open_archive_file(source)
    except FileNotFoundError:
        return 0
    with file, PyZipFile(file, "r") as old:
        size = os.fstat(file.fileno()).st_size
        carried = 0
        for info in old.infolist():
            # Of members sharing a name only the last one can be read.
            if info.filename == "project.xml" or old.getinfo(info.filename) is not info:
                continue
            # Members of a sound archive never share bytes: shared ones could
            # make the copy many times larger than the archive.
            carried += info.compress_size
            if carried > size:
                raise BadZipFile(f"The members of {source} overlap")
            copy_compressed_member(archive, info, file, member_data_start(file, info, size))
    return 0


cdef object member_data_start(object file, object info, object size):
    """Where the compressed bytes of `info` begin in the archive `file` of
    `size` bytes, after the member's local header; checked to lie within it."""
    file.seek(info.header_offset)
    header = file.read(30)
    if len(header) < 30 or header[:4] != b"PK\x03\x04":
        raise BadZipFile(f"The member {info.filename} has no local header")
    start = info.header_offset + 30 + int.from_bytes(header[26:28], "little") + int.from_bytes(header[28:30], "little")
    if start + info.compress_size > size:
        raise BadZipFile(f"The member {info.filename} runs past the end of its archive")
    return start


cdef int copy_compressed_member(object archive, object info, object file, object start) except -1:
    """Appends member `info`, whose compressed bytes begin at `start` in
    `file`, to `archive`, which zipfile is writing. zipfile writes members
    only from their inflated bytes, so the member's header and bytes go where
    its next member would, and the member joins the list from which it writes
    the central directory on close."""
    carried = carried_info(info)
    sink = archive.fp
    sink.seek(archive.start_dir)
    carried.header_offset = archive.start_dir
    zip64 = max(carried.file_size, carried.compress_size) > ZIP64_SIZE
    sink.write(carried.FileHeader(zip64))
    file.seek(start)
    left = carried.compress_size
    while left:
        piece = file.read(min(left, 1 << 20))
        if not piece:
            raise BadZipFile(f"The member {info.filename} runs past the end of its archive")
        sink.write(piece)
        left -= len(piece)
    if carried.flag_bits & 0x08:
        # The member's sizes follow its bytes, as in the archive it came from.
        width = 8 if zip64 else 4
        sink.write(b"PK\x07\x08" + carried.CRC.to_bytes(4, "little") + carried.compress_size.to_bytes(width, "little")
                   + carried.file_size.to_bytes(width, "little"))
    archive.start_dir = sink.tell()
    archive.filelist.append(carried)
    archive.NameToInfo[carried.filename] = carried
    return 0


cdef object carried_info(object info):
    """The record of `info` as it is written anew: all of it but the extra
    fields, where zipfile adds a ZIP64 field of its own when one is needed."""
    carried = ZipInfo(info.filename, info.date_time)
    carried.compress_type = info.compress_type
    carried.flag_bits = info.flag_bits
    carried.comment = info.comment
    carried.create_system = info.create_system
    carried.internal_attr = info.internal_attr
    carried.external_attr = info.external_attr
    carried.CRC = info.CRC
    carried.compress_size = info.compress_size
    carried.file_size = info.file_size
    return carried
