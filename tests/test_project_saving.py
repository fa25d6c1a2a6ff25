"""Saving a project archive: the other members of the archive the project
was last read from or saved to travel with it, exactly as they are stored, to
any target, and a save that fails or is killed leaves the old archive
untouched and nothing beside it."""
import errno
import os
import re
import shutil
import signal
import stat
import struct
import subprocess
import sys
import zipfile
import zlib
from pathlib import Path

import pytest

from child import assert_nothing_left_beside, child_environment, run_python, start_python
from data_files import data_image
from project_archives import group, members, stored_members, write_archive, write_project
import raruded.rorivo.rorivo as rorivo
from raruded.rorivo.rorivo import ProjectFile, TeskDataSet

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


def test_after_a_save_as_the_members_travel_from_the_copy(tmp_path):
    # The members used to come only from the archive first read, so they
    # were lost, silently, once it was removed.
    path = rich_archive(tmp_path / "a.z3o")
    before = member_records(path)
    project = ProjectFile(path)
    project.save_project(str(tmp_path / "b.z3o"))
    os.remove(path)
    project.set_data_files(["b.out"])
    project.save_project(str(tmp_path / "b.z3o"))
    assert member_records(tmp_path / "b.z3o") == before
    assert ProjectFile(str(tmp_path / "b.z3o")).get_data_files() == ["b.out"]


def test_members_that_can_no_longer_be_carried_are_named_in_a_warning(tmp_path):
    project = ProjectFile(rich_archive(tmp_path / "p.z3o"))
    os.remove(tmp_path / "p.z3o")
    with pytest.warns(UserWarning, match=r"p\.z3o is gone, so its members pfs/, pfs/analog/run\.csv, "
                                         r"images/ref\.bin could not be carried"):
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


def damaged_offset(offset):
    """Sets the offset of the local header of "data.bin" to `offset`: in the
    record's own field, or in a ZIP64 field added for it."""
    def damage(path):
        raw = path.read_bytes()
        at = raw.index(b"PK\x01\x02", raw.index(b"PK\x01\x02") + 4)
        name_end = at + 46 + len(b"data.bin")
        if offset < 0xFFFFFFFF:
            record = raw[at:at + 42] + struct.pack("<L", offset) + raw[at + 46:name_end]
        else:
            record = (raw[at:at + 30] + struct.pack("<H", 12) + raw[at + 32:at + 42] + b"\xff" * 4
                      + raw[at + 46:name_end] + struct.pack("<HHQ", 1, 8, offset))
        end = raw.index(b"PK\x05\x06")
        directory_size = end - raw.index(b"PK\x01\x02") + len(record) - (name_end - at)
        path.write_bytes(raw[:at] + record + raw[name_end:end + 12] + struct.pack("<L", directory_size) + raw[end + 16:])
    return damage


def directory_said_to_begin_later(path):
    """Moves the start of the central directory that the end record gives
    10,000 bytes on, so that zipfile, which takes the difference for bytes
    put before the archive, finds the local headers at negative offsets."""
    raw = path.read_bytes()
    end = raw.index(b"PK\x05\x06")
    start, = struct.unpack("<L", raw[end + 16:end + 20])
    path.write_bytes(raw[:end + 16] + struct.pack("<L", start + 10_000) + raw[end + 20:])


@pytest.mark.parametrize("damage, error", [
    (lambda path: path.write_bytes(path.read_bytes().replace(b"PK\x03\x04", b"PK\x03\x05", 2)), "has no local header"),
    (lambda path: path.write_bytes(path.read_bytes()[:-40]), "not a zip file"),
    (one_member_listed_many_times, "overlap"),
    # Offsets that used to fail the save with OSError (EINVAL) and ValueError.
    (damaged_offset(2 ** 64 - 1), "has no local header"),
    (directory_said_to_begin_later, "has no local header"),
], ids=["local-header", "truncated", "overlapping", "zip64-offset", "negative-offset"])
def test_damaged_headers_fail_the_save_as_a_bad_archive(tmp_path, damage, error):
    path = tmp_path / "p.z3o"
    write_project(path, group("files", ("datafile", "old")), {"data.bin": b"A" * 64})
    project = ProjectFile(str(path))
    damage(path)
    target = rich_archive(tmp_path / "t.z3o")
    before = (tmp_path / "t.z3o").read_bytes()
    with pytest.raises(zipfile.BadZipFile, match=error):
        project.save_project(target)
    assert (tmp_path / "t.z3o").read_bytes() == before and sorted(os.listdir(tmp_path)) == ["p.z3o", "t.z3o"]


