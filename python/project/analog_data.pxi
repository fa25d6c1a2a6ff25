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


# What reading a table may cost, in memory and in time, is bounded by what
# the archive stores for it: TABLE_COST_PER_STORED_BYTE times its compressed
# bytes, and TABLE_COST_FLOOR at the least. zipfile inflates the member in
# pieces as lines are asked for, so this accounting is the whole bound, not
# how many times the member inflates: idle channels deflate hundreds of times
# and still cost no more than a list slot a cell. The cost is counted from
# the first line on, as the read makes things, in the bytes the interpreter
# takes for them (strings as wide as their widest character, rounded up to
# the allocator's 16 bytes; a list slot and an eighth, as lists grow by an
# eighth beyond what they hold):
# - each line as the text reader hands it out: the characters the csv
#   module goes through, also in blank lines and in fields past the header,
#   which make no cells. A line is read no longer than the cost left could
#   hold, so a line without end cannot grow past the bound before it counts;
# - each row's cells, as far as they cost more than its lines (which are
#   gone once the cells are made, so the count bounds both the memory kept
#   and the work done): for each, its slot in its column and its string, but
#   for strings the interpreter shares (the empty one, those of one Latin-1
#   character) and a cell that takes the string of the one above it;
# - a field missing from a short row: MISSING_FIELD_COST, the slot of its
#   None and DictReader's filling it in, a loop of its own that takes some
#   three times as long as a field read;
# - before anything is built for the header: its names as a row of cells;
#   each column its list, its key in the table and a slot in the lists that
#   follow the columns; and what the reader builds for each row while the
#   last is still held, a dict of a key per column for each of the two and
#   the csv module's list of the fields.
# Numbers cost some 20 bytes per stored byte, deflated, and idle channels
# some 250 (80 channels reading 0 for 180 s at 1 kHz: 30 MB of text in
# 0.55 MB cost 140 MB). The floor holds such recordings of up to some six
# minutes; the cheapest table an archive that small can hold, 30 million
# empty cells, takes some seconds.
cdef Py_ssize_t TABLE_COST_PER_STORED_BYTE = 160
cdef Py_ssize_t TABLE_COST_FLOOR = 256 << 20
cdef Py_ssize_t MISSING_FIELD_COST = 4 * sizeof(void*)
cdef Py_ssize_t SLOT_COST = sizeof(void*) + sizeof(void*) // 8
# What a dict built key by key takes per key, at most (some 60 bytes, just
# after it grew, in Python 3.10; 44 in 3.11 to 3.13).
cdef Py_ssize_t DICT_KEY_COST = 64
# The csv module builds a row whole, a list slot per field, before it hands
# it out: one line of commas would take gigabytes before any bound above saw
# it. A million fields a row is far beyond any data-acquisition table.
cdef Py_ssize_t ROW_FIELD_LIMIT = 1 << 20
# The most bytes a character takes in a string (beyond the BMP).
cdef Py_ssize_t WIDEST_CHARACTER = 4

cdef extern from "Python.h":
    ctypedef struct PyASCIIObject:
        pass
    ctypedef struct PyCompactUnicodeObject:
        pass
    bint PyUnicode_IS_COMPACT_ASCII(object)
    Py_ssize_t PyUnicode_GET_LENGTH(object)
    int PyUnicode_KIND(object)
    int PyUnicode_1BYTE_KIND


