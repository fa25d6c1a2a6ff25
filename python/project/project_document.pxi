# Rules shared by every edit of the project document: a text lxml refuses leaves
# the tree as it was, numbers are written in their str form and must read back
# with float(), and the "projectaois" element that holds start points and AOI
# masks is made when first needed.

cdef int append_text_elements(object parent, str tag, list texts) except -1:
    """Appends to `parent` a new `tag` child holding each of `texts`. lxml
    judges each text as it is set (not a str, control characters); when it
    refuses one, the children appended so far are removed again, so that a
    refused list leaves the document as it was."""
    last = next(parent.iterchildren(reversed=True), None)
    make_child = etree.SubElement
    try:
        for text in texts:
            make_child(parent, tag).text = text
    except BaseException:
        remove_children_after(parent, last)
        raise
    return 0


cdef int remove_children_after(object parent, object last) except -1:
    """Removes the children of `parent` that follow `last` (all of them when
    `last` is None)."""
    child = next(iter(parent), None) if last is None else last.getnext()
    while child is not None:
        following = child.getnext()
        parent.remove(child)
        child = following
    return 0


cdef int check_element_text(object element, object text) except -1:
    """Refuses, as lxml does, a text that `element` could not hold. Setting
    it on the element itself would drop the old text before the refusal."""
    element.makeelement(element.tag).text = text
    return 0


cdef str number_list_text(object values, str name):
    """`values` as the document stores numbers: each in its str form, joined
    with single spaces. A form that float() would not read back (a bool, a
    word, a text with spaces) is refused before anything is written."""
    texts = [format(value, "") for value in values]
    for text in texts:
        try:
            float(text)
        except ValueError:
            raise TypeError(f"{name} must hold numbers, not {text!r}") from None
    return " ".join(texts)


cdef list document_numbers(object text):
    """The numbers of a text written by number_list_text."""
    return [float(piece) for piece in text.split()]


cdef object project_aois(object root):
    """The first "projectaois" child of the root, appended when there is none."""
    aois = root.find("projectaois")
    if aois is None:
        aois = etree.SubElement(root, "projectaois")
        aois.set("zor", "projectaois")
    return aois
