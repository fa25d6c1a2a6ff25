# Start points of a project document: elements "startpoint", "startpoint_3d"
# and "startpoint_2d" under "projectaois", named by their "zor" attribute, each
# holding one "guess" per image: the point's position there and the u and v
# derivatives.

cdef tuple START_POINT_TAGS = ("startpoint", "startpoint_3d", "startpoint_2d")


cdef list stored_start_point_names(object root):
    """The names of the elements that the XPath "//projectaois/<tag>" finds,
    tag by tag, for each tag of which a "projectaois" child of the root holds
    an element."""
    # One walk through the tree finds every "projectaois"; when the only one
    # is the root's child, its children are all the XPaths would find.
    lists = list(root.getroottree().getroot().iter("projectaois"))
    if len(lists) == 1 and lists[0].getparent() is root:
        return [element.get("zor") for tag in START_POINT_TAGS for element in lists[0].iterchildren(tag)]
    names = []
    for tag in START_POINT_TAGS:
        if root.find("projectaois/" + tag) is not None:
            names.extend([element.get("zor") for element in root.xpath("//projectaois/" + tag)])
    return names


cdef str new_start_point_name(list names):
    """The base "startpoint_3d" (or "startpoint" when the first known name
    does not contain "startpoint_3d"), followed by "_0", "_1", ... until the
    name is not taken."""
    base = "startpoint" if names and "startpoint_3d" not in names[0] else "startpoint_3d"
    taken = set(names)
    name = base
    counter = 0
    while name in taken:
        name = f"{base}_{counter}"
        counter += 1
    return name


cdef object find_start_point(object aois, str name):
    """The start point element named `name`: of the tags the last that has
    one, the first of that tag; None when there is none."""
    for tag in reversed(START_POINT_TAGS):
        for element in aois.iterchildren(tag):
            if element.get("zor") == name:
                return element
    return None


cdef int write_guess(object root, DocumentIndex index, str start_point, str reference_image,
                     str full_reference_image, str image_name, str values) except -1:
    """Writes the guess `values` of `start_point` for `image_name`, replacing
    the last earlier guess for that image."""
    aois = root.find("projectaois")
    point = find_start_point(aois, start_point) if aois is not None else None
    guess = index.guesses(point).find(image_name) if point is not None else None
    # Missing elements are made, and their names checked by lxml, before the
    # document changes.
    new_point = new_guess = None
    if point is None:
        point = new_point = etree.Element("startpoint")
        point.set("zor", start_point)
        point.set("ref_img", full_reference_image)
    if guess is None:
        guess = new_guess = etree.Element("guess")
        guess.set("img", image_name)
    if new_point is not None:
        project_aois(root).append(new_point)
    if new_guess is not None:
        guesses = index.guesses(point)
        point.append(new_guess)
        guesses.appended(new_guess)
    guess.set("score", "-1")
    guess.set("type", "ref" if image_name == reference_image else "user")
    guess.text = values
    return 0
