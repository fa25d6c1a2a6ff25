# Reading a project archive (".z3o": a zip holding "project.xml") without
# trusting it. Only a regular file is opened, without waiting: a named pipe
# would hold the caller forever. What a member may cost is bounded by what it
# takes up in the archive: it is inflated only by a method that zipfile
# inflates in pieces no larger than asked for, never beyond its declared size,
# and the document may declare no more than a fixed multiple of its
# compressed size (a table is bounded by what reading it costs). The
# document is parsed with entity resolution, DTD loading and network access
# off, after its markup is counted against its bytes, so a hostile document
# can neither read local files nor grow a tree beyond what its bytes allow.
# No fixed size caps it: a long series of several start points runs to
# hundreds of megabytes, and what its open costs grows with its bytes alone.

# How many times its compressed size the document may inflate to, with a
# floor for small ones. Project documents deflate some 20 times; beyond 100
# lies padding made to fill memory.
cdef Py_ssize_t MEMBER_INFLATION_LIMIT = 100
cdef Py_ssize_t MEMBER_INFLATION_FLOOR = 1024 * 1024
# The markup a project document may hold: 4 million tags and attributes
# always, and one for each 10 bytes of the document. Each "<" begins at most
# one element, comment or text node and each "=" at most one attribute, and
# each costs the parse up to some 256 bytes with the text that follows it; a
# real document holds one for some 20 of its bytes (one for 13 when written
# without indentation and with short names) and its open peaks at 6 to 11
# times its bytes. An element bomb thereby costs at most some 26 times its
# bytes, and the inflation limit holds its bytes to its compressed size.
cdef Py_ssize_t PROJECT_MARKUP_FLOOR = 4_000_000
cdef Py_ssize_t BYTES_PER_MARKUP = 10


cdef object open_archive_file(str path):
    """The file at `path`, opened for binary reading when it is a regular file."""
    descriptor = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
    try:
        if not S_ISREG(os.fstat(descriptor).st_mode):
            raise OSError(errno.EINVAL, "Not a regular file", path)
        return os.fdopen(descriptor, "rb")
    except BaseException:
        os.close(descriptor)
        raise


cdef object checked_member_info(object archive, str name):
    """The ZipInfo of member `name` of an open archive (KeyError when it has
    none), refused unless it inflates within the limits."""
    info = inflatable_member_info(archive, name)
    compressed = compressed_size_held(archive, info)
    if info.file_size > max(MEMBER_INFLATION_FLOOR, MEMBER_INFLATION_LIMIT * compressed):
        raise ValueError(f"The member {name} inflates more than {MEMBER_INFLATION_LIMIT} times "
                         f"({info.file_size} bytes from {compressed})")
    return info


cdef object inflatable_member_info(object archive, str name):
    """The ZipInfo of member `name` of an open archive (KeyError when it has
    none), refused unless zipfile inflates it in pieces no larger than asked
    for."""
    info = archive.getinfo(name)
    if info.compress_type not in (ZIP_STORED, ZIP_DEFLATED):
        # zipfile inflates other methods a whole read of compressed bytes at a time.
        raise ValueError(f"The member {name} is compressed by a method whose inflation cannot be bounded "
                         f"({info.compress_type})")
    return info


cdef object compressed_size_held(object archive, object info):
    """The compressed size of member `info` of an open archive, counted only
    as far as the archive really holds it."""
    return min(info.compress_size, max(0, os.fstat(archive.fp.fileno()).st_size - info.header_offset))


cdef bytes read_archive_member(object archive, str name):
    """The inflated bytes of member `name`, within the limits."""
    info = checked_member_info(archive, name)
    with archive.open(info) as member:
        # zipfile inflates a read of n bytes in pieces of at most n (4 KiB at
        # the least) and checks the CRC at the end.
        data = member.read(info.file_size)
        if len(data) != info.file_size:
            raise BadZipFile(f"The member {name} does not hold the {info.file_size} bytes it declares")
    return data


# libxml2's bounds while huge_tree is on, which the parser keeps: elements
# nested at most 2048 deep, names of at most 10,000,000 bytes and texts and
# values of at most 1,000,000,000. Its bounds without huge_tree refuse real
# documents: an outline traced around a large image is a text of 11 million
# characters, and another writer may nest its own elements deeper than 256.
cdef Py_ssize_t PARSER_DEPTH_LIMIT = 2048
cdef Py_ssize_t PARSER_NAME_LIMIT = 10_000_000
cdef Py_ssize_t PROJECT_TEXT_LIMIT = 1_000_000_000
# True for a tree whose elements nest deeper than the parser reads: one
# child step for each level below the root.
cdef object NESTED_TOO_DEEP = etree.XPath("boolean(" + "*/" * (PARSER_DEPTH_LIMIT - 1) + "*)")
# The markup is counted in pieces, so that a save does not hold a second
# copy of a large document beside it and its tree.
cdef Py_ssize_t SCAN_PIECE = 16 << 20


