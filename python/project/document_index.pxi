# What the lookups of an open project document remember between calls, so
# that a series of many images is not walked through again at every call: the
# reference image element and, for each start point element, its guesses by
# image name. What a walk found is used again only while the edges of the
# tree around it are as they were: the reference itself, its parent and the
# child before it, and every child of the root with its first and last child,
# each with its tag; for guesses, the first and last child of the start point
# and the guess found. Every edit of ProjectFile that can change an answer
# changes what is kept, and so does every edit through `root` at those edges.
# Inside what a walk has passed over (the elements before the reference found,
# the children of a group of an earlier tag, the guesses read), an element
# made a reference or a guess for an image goes unseen: seeing it would take
# the walk saved here.


cdef inline object first_child(object element):
    return next(element.iterchildren(), None)


cdef inline object last_child(object element):
    return next(element.iterchildren(reversed=True), None)


@cython.final
@cython.internal
cdef class GuessList:
    """The guesses of one start point element by image name, the last of
    each name, read from the last child back only as far as a lookup needs:
    the first lookup costs no more than the search through the children it
    saves. Children appended after the last one seen are read on their own;
    any other change at the edges starts the reading anew."""
    cdef object point
    cdef object first
    cdef object last
    # The earliest guess read, whose earlier siblings are still unread; None
    # before the first is read.
    cdef object earliest_read
    cdef bint unread_left
    cdef dict by_image

    def __cinit__(self, object point):
        self.point = point
        self.restart()

    cdef int restart(self) except -1:
        self.by_image = {}
        self.first, self.last = first_child(self.point), last_child(self.point)
        self.earliest_read = None
        self.unread_left = self.last is not None
        return 0

    cdef object read_back_to(self, str image):
        """Reads unread guesses from the end back until one for `image`
        is met, and returns it; None when none is left."""
        if self.earliest_read is None:
            unread = self.point.iterchildren("guess", reversed=True)
        else:
            unread = self.earliest_read.itersiblings("guess", preceding=True)
        remember = self.by_image.setdefault
        for guess in unread:
            name = guess.get("img")
            remember(name, guess)
            if name == image:
                self.earliest_read = guess
                return guess
        self.unread_left = False
        return None

    cdef int read_appended(self) except -1:
        for guess in self.last.itersiblings("guess"):
            self.by_image[guess.get("img")] = guess
        self.last = last_child(self.point)
        return 0

    cdef object find(self, str image):
        """The last guess of the start point for `image`, or None."""
        if first_child(self.point) is not self.first:
            self.restart()
        elif last_child(self.point) is not self.last:
            if self.last is not None and self.last.getparent() is self.point:
                self.read_appended()
            else:
                self.restart()
        if self.earliest_read is not None and self.earliest_read.getparent() is not self.point:
            self.restart()
        guess = self.by_image.get(image)
        if guess is not None and not (guess.getparent() is self.point and guess.tag == "guess"
                                      and guess.get("img") == image):
            self.restart()
            guess = None
        if guess is None and self.unread_left:
            guess = self.read_back_to(image)
        return guess

    cdef int appended(self, object guess) except -1:
        """Takes in `guess`, just appended to the start point element."""
        self.by_image[guess.get("img")] = guess
        if self.first is None:
            self.first = guess
        self.last = guess
        return 0


@cython.final
@cython.internal
cdef class DocumentIndex:
    """What the lookups found in the document under `root`."""
    cdef readonly object root
    cdef object reference
    cdef tuple reference_edges
    cdef dict guess_lists

    def __cinit__(self, object root):
        self.root = root
        self.guess_lists = {}

    cdef object known_reference(self):
        """The reference element remembered, while the tree around it is as
        it was when it was found; else None."""
        if self.reference is None:
            return None
        # A root inside another tree, or taken out of one, is not the top of
        # the tree that "//" searches, and has edges beyond the ones kept.
        if self.reference.tag == "reference" and self.root.getroottree().getroot() is self.root:
            if reference_edges(self.root, self.reference) == self.reference_edges:
                return self.reference
        self.reference = None
        return None

    cdef int remember_reference(self, object reference) except -1:
        """Remembers `reference`, found by a walk to be the one the root's
        reference image is read from."""
        self.reference, self.reference_edges = reference, reference_edges(self.root, reference)
        return 0

    cdef GuessList guesses(self, object point):
        """The guess list of start point element `point`, which stands in
        the document."""
        guesses = self.guess_lists.get(point)
        if guesses is None:
            # The lists of start points taken out of the document go when
            # another one is first asked for.
            parent = point.getparent()
            self.guess_lists = {known: known_guesses for known, known_guesses in self.guess_lists.items()
                                if known.getparent() is parent}
            guesses = self.guess_lists[point] = GuessList(point)
        return guesses


cdef tuple reference_edges(object root, object reference):
    """The place of `reference` (its parent and previous sibling) and every
    child of the root with its tag and its first and last child, each of
    these with its tag."""
    edges = [reference.getparent(), *tagged(reference.getprevious())]
    for child in root:
        edges += (child, child.tag, *tagged(first_child(child)), *tagged(last_child(child)))
    return tuple(edges)


cdef inline tuple tagged(object node):
    # A comment's tag is a function, the same object each time.
    return (node, None if node is None else node.tag)
