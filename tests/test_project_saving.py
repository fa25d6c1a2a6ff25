"""Saving a project archive: the other members of an existing archive are
carried over, and a save that fails leaves the old archive untouched."""
import os
import stat
import zipfile

import pytest

from child import run_python
from project_archives import group, members, write_archive, write_project
import raruded.rorivo.rorivo as rorivo
from raruded.rorivo.rorivo import ProjectFile

CSV = b"time,force\n0.0,1.5\n0.1,2.5\n"
POINTER = '<csvfile type="qintor">prj:/analog/run.csv</csvfile>'


def rich_archive(path):
    """A project with analog data, a binary member, a directory entry and
    members of both compressions, with times and modes of their own."""
    with zipfile.ZipFile(path, "w") as archive:
        archive.writestr(zipfile.ZipInfo("pfs/", (2001, 2, 3, 4, 5, 6)), b"")
        csv_info = zipfile.ZipInfo("pfs/analog/run.csv", (2020, 1, 2, 3, 4, 6))
        csv_info.external_attr = 0o640 << 16
        archive.writestr(csv_info, CSV, zipfile.ZIP_DEFLATED)
        archive.writestr("project.xml", f"<project>{group('files', ('datafile', 'a.out'), POINTER)}</project>")
        archive.writestr(zipfile.ZipInfo("images/ref.bin", (2019, 5, 6, 7, 8, 10)), bytes(range(256)) * 1000)
    return str(path)


def member_records(path):
    with zipfile.ZipFile(path) as archive:
        return {i.filename: (i.date_time, i.compress_type, i.external_attr, archive.read(i))
                for i in archive.infolist() if i.filename != "project.xml"}


def test_saving_in_place_keeps_every_other_member(tmp_path):
    # Saving used to write an archive holding project.xml alone.
    path = rich_archive(tmp_path / "p.z3o")
    before = member_records(path)
    project = ProjectFile(path)
    project.set_data_files(["b.out"])
    project.save_project()
    assert member_records(path) == before
    with zipfile.ZipFile(path) as archive:
        assert archive.testzip() is None and archive.namelist()[0] == "project.xml"
    again = ProjectFile(path)
    assert again.get_data_files() == ["b.out"]
    assert again.get_analog_data_csv() == {"header": ["time", "force"], "time": ["0.0", "0.1"], "force": ["1.5", "2.5"]}
    assert os.listdir(tmp_path) == ["p.z3o"]


def test_saving_over_another_archive_keeps_its_members(tmp_path):
    target = rich_archive(tmp_path / "other.z3o")
    before = member_records(target)
    project = ProjectFile(write_project(tmp_path / "p.z3o", group("files", ("datafile", "mine"))))
    project.save_project(target)
    assert member_records(target) == before and ProjectFile(target).get_data_files() == ["mine"]


def test_a_file_that_is_no_archive_is_replaced(tmp_path):
    target = tmp_path / "t.z3o"
    target.write_bytes(b"not a zip archive")
    ProjectFile(str(tmp_path / "p.z3o")).save_project(str(target))
    assert list(members(target)) == ["project.xml"]


def corrupted_archive(path):
    """A project whose member "data.bin" fails its CRC check when read."""
    write_project(path, group("files", ("datafile", "old")), {"data.bin": b"A" * 64})
    raw = path.read_bytes()
    path.write_bytes(raw.replace(b"A" * 64, b"B" * 64))
    return str(path)


def test_a_member_that_cannot_be_carried_leaves_the_old_archive(tmp_path):
    path = corrupted_archive(tmp_path / "p.z3o")
    before = (tmp_path / "p.z3o").read_bytes()
    project = ProjectFile(path)
    project.set_data_files(["new"])
    with pytest.raises(zipfile.BadZipFile):
        project.save_project()
    assert (tmp_path / "p.z3o").read_bytes() == before and os.listdir(tmp_path) == ["p.z3o"]
    project.save_project(str(tmp_path / "elsewhere.z3o"))  # another target still works
    assert ProjectFile(str(tmp_path / "elsewhere.z3o")).get_data_files() == ["new"]


SAVE_UNDER_A_FILE_SIZE_LIMIT = """
import resource, signal, sys
from raruded.rorivo.rorivo import ProjectFile
project = ProjectFile(sys.argv[1])
project.set_data_files([f"step_{k:05d}.out" for k in range(10_000)])
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
resource.setrlimit(resource.RLIMIT_FSIZE, (64 << 10, resource.RLIM_INFINITY))
try:
    project.save_project()
except OSError as error:
    print(type(error).__name__, error.errno)
"""


