# The analog-data table of a project: a CSV member of the archive, named by a
# "csvfile" element of type "qintor" in a file group. It is read from the
# archive on disk, not from the document in memory.

cdef object analog_data_member(object root):
    """The archive member the pointer names, or None without a pointer. Of
    the group tags the last that holds a pointer wins; within one tag, the
    first pointer in document order."""
    pointer = None
    for tag in FILE_GROUPS:
        if root.find(tag + "/csvfile") is None:
            continue
        for element in root.xpath("//" + tag + "/csvfile"):
            if element.get("type") == "qintor":
                pointer = str(element.xpath("./text()")[0])
                break
    if pointer is not None and pointer.startswith("prj:"):
        return "pfs" + pointer[4:]
    return pointer


# A table may hold one cell per byte of its text and TABLE_CELLS_PER_BYTE per
# byte it takes up in the archive, or TABLE_CELL_FLOOR where that is more. A
# full row of numbers takes two bytes a cell or more; only rows far shorter
# than the header, each filled up with None, could hold more, and make the
# cost of a read grow with the product of rows and columns. A cell costs some
# 60 bytes of memory, and tables of numbers deflate a few times to some 3
# bytes a cell, so the second bound keeps a read within some 250 times the
# member's compressed size while leaving real tables ten times the room.
cdef Py_ssize_t TABLE_CELL_FLOOR = 1 << 20
cdef Py_ssize_t TABLE_CELLS_PER_BYTE = 4


cdef dict read_analog_table(str path, str member):
    """{"header": column names, name: column values as read, ...}."""
    with open_archive_file(path) as file, PyZipFile(file, "r") as archive:
        info = checked_member_info(archive, member)
        with archive.open(info) as raw:
            # The csv module wants newline="" (quoted fields may hold line
            # breaks); utf-8-sig drops a byte order mark before the first name.
            reader = csv.DictReader(TextIOWrapper(raw, encoding="utf-8-sig", newline=""))
            header = reader.fieldnames
            if header is None:
                raise AttributeError("Expected the csv to have a header")
            table = {"header": header}
            for name in header:
                table[name] = []
            columns = [table[name] for name in header]
            stored = stored_size(archive, info)
            cells = max(min(info.file_size, TABLE_CELLS_PER_BYTE * stored), TABLE_CELL_FLOOR)
            for row in reader:
                cells -= len(header)
                if cells < 0:
                    raise ValueError(f"The table {member} holds more cells than its {info.file_size} bytes "
                                     f"({stored} in the archive) allow")
                for name, column in zip(header, columns):
                    column.append(row[name])
            return table
