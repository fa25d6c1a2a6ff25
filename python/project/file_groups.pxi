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
    "files", else a new "files_3d"."""
    group = root.find("files_3d")
    if group is None:
        group = root.find("files")
    if group is None:
        group = etree.SubElement(root, "files_3d")
        group.set("zor", "files")
    return group


cdef int replace_group_entries(object root, str tag, list texts) except -1:
    entries = new_text_elements(tag, texts)
    group = target_file_group(root)
    for old in group.findall(tag):
        group.remove(old)
    group.extend(entries)
    return 0


cdef object first_reference_image(object root):
    """The text of the first "reference" of the first group tag that has one
    directly under the root, as a str; None when no group has one."""
    for tag in FILE_GROUPS:
        if root.find(tag + "/reference") is not None:
            return str(root.xpath("//" + tag + "/reference/text()")[0])
    return None


cdef int set_group_reference(object root, str reference_image) except -1:
    reference = new_text_elements("reference", [reference_image])[0]
    group = target_file_group(root)
    existing = group.find("reference")
    if existing is None:
        group.append(reference)
    else:
        existing.text = reference_image
    return 0