def test_a_write_that_fails_part_way_leaves_the_old_archive(tmp_path):
    # A file size limit makes the write fail part way, as a full disk would.
    path = rich_archive(tmp_path / "p.z3o")
    before = (tmp_path / "p.z3o").read_bytes()
    done = run_python(SAVE_UNDER_A_FILE_SIZE_LIMIT, args=[path])
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["OSError", "27"]  # EFBIG
    assert (tmp_path / "p.z3o").read_bytes() == before and os.listdir(tmp_path) == ["p.z3o"]


@pytest.mark.parametrize("make, error", [
    (lambda d: str(d / "missing" / "p.z3o"), FileNotFoundError),
    (lambda d: (d / "dir.z3o").mkdir() or str(d / "dir.z3o"), IsADirectoryError),
    (lambda d: os.mkfifo(d / "pipe.z3o") or str(d / "pipe.z3o"), OSError),
], ids=["missing-directory", "directory", "pipe"])
def test_targets_that_cannot_be_replaced(tmp_path, make, error):
    target = make(tmp_path)
    before = sorted(os.listdir(tmp_path))
    project = ProjectFile(str(tmp_path / "p.z3o"))
    with pytest.raises(error) as caught:
        project.save_project(target)
    assert caught.value.filename == os.path.realpath(target)
    assert sorted(os.listdir(tmp_path)) == before


@pytest.mark.skipif(os.geteuid() == 0, reason="the superuser may write any file")
def test_a_read_only_project_stays_protected(tmp_path):
    path = write_project(tmp_path / "p.z3o")
    os.chmod(path, 0o444)
    with pytest.raises(PermissionError):
        ProjectFile(path).save_project()


def test_a_link_stays_a_link(tmp_path):
    (tmp_path / "real").mkdir()
    real = write_project(tmp_path / "real" / "p.z3o", group("files", ("datafile", "old")), {"keep.txt": "kept"})
    link = tmp_path / "link.z3o"
    link.symlink_to(real)
    project = ProjectFile(str(link))
    project.set_data_files(["new"])
    project.save_project()
    assert link.is_symlink() and ProjectFile(real).get_data_files() == ["new"]
    assert members(real)["keep.txt"] == b"kept"


def test_file_modes(tmp_path):
    path = write_project(tmp_path / "p.z3o")
    os.chmod(path, 0o640)
    ProjectFile(path).save_project()
    assert stat.S_IMODE(os.stat(path).st_mode) == 0o640
    old_mask = os.umask(0o027)
    try:
        ProjectFile(str(tmp_path / "new.z3o")).save_project()
    finally:
        os.umask(old_mask)
    assert stat.S_IMODE(os.stat(tmp_path / "new.z3o").st_mode) == 0o640


def test_of_members_sharing_a_name_the_readable_one_is_carried(tmp_path):
    path = tmp_path / "p.z3o"
    with pytest.warns(UserWarning, match="Duplicate name"):
        write_archive(path, {"project.xml": "<project/>"})
        with zipfile.ZipFile(path, "a") as archive:
            archive.writestr("a.txt", "first")
            archive.writestr("a.txt", "second")
    ProjectFile(str(path)).save_project()
    with zipfile.ZipFile(path) as archive:
        assert archive.namelist() == ["project.xml", "a.txt"] and archive.read("a.txt") == b"second"


class InterruptedArchive(zipfile.ZipFile):
    """Writes the document, then is interrupted, as by Ctrl-C."""

    def writestr(self, *args, **kwargs):
        super().writestr(*args, **kwargs)
        raise KeyboardInterrupt


def test_an_interrupted_save_leaves_the_old_archive(tmp_path, monkeypatch):
    path = rich_archive(tmp_path / "p.z3o")
    before = (tmp_path / "p.z3o").read_bytes()
    project = ProjectFile(path)
    project.set_data_files(["new"])
    monkeypatch.setattr(rorivo, "ZipFile", InterruptedArchive)
    with pytest.raises(KeyboardInterrupt):
        project.save_project()
    assert (tmp_path / "p.z3o").read_bytes() == before and os.listdir(tmp_path) == ["p.z3o"]


def test_a_long_name_beside_which_the_temporary_file_must_fit(tmp_path):
    path = str(tmp_path / ("é" * 125 + ".z3o"))  # 254 bytes, near the limit of a file name
    ProjectFile(path).save_project()
    ProjectFile(path).save_project()
    assert os.listdir(tmp_path) == [os.path.basename(path)]
