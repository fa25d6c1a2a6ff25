"""Builds ".z3o" project archives and project documents for the tests, with
zipfile and plain text, so the module's reader is checked from outside."""
import zipfile

DECLARATION = "<?xml version='1.0' encoding='utf-8'?>"
DOCTYPE = "<!DOCTYPE projml>"


def project_xml(body="", attributes='structure_version="3" activeWorkspace="main" dir="/data/p"',
                prolog=DECLARATION + "\n" + DOCTYPE):
    """A project document whose root holds `body`."""
    return f"{prolog}\n<project {attributes}>{body}</project>\n"


def group(tag, *children, zor="files"):
    """A file group: `children` are (tag, text) pairs or ready XML texts."""
    inner = "".join(c if isinstance(c, str) else f"<{c[0]}>{c[1]}</{c[0]}>" for c in children)
    return f'<{tag} zor="{zor}">{inner}</{tag}>'


def write_archive(path, members, compression=zipfile.ZIP_STORED):
    """An archive holding `members` ({name: str or bytes}) in order; returns path."""
    with zipfile.ZipFile(path, "w", compression) as archive:
        for name, data in members.items():
            archive.writestr(name, data)
    return str(path)


def write_project(path, body="", members=None):
    """An archive holding a project document around `body`, then `members`."""
    return write_archive(path, {"project.xml": project_xml(body), **(members or {})})


def zip_bomb(path, name, size, head=b"", tail=b""):
    """An archive whose member `name` inflates to `size` bytes (mostly blanks)
    from a few hundred kilobytes."""
    chunk = b" " * (1 << 20)
    blanks = size - len(head) - len(tail)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as archive:
        with archive.open(name, "w", force_zip64=True) as member:
            member.write(head)
            for _ in range(blanks // len(chunk)):
                member.write(chunk)
            member.write(chunk[:blanks % len(chunk)])
            member.write(tail)
    return str(path)


def members(path):
    """{name: bytes} of every member of the archive at `path`."""
    with zipfile.ZipFile(path) as archive:
        return {name: archive.read(name) for name in archive.namelist()}
