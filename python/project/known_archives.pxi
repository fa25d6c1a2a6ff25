# The archives a project was read from or saved to, recognised where they
# live now. Users rename a project file, move its folder, move it to another
# file system (a copy and a removal) or keep it under a hard link while a
# script holds the project open; a save to the file where it lives now must
# treat it as the project's own. An archive is known by its path; by its
# identity (device and inode) where a member is still as the project last
# saw it there, since the number of a removed file can come back for
# another; and, where a move made a new file, by the project document it
# holds: "project.xml" with the CRC-32 and sizes that the project last read
# or wrote there. An empty member confirms nothing: any archive may hold one.


@cython.final
@cython.internal
cdef class KnownArchive:
    """An archive the project read or wrote: its path (absolute, links
    followed), its identity then, and the fingerprint of each member it held."""
    cdef readonly str path
    cdef readonly tuple identity
    cdef dict members

    def __cinit__(self, str path, tuple identity, dict members):
        self.path, self.identity, self.members = path, identity, members

    cdef list names(self):
        """The names of the members other than "project.xml"."""
        return [name for name in self.members if name != "project.xml"]

    cdef bint recognised_in(self, str path, tuple identity, dict held):
        """Whether the archive at `path` of `identity`, holding members of the
        fingerprints `held`, is this one where it lives now."""
        if path == self.path:
            return True
        if identity == self.identity and any([telling(fingerprint) and held.get(name) == fingerprint
                                              for name, fingerprint in self.members.items()]):
            return True
        document = self.members.get("project.xml")
        return telling(document) and held.get("project.xml") == document


cdef inline bint telling(tuple fingerprint):
    """Whether a member of `fingerprint` tells its archive from others: it
    is not empty."""
    return fingerprint is not None and fingerprint[2] > 0


cdef ZipSource open_known_target(str target, tuple archives):
    """The archive at `target` open for carrying from when it is one of the
    known `archives` where it lives now, else None. When it is known by its
    path or identity, a zip archive that zipfile cannot read raises
    BadZipFile, and a file that cannot be read its OSError; otherwise such a
    file is not the project's, and the save replaces it as it would any."""
    try:
        source = open_zip_source(target)
    except (BadZipFile, OSError):
        identity = file_identity(target)
        if any([(<KnownArchive>known).path == target or (<KnownArchive>known).identity == identity
                for known in archives]):
            raise
        return None
    if source is None:
        return None
    held = source.fingerprints()
    if any([(<KnownArchive>known).recognised_in(target, source.identity, held) for known in archives]):
        return source
    source.close()
    return None


cdef tuple file_identity(str path):
    """(device, inode) of the file at `path`, or None where there is none."""
    try:
        status = os.stat(path)
    except OSError:
        return None
    return status.st_dev, status.st_ino
