# Saving a project archive as the data files are saved: the new archive is
# written to a temporary file beside the target, synced and renamed over it,
# so a failure at any point leaves the old archive as it was. The members of
# the old archive other than "project.xml" (the analog data among them) are
# carried into the new one.

cdef int write_project_archive(str path, bytes document) except -1:
    """Stores `document` as the member "project.xml" of the archive at `path`.
    A symbolic link stays a link and the file it names gets the new archive."""
    target = os.path.realpath(path)
    replaced = replaced_file_status(target)
    sink, temporary = new_file_beside(target)
    try:
        with sink:
            if replaced is not None:
                keep_owner_and_mode(sink.fileno(), replaced)
            with ZipFile(sink, "w") as archive:
                archive.writestr("project.xml", document)
                if replaced is not None:
                    carry_members(target, archive)
            sink.flush()
            os.fsync(sink.fileno())
        os.replace(temporary, target)
    except BaseException:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise
    return 0


cdef object replaced_file_status(str target):
    """The os.stat of the file at `target`, None when there is none. Only a
    regular file the caller may write is replaced: a read-only project stays
    protected, and a directory or a device is never swapped for a plain file."""
    try:
        status = os.stat(target)
    except FileNotFoundError:
        return None
    if os.path.isdir(target):
        raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), target)
    if not os.path.isfile(target):
        raise OSError(errno.EINVAL, "Not a regular file", target)
    if not os.access(target, os.W_OK):
        raise PermissionError(errno.EACCES, os.strerror(errno.EACCES), target)
    return status


cdef tuple new_file_beside(str target):
    """(binary file, name): a new file in `target`'s directory that no other
    writer uses, with the permissions of a new file (0666 less the umask)."""
    folder, name = os.path.split(target)
    # 50 characters of the name stay within the 255 bytes a file name may have.
    while True:
        temporary = os.path.join(folder, f"{name[:50]}.tmp.{os.getpid()}.{os.urandom(4).hex()}")
        try:
            descriptor = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o666)
        except FileExistsError:
            continue
        except OSError as error:
            # A missing or closed directory: name the file the caller asked for.
            error.filename = target
            raise
        return os.fdopen(descriptor, "wb"), temporary


cdef int keep_owner_and_mode(int descriptor, object replaced) except -1:
    # The owner first, as a change of owner clears set-id bits; only a
    # privileged caller may give a file away, so a refusal is no failure.
    try:
        os.fchown(descriptor, replaced.st_uid, replaced.st_gid)
    except PermissionError:
        pass
    os.fchmod(descriptor, replaced.st_mode & 0o7777)
    return 0


cdef int carry_members(str old_path, object archive) except -1:
    """Copies every member but "project.xml" of the archive at `old_path` into
    `archive`, streamed, each under its own name, time, mode and compression.
    A file there that is no zip archive holds nothing to carry."""
    try:
        old = PyZipFile(old_path, "r")
    except BadZipFile:
        return 0
    with old:
        for info in old.infolist():
            # Of members sharing a name only the last one can be read.
            if info.filename == "project.xml" or old.getinfo(info.filename) is not info:
                continue
            with old.open(info) as source, archive.open(carried_info(info), "w") as copy:
                while chunk := source.read(1 << 20):
                    copy.write(chunk)
    return 0


cdef object carried_info(object info):
    carried = ZipInfo(info.filename, info.date_time)
    carried.compress_type = info.compress_type
    carried.comment = info.comment
    carried.create_system = info.create_system
    carried.external_attr = info.external_attr
    # Lets zipfile choose the ZIP64 format for a member that needs it.
    carried.file_size = info.file_size
    return carried