def legacy_archive(path):
    """A project whose member "секрет.bin" is stored the way an older tool
    stores it: its name in code page 866 without the UTF-8 flag, encrypted
    with AES (method 99, an extra field of its own) and a local header whose
    extra fields differ from those of its central record; its local header is
    the second member's, its offset in a ZIP64 field."""
    document = b"<project/>"
    name = "секрет.bin".encode("cp866")
    data = bytes(range(40))
    aes = struct.pack("<HHH2sBH", 0x9901, 7, 2, b"AE", 3, 8)
    local_extra = aes + struct.pack("<HH4s", 0xCAFE, 4, b"pad!")
    with open(path, "wb") as out:
        out.write(struct.pack("<4s5H3L2H", b"PK\x03\x04", 20, 0, 0, 0, 33, zlib.crc32(document), len(document),
                              len(document), 11, 0) + b"project.xml" + document)
        offset = out.tell()
        out.write(struct.pack("<4s5H3L2H", b"PK\x03\x04", 51, 1, 99, 0x6000, 0x5821, 0, len(data), 1234,
                              len(name), len(local_extra)) + name + local_extra + data)
        start = out.tell()
        out.write(struct.pack("<4s6H3L5H2L", b"PK\x01\x02", 20, 20, 0, 0, 0, 33, zlib.crc32(document), len(document),
                              len(document), 11, 0, 0, 0, 0, 0, 0) + b"project.xml")
        out.write(struct.pack("<4s6H3L5H2L", b"PK\x01\x02", 0x0B3F, 51, 1, 99, 0x6000, 0x5821, 0, len(data), 1234,
                              len(name), len(aes) + 12, 3, 0, 1, 0x81A40000, 0xFFFFFFFF)
                  + name + struct.pack("<HHQ", 1, 8, offset) + aes + b"hi!")
        size = out.tell() - start
        out.write(struct.pack("<4s4H2LH", b"PK\x05\x06", 0, 0, 2, 2, size, start, 0))
    return str(path)


def stored_records(path):
    """[(local header, its bytes and central record of each member, the
    offset fields of the record zeroed)] of the archive at `path`."""
    raw = Path(path).read_bytes()
    found = []
    at = raw.index(b"PK\x01\x02")
    while raw[at:at + 4] == b"PK\x01\x02":
        lengths = struct.unpack("<3H", raw[at + 28:at + 34])
        record = bytearray(raw[at:at + 46 + sum(lengths)])
        offset, = struct.unpack("<L", record[42:46])
        if offset == 0xFFFFFFFF:
            field = record.index(b"\x01\x00\x08\x00", 46 + lengths[0]) + 4
            offset, = struct.unpack("<Q", record[field:field + 8])
            record[field:field + 8] = bytes(8)
        else:
            record[42:46] = bytes(4)
        local = raw[offset:offset + 30]
        end = offset + 30 + sum(struct.unpack("<HH", local[26:30])) + struct.unpack("<L", record[20:24])[0]
        found.append((raw[offset:end], bytes(record)))
        at += len(record)
    return found


def test_members_are_carried_byte_for_byte_but_for_their_offsets(tmp_path):
    # The name used to be rewritten as UTF-8 of zipfile's cp437 reading of
    # it, with the UTF-8 flag set, and every extra field dropped.
    path = legacy_archive(tmp_path / "p.z3o")
    before = stored_records(path)
    project = ProjectFile(path)
    project.set_data_files(["a longer document, so that the member moves"])
    project.save_project(str(tmp_path / "copy.z3o"))
    after = stored_records(tmp_path / "copy.z3o")
    assert after[1] == before[1] and len(after) == 2
    with zipfile.ZipFile(tmp_path / "copy.z3o") as copy:
        assert copy.infolist()[1].header_offset != zipfile.ZipFile(path).infolist()[1].header_offset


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
from raruded.rorivo.rorivo import ProjectFile, TeskDataSet
from data_files import data_image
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


