"""Saving a project archive: the other members of the archive the project
was read from travel with it, as they are stored, to any target, and a save
that fails or is killed leaves the old archive untouched and nothing beside
it."""
import os
import signal
import stat
import zipfile

import pytest

from child import assert_nothing_left_beside, run_python, start_python
from project_archives import group, members, stored_members, write_archive, write_project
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


def test_save_as_carries_the_members_of_the_archive_read_from(tmp_path):
    # A copy used to hold "project.xml" alone.
    path = rich_archive(tmp_path / "q.z3o")
    before, original = member_records(path), (tmp_path / "q.z3o").read_bytes()
    project = ProjectFile(path)
    project.set_data_files(["b.out"])
    project.save_project(str(tmp_path / "copy.z3o"))
    assert member_records(tmp_path / "copy.z3o") == before and (tmp_path / "q.z3o").read_bytes() == original
    copy = ProjectFile(str(tmp_path / "copy.z3o"))
    assert copy.get_data_files() == ["b.out"] and copy.get_analog_data_csv()["time"] == ["0.0", "0.1"]
    assert project.project_file == path


def test_save_as_over_another_archive_replaces_it_whole(tmp_path):
    # Saved over another archive, a project used to take in that archive's members.
    target = write_project(tmp_path / "other.z3o", group("files", ("datafile", "theirs")),
                           {"pfs/analog/run.csv": "x\n9\n", "theirs.txt": "not ours"})
    source = rich_archive(tmp_path / "p.z3o")
    ProjectFile(source).save_project(target)
    assert member_records(target) == member_records(source)
    assert ProjectFile(target).get_data_files() == ["a.out"]


@pytest.mark.parametrize("after_a_load", [False, True])
@pytest.mark.parametrize("target_holds", [rich_archive, lambda path: path.write_bytes(b"not a zip archive")],
                         ids=["an-archive", "no-archive"])
def test_a_project_never_read_from_an_archive_carries_nothing(tmp_path, after_a_load, target_holds):
    project = ProjectFile(rich_archive(tmp_path / "p.z3o")) if after_a_load else ProjectFile()
    project.create_project_file(str(tmp_path / "new.z3o"))
    target_holds(tmp_path / "other.z3o")
    project.save_project(str(tmp_path / "other.z3o"))
    assert list(members(tmp_path / "other.z3o")) == ["project.xml"]


def test_an_archive_gone_since_it_was_read_has_nothing_to_carry(tmp_path):
    project = ProjectFile(rich_archive(tmp_path / "p.z3o"))
    os.remove(tmp_path / "p.z3o")
    project.save_project()
    assert list(members(tmp_path / "p.z3o")) == ["project.xml"]


def one_member_listed_many_times(path):
    """Rewrites `path` as a project whose directory lists the bytes of one
    100 KB member under 50 names."""
    write_project(path, "", {"a.bin": bytes(100_000)})
    raw = path.read_bytes()
    end = raw.rindex(b"PK\x05\x06")
    entry = raw[raw.rindex(b"PK\x01\x02", 0, end):end]
    copies = b"".join(entry.replace(b"a.bin", f"{k:05d}".encode()) for k in range(50))
    size = int.from_bytes(raw[end + 12:end + 16], "little") + len(copies) - len(entry)
    path.write_bytes(raw[:end - len(entry)] + copies + raw[end:end + 8] + (51).to_bytes(2, "little") * 2
                     + size.to_bytes(4, "little") + raw[end + 16:])


@pytest.mark.parametrize("damage, error", [
    (lambda path: path.write_bytes(path.read_bytes().replace(b"PK\x03\x04", b"PK\x03\x05", 2)), "has no local header"),
    (lambda path: path.write_bytes(path.read_bytes()[:-40]), "not a zip file"),
    (one_member_listed_many_times, "overlap"),
], ids=["local-header", "truncated", "overlapping"])
def test_members_that_cannot_be_carried_fail_the_save(tmp_path, damage, error):
    path = tmp_path / "p.z3o"
    write_project(path, group("files", ("datafile", "old")), {"data.bin": b"A" * 64})
    project = ProjectFile(str(path))
    damage(path)
    target = rich_archive(tmp_path / "t.z3o")
    before = (tmp_path / "t.z3o").read_bytes()
    with pytest.raises(zipfile.BadZipFile, match=error):
        project.save_project(target)
    assert (tmp_path / "t.z3o").read_bytes() == before and sorted(os.listdir(tmp_path)) == ["p.z3o", "t.z3o"]


class Unseekable:
    """An output that zipfile cannot seek in, so that it follows each
    member's bytes with their CRC and sizes (a data descriptor)."""

    def __init__(self, file):
        self.write, self.flush = file.write, file.flush


@pytest.mark.parametrize("descriptors", [False, True], ids=["sizes-in-headers", "data-descriptors"])
def test_members_are_carried_as_they_are_stored(tmp_path, descriptors):
    path = tmp_path / "p.z3o"
    with open(path, "wb") as file, zipfile.ZipFile(Unseekable(file) if descriptors else file, "w") as archive:
        archive.writestr("project.xml", "<project/>")
        for method in (zipfile.ZIP_DEFLATED, zipfile.ZIP_BZIP2, zipfile.ZIP_LZMA, zipfile.ZIP_STORED):
            archive.writestr(f"{method}.txt", f"method {method} " * 1000, method)
        archive.writestr("damaged.bin", b"A" * 64)
    path.write_bytes(path.read_bytes().replace(b"A" * 64, b"B" * 64))
    before = stored_members(path)
    ProjectFile(str(path)).save_project(str(tmp_path / "copy.z3o"))
    after = stored_members(tmp_path / "copy.z3o")
    assert list(after) == list(before)
    assert all(after[name] == before[name] for name in before if name != "project.xml")
    with zipfile.ZipFile(tmp_path / "copy.z3o") as copy:
        # The damaged member is carried as it was, and is the only one that fails.
        assert copy.testzip() == "damaged.bin" and copy.read("14.txt") == b"method 14 " * 1000
        assert all(bool(info.flag_bits & 0x08) == descriptors for info in copy.infolist()[1:])


STALLED_SAVE = """
import sys, time, zipfile
import raruded.rorivo.rorivo as rorivo

class Stalled(zipfile.ZipFile):
    # Writes the document, then waits to be killed.
    def writestr(self, *args, **kwargs):
        super().writestr(*args, **kwargs)
        print("writing", flush=True)
        time.sleep(60)

rorivo.ZipFile = Stalled
project = rorivo.ProjectFile(sys.argv[1])
project.set_data_files(["new"])
project.save_project(sys.argv[2])
"""


@pytest.mark.parametrize("target", ["p.z3o", "copy.z3o"], ids=["in-place", "save-as"])
def test_a_save_killed_while_it_writes_leaves_nothing_beside_the_project(tmp_path, target):
    # Killed saves used to leave "p.z3o.tmp.<pid>.<hex>" behind.
    path = rich_archive(tmp_path / "p.z3o")
    before = (tmp_path / "p.z3o").read_bytes()
    saving = start_python(STALLED_SAVE, path, tmp_path / target)
    try:
        assert saving.stdout.readline() == b"writing\n"
        saving.send_signal(signal.SIGKILL)
        assert saving.wait(60) == -signal.SIGKILL
    finally:
        saving.kill()
    assert_nothing_left_beside(tmp_path / target, kept=["p.z3o"])
    assert (tmp_path / "p.z3o").read_bytes() == before and not (tmp_path / "copy.z3o").exists()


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
