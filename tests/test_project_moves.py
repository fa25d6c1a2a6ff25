"""A project's archive is its own also where it lives now: saved to after a
rename, a folder move, a move to another file system (a copy and a
removal), under a hard link or a re-pointed symbolic link, a file the
project read or wrote keeps every member it holds, also what another tool
wrote into it since. Its neighbours are not its own and lend nothing: an
archive the project never read or wrote, also where it took over the inode
number of a removed one; a template sibling or a copy, which hold the same
document while the project's archive is still in its place; another
project's archive saved to a name the project used, or copied over its file."""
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


def experiment(path, name):
    """A project made from the template every experiment shares: the same
    document, a table and an image of its own."""
    return write_archive(path, {"project.xml": f"<project>{group('files', ('datafile', 'run.out'))}</project>",
                                "pfs/analog/run.csv": f"time\n{name}\n", "images/ref.bin": f"image of {name}"})


@pytest.mark.parametrize("source, target", [("A", "B"), ("B", "A")])
def test_a_template_sibling_is_replaced_whole(tmp_path, source, target):
    # The sibling holds the same document, so it used to keep its own table
    # and images beside the saved project's document.
    paths = {name: experiment(tmp_path / f"{name}.z3o", name) for name in "AB"}
    before = member_records(paths[source])
    with NothingWarned():
        ProjectFile(paths[source]).save_project(paths[target])
    assert member_records(paths[target]) == before


def project_with_a_table(path, name):
    """A project of its own document and table, and the calibration that
    every project of the lab holds."""
    return write_archive(path, {"project.xml": f"<project>{group('files', ('datafile', name))}</project>",
                                "pfs/analog/run.csv": f"time\n{name}\n", "calibration.xml": "<calibration/>"})


def test_projects_exported_in_turn_to_one_name_keep_their_own_members(tmp_path):
    # A's saves used to take B's table from the export that B wrote last.
    a = ProjectFile(project_with_a_table(tmp_path / "A.z3o", "A"))
    b = ProjectFile(project_with_a_table(tmp_path / "B.z3o", "B"))
    export = str(tmp_path / "export.z3o")
    a.save_project(export)
    b.save_project(export)
    with NothingWarned():
        a.save_project(str(tmp_path / "A-copy.z3o"))
        a.save_project(export)
    for saved in (tmp_path / "A-copy.z3o", export):
        assert members(saved)["pfs/analog/run.csv"] == b"time\nA\n"


def test_a_file_copied_over_the_project_lends_nothing(tmp_path):
    # `cp other.z3o A.z3o` writes into the file itself; the save in place
    # used to keep the other project's table as the project's own.
    path = project_with_a_table(tmp_path / "A.z3o", "A")
    project = ProjectFile(path)
    shutil.copyfile(project_with_a_table(tmp_path / "other.z3o", "other"), path)
    with pytest.warns(UserWarning, match="holds pfs/analog/run.csv, calibration.xml any more"):
        project.save_project()
    assert list(members(path)) == ["project.xml"] and ProjectFile(path).get_data_files() == ["A"]


def test_a_file_given_a_removed_copys_inode_number_is_not_the_copy(tmp_path):
    # The new file shares the calibration every project holds; taken for the
    # removed copy by its inode number, it used to keep its own table.
    calibration = {"calibration.xml": b"<calibration/>"}
    path = write_archive(tmp_path / "A.z3o", {"project.xml": "<project/>", "pfs/run.csv": b"t\nA\n", **calibration})
    before = member_records(path)
    project = ProjectFile(path)
    project.save_project(str(tmp_path / "copy.z3o"))
    removed = os.stat(tmp_path / "copy.z3o").st_ino
    os.remove(tmp_path / "copy.z3o")
    other = write_archive(tmp_path / "other.z3o", {"project.xml": "<project>theirs</project>",
                                                   "pfs/run.csv": b"t\ntheirs\n", **calibration})
    if os.stat(other).st_ino != removed:
        pytest.skip("this file system did not give the removed file's inode number to the new one")
    project.save_project(other)
    assert member_records(other) == before


def test_a_file_whose_document_another_tool_edited_is_recognised_after_a_move(tmp_path):
    # Neither its path nor its document were the project's any more: the
    # save used to keep "project.xml" alone and warn that the table and
    # images were lost.
    path = tmp_path / "A.z3o"
    rich_archive(path)
    project = ProjectFile(str(path))
    project.set_data_files(["b.out"])
    rewritten_as_a_new_file(path, lambda held: held.update({"project.xml": held["project.xml"] + b"\n"}))
    before = members(path)
    os.rename(path, tmp_path / "A2.z3o")
    with NothingWarned():
        project.save_project(str(tmp_path / "A2.z3o"))
    after = members(tmp_path / "A2.z3o")
    assert after.pop("project.xml") != before.pop("project.xml") and after == before
