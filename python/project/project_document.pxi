# Rules shared by every edit of the project document: new texts are checked by
# building their elements before the tree changes, numbers are written in their
# str form and must read back with float(), and the "projectaois" element that
# holds start points and AOI masks is made when first needed.

cdef list new_text_elements(str tag, list texts):
    """Detached elements `tag` holding `texts`. lxml refuses a text it cannot
    store (not a str, control characters) here, before anything is removed."""
    holder = etree.Element("holder")
    for text in texts:
        etree.SubElement(holder, tag).text = text
    return list(holder)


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
