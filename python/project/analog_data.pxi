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


# What reading a table may cost is bounded by the memory its cells take, not
# by how well it compresses: channels that read a constant deflate hundreds
# of times. A table of up to TABLE_CELL_FLOOR cells (100,000 images by 80
# channels) always reads; a larger one while its cells take no more than
# TABLE_MEMORY_LIMIT, about what the floor's cells take when they hold numbers
# (some 65 bytes a cell), so that tables of short or missing fields may hold
# many more.
cdef Py_ssize_t TABLE_CELL_FLOOR = 8_000_000
cdef Py_ssize_t TABLE_MEMORY_LIMIT = 512 << 20
# The csv module builds a row whole, a list slot per field, before it hands
# it out: one line of commas would take gigabytes before any bound above saw
# it. A million fields a row is far beyond any data-acquisition table.
cdef Py_ssize_t ROW_FIELD_LIMIT = 1 << 20


@cython.final
@cython.internal
cdef class RowBoundedLines:
    """The lines of a CSV text, refusing the row being read once its lines
    hold more separators than ROW_FIELD_LIMIT fields take. A quoted separator
    counts too, which only makes the bound stricter."""
    cdef object lines
    cdef str member
    cdef Py_ssize_t separators

    def __cinit__(self, lines, str member):
        self.lines = iter(lines)
        self.member = member

    def __iter__(self):
        return self

    def __next__(self):
        line = next(self.lines)
        self.separators += line.count(",")
        if self.separators >= ROW_FIELD_LIMIT:
            raise ValueError(f"A row of the table {self.member} holds more than {ROW_FIELD_LIMIT} fields")
        return line

    cdef void row_read(self) noexcept:
        self.separators = 0


cdef dict read_analog_table(str path, str member):
    """{"header": column names, name: column values as read, ...}."""
    cdef Py_ssize_t cells = 0, cost = -1
    with open_archive_file(path) as file, PyZipFile(file, "r") as archive:
        info = checked_member_info(archive, member)
        with archive.open(info) as raw:
            # The csv module wants newline="" (quoted fields may hold line
            # breaks); utf-8-sig drops a byte order mark before the first name.
            lines = RowBoundedLines(TextIOWrapper(raw, encoding="utf-8-sig", newline=""), member)
            reader = csv.DictReader(lines)
            header = reader.fieldnames
            lines.row_read()
            if header is None:
                raise AttributeError("Expected the csv to have a header")
            table = {"header": header}
            for name in header:
                table[name] = []
            columns = [table[name] for name in header]
            for row in reader:
                lines.row_read()
                values = [row[name] for name in header]
                cells += len(values)
                if cells > TABLE_CELL_FLOOR:
                    # Counted once the table passes the floor, then row by row.
                    if cost < 0:
                        cost = sum([cells_memory(table[name]) for name in set(header)])
                    cost += cells_memory(values)
                    if cost > TABLE_MEMORY_LIMIT:
                        raise ValueError(f"The table {member} holds more than {TABLE_CELL_FLOOR} cells, which take "
                                         f"more than {TABLE_MEMORY_LIMIT >> 20} MiB")
                for column, value in zip(columns, values):
                    column.append(value)
            return table


cdef Py_ssize_t cells_memory(list cells) except -1:
    """The bytes that `cells` take in the table's columns: a list slot each,
    and the string of each but those the interpreter shares, the empty
    string and those of one Latin-1 character (a missing field is None)."""
    cdef Py_ssize_t memory = len(cells) * sizeof(void*)
    for cell in cells:
        if cell is not None and (len(cell) > 1 or len(cell) == 1 and ord(cell) > 0xFF):
            memory += sys.getsizeof(cell)
    return memory
