# The file groups of a project document: the root's children "files",
# "files_3d" and "files_2d", which list the data files, the deformed images and
# the reference image. Getters read every group in this order; setters write
# one group, never a "files_2d".

cdef tuple FILE_GROUPS = ("files", "files_3d", "files_2d")


cdef list group_entry_texts(object root, str tag):
    """The whole text (that of nested elements included) of each `tag` child
    of each file group."""
    texts = []
    for group_tag in FILE_GROUPS:
        group = root.find(group_tag)
        if group is not None:
            texts.extend([group_entry_text(entry) for entry in group.iterchildren(tag)])
    return texts


cdef str group_entry_text(object element):
    # An entry is nearly always plain text, and its own text is then the
    # whole of it at a tenth of the cost of walking it.
    if len(element) == 0:
        return element.text or ""
    return "".join(element.itertext())


cdef object target_file_group(object root):
    """The group the setters write: the first "files_3d", else the first
    "files"; None when there is neither."""
    group = root.find("files_3d")
    if group is None:
        group = root.find("files")
    return group


cdef object append_to_target_group(object root, str tag, list texts):
    """Appends `texts` as new `tag` children of the target group, which is
    made (a "files_3d") when there is none, and returns the group. A refused
    text leaves the document as it was, without a new group."""
    group = target_file_group(root)
    if group is not None:
        append_text_elements(group, tag, texts)
        return group
    group = etree.SubElement(root, "files_3d")
    group.set("zor", "files")
    try:
        append_text_elements(group, tag, texts)
    except BaseException:
        root.remove(group)
        raise
    return group


cdef int replace_group_entries(object root, str tag, list texts) except -1:
    # The new entries come first and the old ones go after: lxml has then
    # accepted every new text before anything is removed.
    group = target_file_group(root)
    old_entries = [] if group is None else list(group.iterchildren(tag))
    group = append_to_target_group(root, tag, texts)
    for old in old_entries:
        group.remove(old)
    return 0


# Compiled once. The first two stop at their first match, where lxml's `find`
# reads on through every later child for a next one.
cdef object FIRST_REFERENCE_CHILD = etree.XPath("reference[1]")
cdef object FIRST_REFERENCE_BELOW = etree.XPath("descendant::reference[1]")
cdef object TEXT_NODES = etree.XPath("text()")


cdef object first_reference_image(object root, DocumentIndex index):
    """For the first group tag that has a "reference" in a group directly
    under the root: the first text, in document order, of the "reference"
    elements whose parent has that tag anywhere in the tree, as a str
    (IndexError when none has a text). None when no tag has one."""
    reference = index.known_reference()
    if reference is None or len(reference) and FIRST_REFERENCE_BELOW(reference):
        reference = first_group_reference(root)
        if reference is None:
            return None
        if not (stands_first(root, reference) or first_with_text(root, reference) is reference):
            return every_reference_text(root, reference)
        index.remember_reference(reference)
    texts = TEXT_NODES(reference)
    if texts:
        return str(texts[0])
    return every_reference_text(root, reference)


cdef object first_group_reference(object root):
    """The first "reference" of the first group directly under the root
    that has one, for the first group tag that has one; None when none has."""
    for tag in FILE_GROUPS:
        for group in root.iterchildren(tag):
            reference = FIRST_REFERENCE_CHILD(group)
            if reference:
                return reference[0]
    return None


cdef bint stands_first(object root, object reference) except -1:
    # Usually `reference` is the first "reference" of the whole tree and holds
    # no other one: then no match of "//tag/reference" comes before its first
    # text, and nothing needs a walk through the document.
    first = FIRST_REFERENCE_BELOW(root.getroottree().getroot())
    return len(first) > 0 and first[0] is reference and not FIRST_REFERENCE_BELOW(reference)


cdef object first_with_text(object root, object reference):
    """The first "reference" in document order that holds a text and whose
    parent has the tag of the parent of `reference`, anywhere in the tree,
    when `reference` holds no other "reference"; else None. When it is
    `reference`, its first text is the answer. One walk through the
    document, where another group before it holds a reference of its own."""
    if FIRST_REFERENCE_BELOW(reference):
        return None
    found = root.xpath("(//" + reference.getparent().tag + "/reference[text()])[1]")
    return found[0] if found else None


cdef str every_reference_text(object root, object reference):
    """The first text of the "reference" elements whose parent has the tag
    of the parent of `reference`, anywhere in the tree."""
    return str(root.xpath("//" + reference.getparent().tag + "/reference/text()")[0])


cdef int set_group_reference(object root, str reference_image) except -1:
    group = target_file_group(root)
    existing = FIRST_REFERENCE_CHILD(group) if group is not None else None
    if existing:
        check_element_text(existing[0], reference_image)
        existing[0].text = reference_image
    else:
        append_to_target_group(root, "reference", [reference_image])
    return 0
