# Where a data-set name stands in a reader's list, found without searching
# the list. The list is the reader's own and anyone may change it at any time
# (get_dataset_list() hands it out), so a position is used only once the list
# is seen to hold the name there. A name not found so is searched for in the
# list as before, and when the list holds it after all, the list is indexed
# again for the names to come.

cimport cython


@cython.final
@cython.internal
cdef class NamePositions:
    """Positions of the entries of one list, as far as it has been indexed."""
    cdef list names
    cdef dict positions  # entry -> position of its first occurrence
    cdef Py_ssize_t indexed  # the first `indexed` entries of `names` are in `positions`

    cdef Py_ssize_t find(self, list names, str name) except -2:
        """A position of `name` in `names` (its first unless the list changed
        since it was indexed), -1 when the list does not hold it."""
        cdef Py_ssize_t position
        if names is self.names:
            position = self.position_held(name)
            if position >= 0:
                return position
            # Entries appended since the list was indexed.
            if len(names) > self.indexed:
                self.index_entries()
                position = self.position_held(name)
                if position >= 0:
                    return position
        # Another list, one changed in place, or a name it does not hold.
        try:
            position = names.index(name)
        except ValueError:
            return -1
        self.names, self.positions, self.indexed = names, {}, 0
        self.index_entries()
        return position

    cdef Py_ssize_t position_held(self, str name) except -2:
        position = self.positions.get(name)
        if position is None:
            return -1
        cdef Py_ssize_t at = position
        return at if at < len(self.names) and self.names[at] == name else -1

    cdef int index_entries(self) except -1:
        cdef Py_ssize_t k
        names, positions = self.names, self.positions
        for k in range(self.indexed, len(names)):
            try:
                positions.setdefault(names[k], k)
            except Exception:
                pass  # unhashable: names.index still finds what equals it
        self.indexed = len(names)
        return 0
