# The archives a project was read from or saved to, and whether a file is
# one of them. A path or an inode number alone says nothing: another project
# may be saved to the same name, copied over the file, or take the number of
# a removed file. An archive is still the one the project saw where it holds
# the project document as the project last read or wrote it ("project.xml"
# of the same CRC-32 and size), or every other member as last seen (a tool
# that rewrites an archive may compress them anew); or where it is the very
# file (device, inode and the generation the file system gives a new file in
# that inode) and most of the bytes the project saw in it are still as they
# were, so that what another tool wrote into it since stays. An empty member
# confirms nothing: any archive may hold one.
#
# Users rename a project file, move its folder, move it to another file
# system (a copy and a removal) or keep it under a hard link while a script
# holds the project open, and the file must be recognised where it lives
# now. A copy or a template sibling holds the same document too, but leaves
# the archive the project knows in its place; so the same contents elsewhere
# recognise an archive only where it is no longer where it was.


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

    cdef bint seen_in(self, ZipSource source):
        """Whether `source` is still this archive as the project saw it."""
        held = source.fingerprints()
        document = self.members.get("project.xml")
        if telling(document) and held.get("project.xml") == document:
            return True
        others = [(name, fingerprint) for name, fingerprint in self.members.items()
                  if name != "project.xml" and telling(fingerprint)]
        if others and all([held.get(name) == fingerprint for name, fingerprint in others]):
            return True
        # Into the very file, a copy of another project writes as much as a
        # tool's update does; what tells them apart is how much of what the
        # project saw is left.
        seen = sum([fingerprint[1] for fingerprint in self.members.values()])
        kept = sum([fingerprint[1] for name, fingerprint in self.members.items() if held.get(name) == fingerprint])
        return source.identity == self.identity and 2 * kept > seen

    cdef bint recognised_in(self, ZipSource source):
        """Whether `source`, opened at the path a save targets, is this
        archive where it lives now: at its path, the very file, or where a
        move took it, which leaves nothing of it where it was."""
        if not self.seen_in(source):
            return False
        if source.path == self.path or source.identity == self.identity:
            return True
        return not self.in_its_place()

    cdef bint in_its_place(self):
        """Whether the file at this archive's path is still this archive."""
        try:
            source = open_zip_source(self.path)
        except (BadZipFile, OSError):
            return False
        if source is None:
            return False
        try:
            return self.seen_in(source)
        finally:
            source.close()


cdef inline bint telling(tuple fingerprint):
    """Whether a member of `fingerprint` tells its archive from others: it
    is not empty."""
    return fingerprint is not None and fingerprint[1] > 0


cdef ZipSource open_known_target(str target, tuple archives):
    """The archive at `target` open for carrying from when it is one of the
    known `archives` where it lives now, else None. When it is known by its
    path or identity, a zip archive that zipfile cannot read raises
    BadZipFile, and a file that cannot be read its OSError; otherwise such a
    file is not the project's, and the save replaces it as it would any."""
    try:
        source = open_zip_source(target)
    except (BadZipFile, OSError):
        identity = path_identity(target)
        if any([(<KnownArchive>known).path == target or (<KnownArchive>known).identity == identity
                for known in archives]):
            raise
        return None
    if source is None:
        return None
    if any([(<KnownArchive>known).recognised_in(source) for known in archives]):
        return source
    source.close()
    return None


# What FS_IOC_GETVERSION asks of a file: _IOR('v', 1, long).
cdef object GENERATION_REQUEST = (2 << 30) | (sizeof(long) << 16) | (ord("v") << 8) | 1


cdef tuple file_identity(int descriptor):
    """(device, inode, generation) of the open file `descriptor`. The
    generation tells a file from a later one given the same inode number
    (ext4 hands a removed file's number out again at once); it is None where
    the file system keeps none (tmpfs, which does not hand numbers out
    again)."""
    status = os.fstat(descriptor)
    try:
        generation = int.from_bytes(fcntl.ioctl(descriptor, GENERATION_REQUEST, bytes(sizeof(long)))[:sizeof(int)],
                                    sys.byteorder)
    except OSError:
        generation = None
    return status.st_dev, status.st_ino, generation


cdef tuple path_identity(str path):
    """The identity of the file at `path`, or None where none can be read."""
    try:
        descriptor = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError:
        return None
    try:
        return file_identity(descriptor)
    finally:
        os.close(descriptor)
