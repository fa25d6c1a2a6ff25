# Reading a project archive (".z3o": a zip holding "project.xml") without
# trusting it. A member's size is checked before it is inflated, so a zip bomb
# is refused instead of filling memory; the document is parsed with entity
# resolution, DTD loading and network access off and libxml2's size and depth
# limits in force, so a hostile document can neither read local files nor
# expand entities into a huge tree.

# The largest member this module inflates. A project of 100,000 steps with
# guesses for every image is some tens of megabytes of XML.
cdef Py_ssize_t PROJECT_MEMBER_LIMIT = 256 * 1024 * 1024


cdef object checked_member_info(object archive, str name):
    """The ZipInfo of member `name` of an open archive (KeyError when it has
    none), refused when it would inflate beyond the member limit. zipfile
    never yields more than this declared size, so the check bounds the read."""
    info = archive.getinfo(name)
    if info.file_size > PROJECT_MEMBER_LIMIT:
        raise ValueError(f"The member {name} is too large to read ({info.file_size} bytes)")
    return info


cdef bytes read_archive_member(object archive, str name):
    """The inflated bytes of member `name`, within the member limit."""
    return archive.read(checked_member_info(archive, name))


cdef object project_xml_parser():
    """A parser for project documents: whitespace-only text between elements is
    dropped; entities stay unexpanded, no DTD is read and nothing is fetched."""
    return etree.XMLParser(remove_blank_text=True, resolve_entities=False, load_dtd=False,
                           no_network=True, huge_tree=False)


cdef object parse_project_xml(bytes document):
    """The root element of a project document. A document that declares or
    uses entities is refused: a project needs none, they are how external
    files and entity expansion get in, and one left unresolved would be saved
    into a file that no longer parses."""
    root = etree.fromstring(document, project_xml_parser())
    dtd = root.getroottree().docinfo.internalDTD
    declares = dtd is not None and next(dtd.iterentities(), None) is not None
    if declares or next(root.iter(etree.Entity), None) is not None:
        raise ValueError("The project document uses entities")
    return root


cdef object read_project_xml(str path):
    """The root element of the "project.xml" member of the archive at `path`.
    Any failure (no such file, not a zip archive, no member, a member too
    large, malformed or hostile XML) raises; callers put their own message on it."""
    with PyZipFile(path, "r") as archive:
        return parse_project_xml(read_archive_member(archive, "project.xml"))
