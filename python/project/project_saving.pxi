# Saving a project archive through the library's file replacement, as data
# sets are saved: a failure at any point, or a process killed while it
# writes, leaves the old archive as it was and nothing beside it. The members
# other than "project.xml" (the analog data among them) travel with the
# project, copied as they are stored. The project remembers each archive it
# was read from or saved to and the members it held then; a save carries
# each member, by name, from the first of these archives that still holds
# one: the target itself when it is one of them (a save in place keeps all
# that the file holds, also what another tool wrote into it since), then the
# others, newest first. An archive that is gone or no zip archive any more is
# passed over; members that none holds are named in a warning. Nothing of an
# archive the project never read or wrote is kept when it is saved over.


cdef tuple save_project_archive(str path, bytes document, tuple archives, tuple members):
    """Stores `document` as "project.xml" of a new archive at `path` with the
    members it carries from `archives` (absolute, links followed, newest
    first), which held `members` when last read or written. A symbolic link
    stays a link and the file it names gets the new archive. Returns what the
    project remembers then: the archives, the one written first, and the
    names of the members carried."""
    target = os.path.realpath(path)
    opened = []
    try:
        spans = carried_spans(target, archives, members, opened)
        written = write_file_replacing(path, lambda sink: write_zip_archive(sink, "project.xml", document, spans))
    finally:
        for source in opened:
            (<ZipSource>source).close()
    written = os.path.realpath(written)
    return (written, *[archive for archive in archives if archive != written]), tuple(span.name for span in spans)


cdef list carried_spans(str target, tuple archives, tuple members, list opened):
    """The spans of the members to carry into `target`, found as the rules
    above say; each archive opened is added to `opened`."""
    cdef ZipSource source
    wanted = set(members)
    spans = {}
    # The target first, the others as they stand: newest first.
    for archive in sorted(archives, key=lambda archive: archive != target):
        in_place = archive == target
        if not in_place and wanted.issubset(spans):
            break
        source = open_zip_source(archive)
        if source is None:
            continue
        opened.append(source)
        for name in source.names():
            if name != "project.xml" and name not in spans and (in_place or name in wanted):
                spans[name] = source.span(name)
    lost = [name for name in members if name not in spans]
    if lost:
        warnings.warn(f"No archive this project was read from or saved to ({', '.join(archives)}) holds "
                      f"{', '.join(lost)} any more, so these members could not be carried")
    return list(spans.values())
