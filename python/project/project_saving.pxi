# Saving a project archive through the library's file replacement, as data
# sets are saved: a failure at any point, or a process killed while it
# writes, leaves the old archive as it was and nothing beside it. The members
# other than "project.xml" (the analog data among them) travel with the
# project, copied as they are stored, and so does the archive comment. The
# project knows each archive it was read from or saved to and the members it
# held then (see KnownArchive). A save to one of these where it lives now
# keeps what the file holds, no more and no less: what another tool wrote
# into it or removed from it since is the user's choice. A save to any other
# file replaces it whole and carries each member, by name, from the first
# known archive, newest first, that is still where the project left it; a
# file that took the place of one lends nothing. An archive that is gone or
# no zip archive any more is passed over; so is, with a warning, a damaged
# member or archive other than the target, which a save to another file
# leaves as it is; members that none holds are named in a warning.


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
        written_as.append(file_identity(sink.fileno()))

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
    if source is not None:
        # A save in place: what the file holds is the project's, damaged or not.
        opened.append(source)
        return [source.span(name) for name in source.names() if name != "project.xml"], source.comment
    cdef KnownArchive known
    wanted = (<KnownArchive>archives[0]).names() if archives else []
    wanted_names = set(wanted)
    spans = {}
    comment = None
    passed_over = []
    for known in archives:
        if spans.keys() >= wanted_names and comment is not None:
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
        if not known.seen_in(source):
            continue
        if comment is None:
            comment = source.comment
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
    return list(spans.values()), comment or b""
