# Files written anew from Python through the library's file replacement, the
# policy behind data-set saves and every export: links followed, owner and
# mode kept, only a regular file the caller may write replaced, the new
# content synced and renamed into place, and nothing left beside the target by
# a writer that dies.

cimport kelpa_data


cdef str write_file_replacing(str path, object write):
    """Calls write(file) with a new binary file that takes the place of the
    file at `path` once write returns; when write raises, the file at `path`
    stays as it was. A refused target or a failed commit raises OSError with
    the error number and the file that would have been replaced. Returns the
    file replaced: `path` with its symbolic links followed."""
    cdef kelpa_data.FileReplacement replacement
    cdef bint committed
    if "\0" in path:
        raise ValueError("embedded null byte")
    if not replacement.open(os.fsencode(path)):
        raise replacement_error(replacement)
    # The descriptor stays the replacement's, which syncs and closes it.
    with open(replacement.fd(), "wb", closefd=False) as sink:
        write(sink)
    with nogil:
        committed = replacement.commit()
    if not committed:
        raise replacement_error(replacement)
    return os.fsdecode(replacement.target())


cdef object replacement_error(kelpa_data.FileReplacement& replacement):
    return OSError(replacement.error(), replacement.reason().decode("utf-8", "replace"),
                   os.fsdecode(replacement.target()))