@cython.final
@cython.internal
cdef class CountedTableLines:
    """The lines of a table's text, each counted as it comes against the
    read's budget, with the cells the reader makes of them. Refuses the read
    once the cost passes the budget, and the row being read once its lines
    hold more separators than ROW_FIELD_LIMIT fields take (a quoted
    separator counts too, which only makes the bound stricter)."""
    cdef object text
    cdef str member
    cdef Py_ssize_t separators
    # What the lines of the row being read cost: its cells pay only for
    # what they take beyond that, as a line is gone once its cells are made.
    cdef Py_ssize_t row_lines
    cdef Py_ssize_t cost
    cdef Py_ssize_t budget

    def __cinit__(self, text, str member, Py_ssize_t budget):
        self.text, self.member, self.budget = text, member, budget

    def __iter__(self):
        return self

    def __next__(self):
        # At most as many characters as the cost left could hold at their widest.
        cdef Py_ssize_t longest = (self.budget - self.cost) // WIDEST_CHARACTER + 1
        line = self.text.readline(longest)
        if not line:
            raise StopIteration
        if PyUnicode_GET_LENGTH(line) >= longest:
            self.refuse()
        self.row_lines += string_memory(line)
        self.charge(string_memory(line))
        self.separators += line.count(",")
        if self.separators >= ROW_FIELD_LIMIT:
            raise ValueError(f"A row of the table {self.member} holds more than {ROW_FIELD_LIMIT} fields")
        return line

    cdef int charge(self, Py_ssize_t cost) except -1:
        self.cost += cost
        if self.cost > self.budget:
            self.refuse()
        return 0

    cdef int refuse(self) except -1:
        raise ValueError(f"Reading the table {self.member} would take more than {self.budget} bytes, "
                         f"{TABLE_COST_PER_STORED_BYTE} times what the archive stores for it "
                         f"({TABLE_COST_FLOOR >> 20} MiB at the least)")

    cdef int charge_row(self, Py_ssize_t cells) except -1:
        """Charges the `cells` of the row just read, beyond what its lines
        cost, and begins the next row."""
        if cells > self.row_lines:
            self.charge(cells - self.row_lines)
        self.separators = self.row_lines = 0
        return 0


cdef dict read_analog_table(str path, str member):
    """{"header": column names, name: column values as read, ...}."""
    cdef list header, columns, previous
    cdef dict row
    cdef Py_ssize_t k, memory
    with open_archive_file(path) as file, PyZipFile(file, "r") as archive:
        info = inflatable_member_info(archive, member)
        budget = max(TABLE_COST_FLOOR, TABLE_COST_PER_STORED_BYTE * compressed_size_held(archive, info))
        with archive.open(info) as raw:
            # The csv module wants newline="" (quoted fields may hold line
            # breaks); utf-8-sig drops a byte order mark before the first name.
            lines = CountedTableLines(TextIOWrapper(raw, encoding="utf-8-sig", newline=""), member, budget)
            reader = csv.DictReader(lines)
            header = reader.fieldnames
            if header is None:
                raise AttributeError("Expected the csv to have a header")
            lines.charge_row(header_cost(header))
            table = {"header": header}
            for name in header:
                table[name] = []
            columns = [table[name] for name in header]
            # A cell equal to the one above it in its column takes that one's
            # string: channels that hold a constant text cost a slot a cell.
            previous = [None] * len(header)
            for row in reader:
                memory = 0
                for k in range(len(header)):
                    value = row[header[k]]
                    if value is not None and value == previous[k]:
                        value = previous[k]
                        memory += SLOT_COST
                    else:
                        previous[k] = value
                        memory += cell_memory(value)
                    (<list>columns[k]).append(value)
                lines.charge_row(memory)
            return table


cdef Py_ssize_t header_cost(list header) except -1:
    """What the table and the reader build for the columns of `header`,
    before the first row."""
    cdef Py_ssize_t memory = 3 * sys.getsizeof({})
    for name in header:
        memory += cell_memory(name)
    # Each column: its list with the slots a first append takes, its key in
    # the table and in the two row dicts, and a slot in the list of columns,
    # in that of the cells above and in the csv module's row.
    memory += len(header) * (sys.getsizeof([]) + 4 * sizeof(void*) + 3 * DICT_KEY_COST + 3 * SLOT_COST)
    return memory


cdef inline Py_ssize_t cell_memory(object cell):
    """What `cell` costs in its column: a list slot, and its string unless
    the interpreter shares it (the empty string and those of one Latin-1
    character); a missing field (None) costs MISSING_FIELD_COST."""
    if cell is None:
        return MISSING_FIELD_COST
    cdef Py_ssize_t length = PyUnicode_GET_LENGTH(cell)
    if length == 0 or length == 1 and PyUnicode_KIND(cell) == PyUnicode_1BYTE_KIND:
        return SLOT_COST
    return SLOT_COST + string_memory(cell)


cdef inline Py_ssize_t string_memory(str text):
    """The bytes `text` takes where the interpreter stores it: its header,
    and its characters and a closing null as wide as the widest of them,
    rounded up to the allocator's 16 bytes."""
    cdef Py_ssize_t size
    if PyUnicode_IS_COMPACT_ASCII(text):
        size = sizeof(PyASCIIObject) + PyUnicode_GET_LENGTH(text) + 1
    else:
        size = sizeof(PyCompactUnicodeObject) + (PyUnicode_GET_LENGTH(text) + 1) * PyUnicode_KIND(text)
    return (size + 15) & ~15