cdef object project_xml_parser():
    """A parser for project documents: whitespace-only text between elements is
    dropped; entities stay unexpanded, no DTD is read and nothing is fetched."""
    return etree.XMLParser(remove_blank_text=True, resolve_entities=False, load_dtd=False,
                           no_network=True, huge_tree=True)


cdef Py_ssize_t markup_count(bytes document) except -1:
    """How many "<" and "=" `document` holds; numpy finds them three times
    faster than bytes.count."""
    octets = np.frombuffer(document, np.uint8)
    count = 0
    for start in range(0, len(octets), SCAN_PIECE):
        piece = octets[start:start + SCAN_PIECE]
        count += np.count_nonzero(piece == ord("<")) + np.count_nonzero(piece == ord("="))
    return count


cdef Py_ssize_t longest_stretch_without_tags(bytes document) except -1:
    """The most bytes of `document` that stand between two "<", or before
    the first or after the last: no name, text or value is longer."""
    octets = np.frombuffer(document, np.uint8)
    longest = 0
    last = -1
    for start in range(0, len(octets), SCAN_PIECE):
        places = np.flatnonzero(octets[start:start + SCAN_PIECE] == ord("<")) + start
        if len(places):
            longest = max(longest, places[0] - last - 1, int(np.diff(places).max(initial=0)) - 1)
            last = places[-1]
    return max(longest, len(octets) - last - 1)


cdef int check_document_bytes(bytes document) except -1:
    """Refuses a document whose markup its bytes do not allow, or in which
    more bytes stand between two tags than the parser takes in one text."""
    limit = max(PROJECT_MARKUP_FLOOR, len(document) // BYTES_PER_MARKUP)
    # A document of no more bytes than a limit cannot exceed it.
    if len(document) > limit and markup_count(document) > limit:
        raise ValueError(f"The project document holds more than {limit} tags and attributes")
    if len(document) > PROJECT_TEXT_LIMIT and longest_stretch_without_tags(document) > PROJECT_TEXT_LIMIT:
        raise ValueError(f"The project document holds more than {PROJECT_TEXT_LIMIT} bytes between two tags")
    return 0


cdef int check_no_entities(object root) except -1:
    if next(root.iter(etree.Entity), None) is not None:
        raise ValueError("The project document uses entities")
    return 0


@cython.final
@cython.internal
cdef class NoTree:
    """A parser target that builds nothing: the parser still applies its
    bounds to every name and value."""
    def close(self):
        return None


cdef int check_document_opens(object root, bytes document) except -1:
    """Refuses, before it is written, a document that an open would refuse,
    with what it exceeds: the bounds of its bytes as saves store them
    (uncompressed), and those of the parser, on nesting and on the length of
    names, which are only tried when some stretch between tags is long
    enough to hold a name too long."""
    check_document_bytes(document)
    check_no_entities(root)
    if NESTED_TOO_DEEP(root):
        raise ValueError(f"The project document nests elements more than {PARSER_DEPTH_LIMIT} deep")
    if len(document) > PARSER_NAME_LIMIT and longest_stretch_without_tags(document) > PARSER_NAME_LIMIT:
        parser = etree.XMLParser(target=NoTree(), resolve_entities=False, load_dtd=False, no_network=True,
                                 huge_tree=True)
        try:
            etree.fromstring(document, parser)
        except etree.XMLSyntaxError as error:
            raise ValueError(f"The project document cannot be opened again: {error}") from None
    return 0


cdef object parse_project_xml(bytes document):
    """The root element of a project document. A document that declares or
    uses entities is refused: a project needs none, they are how external
    files and entity expansion get in, and one left unresolved would be saved
    into a file that no longer parses."""
    check_document_bytes(document)
    root = etree.fromstring(document, project_xml_parser())
    dtd = root.getroottree().docinfo.internalDTD
    if dtd is not None and next(dtd.iterentities(), None) is not None:
        raise ValueError("The project document uses entities")
    check_no_entities(root)
    return root


cdef object read_project_xml(str path):
    """The root element of the "project.xml" member of the archive at `path`.
    Any failure (no regular file, not a zip archive, no member, a member
    beyond the limits, malformed or hostile XML) raises; callers put their
    own message on it."""
    return read_project_archive(path)[0]


cdef tuple read_project_archive(str path):
    """(the root element of "project.xml", the archive as the project knows
    it once read) of the archive at `path`; raises as read_project_xml."""
    with open_archive_file(path) as file, PyZipFile(file, "r") as archive:
        document = read_archive_member(archive, "project.xml")
        root = parse_project_xml(document)
        return root, KnownArchive(os.path.realpath(path), file_identity(file.fileno()), archive_fingerprints(archive))