def test_a_zipfile_without_what_a_carry_needs_is_refused_before_anything_is_written(tmp_path, monkeypatch):
    class Lacking(zipfile.PyZipFile):
        def __init__(self, *args, **kwargs):
            super().__init__(*args, **kwargs)
            del self.start_dir

    path = rich_archive(tmp_path / "p.z3o")
    before = (tmp_path / "p.z3o").read_bytes()
    project = ProjectFile(path)
    project.set_data_files(["new"])
    monkeypatch.setattr(rorivo, "PyZipFile", Lacking)
    with pytest.raises(RuntimeError, match="zipfile does not tell where the central directory of .* begins"):
        project.save_project()
    assert (tmp_path / "p.z3o").read_bytes() == before and os.listdir(tmp_path) == ["p.z3o"]


def save_data_set(path):
    data_set = TeskDataSet()
    data_set.load(str(Path(path).with_name("source.out")))
    data_set.save(str(path))


@pytest.mark.skipif(os.geteuid() != 0, reason="only root can give a link to another user")
@pytest.mark.parametrize("save, error", [(lambda path: ProjectFile(str(path)).save_project(), PermissionError),
                                         # A data set's save says only that it failed, and the log why.
                                         (save_data_set, OSError)], ids=["project", "data-set"])
def test_another_users_link_in_a_shared_folder_is_not_followed(tmp_path, save, error):
    # A link that "nobody" put in a shared folder used to make the saver
    # replace the file it named, whatever its owner.
    mine = rich_archive(tmp_path / "mine.z3o")
    before = (tmp_path / "mine.z3o").read_bytes()
    shared = tmp_path / "shared"
    shared.mkdir()
    os.chmod(shared, 0o1777)
    (shared / "source.out").write_bytes(data_image(1))
    link = shared / "x.z3o"
    link.symlink_to(mine)
    # The link becomes user "nobody"'s, as if "nobody" had made it.
    os.lchown(link, 65534, 65534)
    with pytest.raises(error, match=re.escape(str(link))):
        save(link)
    assert (tmp_path / "mine.z3o").read_bytes() == before
    assert sorted(os.listdir(shared)) == ["source.out", "x.z3o"]
    assert sorted(os.listdir(tmp_path)) == ["mine.z3o", "shared"]
    # The superuser's own link there is followed.
    os.lchown(link, 0, 0)
    save(link)
    assert (tmp_path / "mine.z3o").read_bytes() != before


def test_a_link_loop_is_refused_with_its_name(tmp_path):
    loop = tmp_path / "loop.z3o"
    loop.symlink_to("loop.z3o")
    with pytest.raises(OSError) as caught:
        ProjectFile(str(loop)).save_project()
    assert (caught.value.errno, caught.value.filename) == (errno.ELOOP, str(loop))


SAVE_TRACED = """
import sys
from raruded.rorivo.rorivo import ProjectFile
ProjectFile(sys.argv[1]).save_project()
"""


@pytest.mark.skipif(shutil.which("strace") is None, reason="strace traces the system calls")
def test_a_save_syncs_the_folder_after_the_rename(tmp_path):
    # A completed save could be lost in a power cut: the rename was never synced.
    path = rich_archive(tmp_path / "p.z3o")
    log = tmp_path.parent / (tmp_path.name + ".trace")
    done = subprocess.run(["strace", "-f", "-qq", "-o", str(log), "-e", "trace=openat,rename,renameat,renameat2,fsync",
                           sys.executable, "-c", SAVE_TRACED, path], capture_output=True, text=True,
                          timeout=120, env=child_environment())
    assert done.returncode == 0, done.stderr
    calls = log.read_text().splitlines()
    renamed = next(k for k, call in enumerate(calls) if "rename" in call and f'"{path}"' in call)
    opened = (re.search(rf'openat\(AT_FDCWD, "{re.escape(str(tmp_path))}", O_RDONLY.*O_DIRECTORY.* = (\d+)$', call)
              for call in calls[renamed:])
    folder = next(found.group(1) for found in opened if found)
    assert any(re.search(rf"fsync\({folder}\) += 0$", call) for call in calls[renamed:])
