# Reading a project archive (".z3o": a zip holding "project.xml") without
# trusting it. Only a regular file is opened, without waiting: a named pipe
# would hold the caller forever. What a member may cost is bounded by what it
# takes up in the archive: it is inflated only by a method that zipfile
# inflates in pieces no larger than asked for, never beyond its declared size,
# and the document may declare no more than a fixed multiple of its
# compressed size (a table is bounded by what reading it costs). The
# document is parsed with entity resolution, DTD loading and network access
# off and libxml2's size and depth limits in force, after its markup is
# counted against its compressed size, so a hostile document can neither read
# local files nor grow a tree beyond reason.

# The largest project document this module inflates. A project of 160,000
# steps with a guess for every image is some 30 MB of XML.
cdef Py_ssize_t PROJECT_MEMBER_LIMIT = 256 * 1024 * 1024
# How many times its compressed size the document may inflate to, with a
# floor for small ones. Project documents deflate some 20 times; beyond 100
# lies padding made to fill memory.
cdef Py_ssize_t MEMBER_INFLATION_LIMIT = 100
cdef Py_ssize_t MEMBER_INFLATION_FLOOR = 1024 * 1024
# The markup a project document may hold: 4 million tags and attributes
# always, and 8 for each byte the archive stores for the document (its
# compressed size). Each "<" begins at most one element, comment or text node
# and each "=" at most one attribute, so their count bounds the nodes a parse
# makes, at some 200 bytes each. A real document holds one for some 20 of its
# bytes and deflates up to some 40 times, so at most 2 for each compressed
# byte; element bombs hold hundreds.
cdef Py_ssize_t PROJECT_MARKUP_FLOOR = 4_000_000
cdef Py_ssize_t MARKUP_PER_COMPRESSED_BYTE = 8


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


cdef object checked_member_info(object archive, str name, Py_ssize_t largest):
    """The ZipInfo of member `name` of an open archive (KeyError when it has
    none), refused unless it inflates within the limits and to at most
    `largest` bytes."""
    info = inflatable_member_info(archive, name)
    if info.file_size > largest:
        raise ValueError(f"The member {name} is too large to read ({info.file_size} bytes)")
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
    info = checked_member_info(archive, name, PROJECT_MEMBER_LIMIT)
    with archive.open(info) as member:
        # zipfile inflates a read of n bytes in pieces of at most n (4 KiB at
        # the least) and checks the CRC at the end.
        data = member.read(info.file_size)
        if len(data) != info.file_size:
            raise BadZipFile(f"The member {name} does not hold the {info.file_size} bytes it declares")
    return data


# The longest text of one element the parser takes: libxml2's bound while
# huge_tree is off, as in other tools built on it. Lifting it would lift its
# bounds on depth and names too; what is written is held to it instead.
cdef Py_ssize_t PROJECT_TEXT_LIMIT = 10_000_000


cdef object project_xml_parser():
    """A parser for project documents: whitespace-only text between elements is
    dropped; entities stay unexpanded, no DTD is read and nothing is fetched."""
    return etree.XMLParser(remove_blank_text=True, resolve_entities=False, load_dtd=False,
                           no_network=True, huge_tree=False)


cdef Py_ssize_t markup_count(bytes document) except -1:
    """How many "<" and "=" `document` holds; numpy finds them three times
    faster than bytes.count."""
    octets = np.frombuffer(document, np.uint8)
    return np.count_nonzero(octets == ord("<")) + np.count_nonzero(octets == ord("="))


cdef int check_markup(bytes document, object compressed_size) except -1:
    """Refuses a document that holds more markup than the `compressed_size`
    bytes that the archive stores for it allow."""
    limit = max(PROJECT_MARKUP_FLOOR, MARKUP_PER_COMPRESSED_BYTE * compressed_size)
    # A document of no more bytes than the limit cannot exceed it.
    if len(document) > limit and markup_count(document) > limit:
        raise ValueError(f"The project document holds more than {limit} tags and attributes")
    return 0


cdef int check_document_opens(bytes document) except -1:
    """Refuses a document that an open would refuse before parsing it, when
    stored as saves store it: uncompressed, so that its markup, never more
    than its bytes, is always within what they allow, and only its size can
    be too large."""
    if len(document) > PROJECT_MEMBER_LIMIT:
        raise ValueError(f"The project document is too large to be opened again ({len(document)} bytes, "
                         f"at most {PROJECT_MEMBER_LIMIT})")
    return 0


cdef object parse_project_xml(bytes document, object compressed_size):
    """The root element of a project document that the archive stores in
    `compressed_size` bytes. A document that declares or uses entities is
    refused: a project needs none, they are how external files and entity
    expansion get in, and one left unresolved would be saved into a file that
    no longer parses."""
    check_markup(document, compressed_size)
    root = etree.fromstring(document, project_xml_parser())
    dtd = root.getroottree().docinfo.internalDTD
    declares = dtd is not None and next(dtd.iterentities(), None) is not None
    if declares or next(root.iter(etree.Entity), None) is not None:
        raise ValueError("The project document uses entities")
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
        root = parse_project_xml(document, compressed_size_held(archive, archive.getinfo("project.xml")))
        return root, KnownArchive(os.path.realpath(path), file_identity(file.fileno()), archive_fingerprints(archive))
