"""A project's archive is its own also where it lives now: saved to after a
rename, a folder move, a move to another file system (a copy and a
removal), under a hard link or a re-pointed symbolic link, a file the
project read or wrote keeps every member it holds, also what another tool
wrote into it since. An archive the project never read or wrote lends
nothing, also where it took over the inode number of a removed one."""
import os
import shutil

import pytest

from project_archives import NothingWarned, group, member_records, members, rich_archive, write_archive
from raruded.rorivo.rorivo import ProjectFile


def renamed(folder, path):
    os.rename(path, folder / "A2.z3o")
    return folder / "A2.z3o"


def folder_moved(folder, path):
    os.rename(folder / "x", folder / "y")
    return folder / "y" / "A.z3o"


def moved_across_file_systems(folder, path):
    # What a move to another file system does: a copy, then a removal.
    shutil.copy2(path, folder / "elsewhere.z3o")
    os.remove(path)
    return folder / "elsewhere.z3o"


def kept_under_a_hard_link(folder, path):
    os.link(path, folder / "linked.z3o")
    os.remove(path)
    return folder / "linked.z3o"


def link_pointed_at_the_moved_file(folder, path):
    # The project was opened through link.z3o; the file moves, the link follows.
    os.rename(path, folder / "A2.z3o")
    os.remove(folder / "link.z3o")
    os.symlink(folder / "A2.z3o", folder / "link.z3o")
    return folder / "link.z3o"


@pytest.mark.parametrize("move", [renamed, folder_moved, moved_across_file_systems, kept_under_a_hard_link,
                                  link_pointed_at_the_moved_file])
def test_a_save_to_where_the_file_lives_now_keeps_its_members(tmp_path, move):
    # The file used to be rewritten with "project.xml" alone, with a warning
    # that no archive held the members.
    (tmp_path / "x").mkdir()
    path = rich_archive(tmp_path / "x" / "A.z3o")
    os.symlink(path, tmp_path / "link.z3o")
    before = member_records(path)
    opened = tmp_path / "link.z3o" if move is link_pointed_at_the_moved_file else path
    project = ProjectFile(str(opened))
    project.set_data_files(["b.out"])
    now = move(tmp_path, path)
    with NothingWarned():
        project.save_project(str(now))
    assert member_records(now) == before and ProjectFile(str(now)).get_data_files() == ["b.out"]


def rewritten_as_a_new_file(path, change):
    """Another tool's update that writes a new file in the place of `path`."""
    held = members(path)
    change(held)
    write_archive(path.with_name("tool.tmp"), held)
    os.replace(path.with_name("tool.tmp"), path)


def rewritten_in_place(path, change):
    """Another tool's update that writes over the file itself (its inode
    stays), the project document included."""
    held = members(path)
    change(held)
    held["project.xml"] = held["project.xml"].replace(b"a.out", b"tool.out")
    write_archive(path.with_name("tool.tmp"), held)
    with open(path, "r+b") as file:
        file.write(path.with_name("tool.tmp").read_bytes())
        file.truncate()
    os.remove(path.with_name("tool.tmp"))


@pytest.mark.parametrize("update", [rewritten_as_a_new_file, rewritten_in_place])
def test_what_another_tool_wrote_since_a_save_as_stays_after_a_rename(tmp_path, update):
    # The renamed file used to get the older table of the copy, silently.
    path = tmp_path / "A.z3o"
    rich_archive(path)
    project = ProjectFile(str(path))
    project.save_project(str(tmp_path / "backup.z3o"))
    update(path, lambda held: held.update({"pfs/analog/run.csv": b"updated\n", "added.txt": b"new"}))
    os.rename(path, tmp_path / "A-final.z3o")
    with NothingWarned():
        project.save_project(str(tmp_path / "A-final.z3o"))
    held = members(tmp_path / "A-final.z3o")
    assert held["pfs/analog/run.csv"] == b"updated\n" and held["added.txt"] == b"new"
    assert held["images/ref.bin"] == bytes(range(256)) * 1000


def unrelated_project(held):
    """Another project's members: its own document and table, the same
    folder entry (empty, as in every project) and an image of its own."""
    held.clear()
    held.update({"project.xml": f"<project>{group('files', ('datafile', 'theirs.out'))}</project>".encode(),
                 "pfs/": b"", "pfs/analog/run.csv": b"theirs\n", "images/ref.bin": b"their image"})


def same_inode_another_project(folder, path):
    # As when the number of the removed file comes back for a new one.
    rewritten_in_place(path, unrelated_project)
    os.rename(path, folder / "reused.z3o")
    return folder / "reused.z3o"


def another_project_sharing_an_image(folder, path):
    held = {}
    unrelated_project(held)
    held["images/ref.bin"] = members(path)["images/ref.bin"]
    return write_archive(folder / "other.z3o", held)


@pytest.mark.parametrize("make", [same_inode_another_project, another_project_sharing_an_image])
def test_an_archive_the_project_never_read_or_wrote_lends_nothing(tmp_path, make):
    path = tmp_path / "A.z3o"
    before = member_records(rich_archive(path))
    project = ProjectFile(str(path))
    project.save_project(str(tmp_path / "copy.z3o"))
    other = make(tmp_path, path)
    project.save_project(str(other))
    assert member_records(other) == before and ProjectFile(str(other)).get_data_files() == ["a.out"]
