# Saving a project archive through the library's file replacement, as data
# sets are saved: a failure at any point, or a process killed while it
# writes, leaves the old archive as it was and nothing beside it. The members
# other than "project.xml" (the analog data among them) travel with the
# project, copied as they are stored, and so does the archive comment. The
# project knows each archive it was read from or saved to and the members it
# held then; a save carries each member, by name, from the first of these
# archives that still holds one: the target itself when it is one of them
# where it lives now (a save in place keeps all that the file holds, also
# what another tool wrote into it since), then the others at their paths,
# newest first. An archive that is gone or no zip archive any more is passed
# over; so is, with a warning, a damaged member or archive other than the
# target, which a save to another file leaves as it is; members that none
# holds are named in a warning. Nothing of an archive the project never read
# or wrote is kept when it is saved over.


cdef tuple save_project_archive(str path, bytes document, tuple archives):
    """Stores `document` as "project.xml" of a new archive at `path` with the
    members it carries from `archives` (newest first). A symbolic link stays
    a link and the file it names gets the new archive. Returns the archives
    the project knows then, the one written first."""
    cdef MemberSpan span
    target = os.path.realpath(path)
    opened = []
    written_as = []

    def write(sink):
        written_as.append(write_zip_archive(sink, "project.xml", document, spans, comment))
        status = os.fstat(sink.fileno())
        written_as.append((status.st_dev, status.st_ino))

    try:
        spans, comment = carried_spans(target, archives, opened)
        written = os.path.realpath(write_file_replacing(path, write))
    finally:
        for source in opened:
            (<ZipSource>source).close()
    members = {"project.xml": written_as[0]}
    for span in spans:
        members[span.name] = span.fingerprint
    return (KnownArchive(written, written_as[1], members),
            *[known for known in archives if (<KnownArchive>known).path != written])


cdef tuple carried_spans(str target, tuple archives, list opened):
    """(the spans of the members to carry into `target`, the archive
    comment), found as the rules above say; each archive opened is added to
    `opened`."""
    cdef ZipSource source = open_known_target(target, archives)
    cdef KnownArchive known
    wanted = (<KnownArchive>archives[0]).names() if archives else []
    wanted_names = set(wanted)
    spans = {}
    passed_over = []
    if source is not None:
        opened.append(source)
        # A save in place: what the file holds is the project's, damaged or not.
        for name in source.names():
            if name != "project.xml":
                spans[name] = source.span(name)
    for known in archives:
        if spans.keys() >= wanted_names:
            break
        if known.path == target:
            continue
        try:
            source = open_zip_source(known.path)
        except BadZipFile as error:
            passed_over.append(str(error))
            continue
        if source is None:
            continue
        opened.append(source)
        for name in source.names():
            if name in wanted_names and name not in spans:
                try:
                    spans[name] = source.span(name)
                except BadZipFile as error:
                    passed_over.append(str(error))
    for reason in passed_over:
        warnings.warn(f"{reason}; the save passed it over")
    lost = [name for name in wanted if name not in spans]
    if lost:
        paths = ", ".join([(<KnownArchive>known).path for known in archives])
        warnings.warn(f"No archive this project was read from or saved to ({paths}) holds {', '.join(lost)} "
                      "any more, so these members could not be carried")
    comment = (<ZipSource>opened[0]).comment if opened else b""
    return list(spans.values()), comment
