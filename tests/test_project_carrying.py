"""Which members a project save carries, and from where: every archive the
project was read from or saved to is remembered. A save to one of them where
it lives now keeps what the file holds, no more and no less; a save to any
other file takes each member, by name, exactly as stored, from the newest of
them that is still as the project saw it and holds it, with the archive
comment. Members whose local headers disagree with their central records,
and archives that zipfile cannot read, fail a save to the file that holds
them and change nothing; a save to another file passes them over. Which
archive is the project's own is tested in test_project_moves.py."""
import os
import re
import struct
import zipfile
import zlib
from pathlib import Path

import pytest

from child import run_python
from project_archives import (NothingWarned, group, member_records, members, rewrite, rich_archive, stored_members,
                              write_archive, write_project)
import raruded.rorivo.rorivo as rorivo
from raruded.rorivo.rorivo import ProjectFile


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
    with NothingWarned():
        project.save_project(str(tmp_path / "b.z3o"))
    assert member_records(tmp_path / "b.z3o") == before
    assert ProjectFile(str(tmp_path / "b.z3o")).get_data_files() == ["b.out"]


def test_removing_a_copy_keeps_the_members_of_the_original(tmp_path):
    # Saving the original again used to carry only from the copy, which was
    # gone: the original kept "project.xml" alone.
    path = rich_archive(tmp_path / "a.z3o")
    before = member_records(path)
    project = ProjectFile(path)
    project.save_project(str(tmp_path / "b.z3o"))
    os.remove(tmp_path / "b.z3o")
    project.set_data_files(["b.out"])
    with NothingWarned():
        project.save_project()
    assert member_records(path) == before and ProjectFile(path).get_data_files() == ["b.out"]


def test_a_save_in_place_keeps_what_another_tool_wrote_into_the_archive(tmp_path):
    # After a save under another name, saving in place used to carry only
    # what the copy held, dropping what had been added to the original.
    path = rich_archive(tmp_path / "a.z3o")
    project = ProjectFile(path)
    project.save_project(str(tmp_path / "b.z3o"))
    rewrite(path, lambda held: held.update({"pfs/analog/run.csv": b"edited,elsewhere\n", "added.txt": b"new"}))
    with NothingWarned():
        project.save_project()
    held = members(path)
    assert held["added.txt"] == b"new" and held["pfs/analog/run.csv"] == b"edited,elsewhere\n"
    assert held["images/ref.bin"] == bytes(range(256)) * 1000


def test_a_member_another_tool_removed_stays_removed(tmp_path):
    # As after `zip -d p.z3o images/ref.bin`, which writes a new file: the
    # save in place used to bring the member back from the older copy.
    path = rich_archive(tmp_path / "a.z3o")
    project = ProjectFile(path)
    project.save_project(str(tmp_path / "backup.z3o"))
    held = members(path)
    del held["images/ref.bin"]
    write_archive(tmp_path / "tool.tmp", held)
    os.replace(tmp_path / "tool.tmp", path)
    with NothingWarned():
        project.save_project()
    assert sorted(members(path)) == ["pfs/", "pfs/analog/run.csv", "project.xml"]


def test_each_member_comes_from_the_newest_archive_that_holds_it(tmp_path):
    # Members used to come from the last archive written alone: those it no
    # longer held were lost without a word.
    path = rich_archive(tmp_path / "a.z3o")
    project = ProjectFile(path)
    project.save_project(str(tmp_path / "b.z3o"))
    project.save_project(str(tmp_path / "c.z3o"))
    rewrite(tmp_path / "b.z3o", lambda held: held.update({"pfs/analog/run.csv": b"from b\n"}))
    rewrite(tmp_path / "c.z3o", lambda held: [held.pop(name) for name in ("pfs/analog/run.csv", "images/ref.bin")])
    rewrite(path, lambda held: held.update({"pfs/analog/run.csv": b"from a\n", "only-in-a.txt": b"a"}))
    with NothingWarned():
        project.save_project(str(tmp_path / "d.z3o"))
    held = members(tmp_path / "d.z3o")
    assert held["pfs/analog/run.csv"] == b"from b\n" and held["images/ref.bin"] == bytes(range(256)) * 1000
    # Only the target is carried whole; the others give what the project held.
    assert sorted(held) == ["images/ref.bin", "pfs/", "pfs/analog/run.csv", "project.xml"]


def test_members_that_no_archive_holds_any_more_are_named_in_a_warning(tmp_path):
    path = rich_archive(tmp_path / "a.z3o")
    project = ProjectFile(path)
    project.save_project(str(tmp_path / "b.z3o"))
    rewrite(tmp_path / "b.z3o", lambda held: held.pop("images/ref.bin"))
    os.remove(path)
    with pytest.warns(UserWarning) as caught:
        project.save_project()
    folder = os.path.realpath(tmp_path)
    assert str(caught[0].message) == (f"No archive this project was read from or saved to ({folder}/b.z3o, "
                                      f"{folder}/a.z3o) holds images/ref.bin any more, so these members could not "
                                      "be carried")
    assert sorted(members(path)) == ["pfs/", "pfs/analog/run.csv", "project.xml"]
    # Warned once: the project no longer counts the member among its own.
    with NothingWarned():
        project.save_project()


def cut_before_its_end_record(path):
    path.write_bytes(path.read_bytes()[:-40])


@pytest.mark.parametrize("replace", [lambda path: path.write_bytes(b""),
                                     lambda path: path.write_text("another file"),
                                     cut_before_its_end_record],
                         ids=["emptied", "another-file", "cut-before-its-end-record"])
def test_an_archive_that_is_no_zip_archive_any_more_is_passed_over(tmp_path, replace):
    # Every later save, to any name, used to fail with "File is not a zip
    # file", naming no file, until the file was removed.
    path = rich_archive(tmp_path / "a.z3o")
    before = member_records(path)
    project = ProjectFile(path)
    project.save_project(str(tmp_path / "b.z3o"))
    replace(tmp_path / "b.z3o")
    with NothingWarned():
        project.save_project(str(tmp_path / "c.z3o"))
        project.save_project(str(tmp_path / "b.z3o"))
    assert member_records(tmp_path / "b.z3o") == member_records(tmp_path / "c.z3o") == before
    alone = ProjectFile(path)
    replace(Path(path))
    with pytest.warns(UserWarning, match="holds pfs/, pfs/analog/run.csv, images/ref.bin any more"):
        alone.save_project(str(tmp_path / "d.z3o"))
    with NothingWarned():
        alone.save_project()
    assert list(members(tmp_path / "d.z3o")) == list(members(path)) == ["project.xml"]


def members_inside_one_another(path):
    """Rewrites `path` as a project of its document and 50 stored members,
    each of which holds the local headers of those after it and 100 KB after
    them all, so that the bytes of all are some 50 times the archive's."""
    document = members(path)["project.xml"]
    names = [f"{k:02d}.bin".encode() for k in range(50)]
    left = sum(30 + len(name) for name in names) + 100_000
    with open(path, "wb") as out:
        directory = []
        for name, data in [(b"project.xml", document), *[(name, None) for name in names]]:
            left -= 30 + len(name) if data is None else 0
            size = len(data) if data is not None else left
            crc = zlib.crc32(data) if data is not None else 0
            directory.append(struct.pack("<4s6H3L5H2L", b"PK\x01\x02", 20, 20, 0, 0, 0, 33, crc, size, size,
                                         len(name), 0, 0, 0, 0, 0, out.tell()) + name)
            out.write(struct.pack("<4s5H3L2H", b"PK\x03\x04", 20, 0, 0, 0, 33, crc, size, size, len(name), 0) + name
                      + (data or b""))
        out.write(bytes(100_000))
        start, directory = out.tell(), b"".join(directory)
        out.write(directory + struct.pack("<4s4H2LH", b"PK\x05\x06", 0, 0, 51, 51, len(directory), start, 0))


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


def damaged_record(at, value, size=4):
    """Sets the field of `size` bytes at `at` of the central record of
    "data.bin", the last one, to `value` (bytes as they are, else a number)."""
    def damage(path):
        raw = bytearray(path.read_bytes())
        record = raw.rindex(b"PK\x01\x02")
        raw[record + at:record + at + size] = value if isinstance(value, bytes) else value.to_bytes(size, "little")
        path.write_bytes(raw)
    return damage


class Unseekable:
    """An output that zipfile cannot seek in, so that it follows each
    member's bytes with their CRC and sizes (a data descriptor)."""

    def __init__(self, file):
        self.write, self.flush = file.write, file.flush


def with_data_descriptors(path):
    """Rewrites the archive at `path` as a writer that cannot seek does."""
    held = members(path)
    with open(path, "wb") as file, zipfile.ZipFile(Unseekable(file), "w") as archive:
        for name, data in held.items():
            archive.writestr(name, data)


def directory_said_to_begin_later(path):
    """Moves the start of the central directory that the end record gives
    10,000 bytes on, so that zipfile, which takes the difference for bytes
    put before the archive, finds the local headers at negative offsets."""
    raw = path.read_bytes()
    end = raw.index(b"PK\x05\x06")
    start, = struct.unpack("<L", raw[end + 16:end + 20])
    path.write_bytes(raw[:end + 16] + struct.pack("<L", start + 10_000) + raw[end + 20:])


def with_folder_entry(extra_length):
    """Adds the folder entry "pfs/" as the last member, its local header
    declaring `extra_length` bytes of extra fields that are not there: the
    central directory and the end record follow it."""
    def damage(path):
        raw = path.read_bytes()
        start, end = raw.index(b"PK\x01\x02"), raw.index(b"PK\x05\x06")
        local = struct.pack("<4s5H3L2H", b"PK\x03\x04", 20, 0, 0, 0, 33, 0, 0, 0, 4, extra_length) + b"pfs/"
        record = struct.pack("<4s6H3L5H2L", b"PK\x01\x02", 20, 20, 0, 0, 0, 33, 0, 0, 0, 4, 0, 0, 0, 0,
                             0o40755 << 16 | 0x10, start) + b"pfs/"
        directory = raw[start:end] + record
        path.write_bytes(raw[:start] + local + directory + struct.pack("<4s4H2LH", b"PK\x05\x06", 0, 0, 3, 3,
                                                                        len(directory), start + len(local), 0))
    return damage


MISMATCH = "The local header of the member data.bin of .*p.z3o does not match its central record"


def damaged_local_header(path):
    """Breaks the signature of the last local header, that of "data.bin"."""
    raw = bytearray(path.read_bytes())
    raw[raw.rindex(b"PK\x03\x04") + 3] = 5
    path.write_bytes(raw)


@pytest.mark.parametrize("damage, error, cause", [
    (lambda path: path.write_bytes(path.read_bytes().replace(b"PK\x03\x04", b"PK\x03\x05", 2)), "has no local header",
     None),
    (members_inside_one_another, "overlap", None),
    # Offsets that used to fail the save with OSError (EINVAL) and ValueError.
    (damaged_offset(2 ** 64 - 1), "has no local header", None),
    (directory_said_to_begin_later, "has no local header", None),
    # Used to be carried: a second "project.xml" under the member's name, and
    # a local header without its bytes, which readers then took for a gap.
    (damaged_offset(0), MISMATCH, None),
    (damaged_record(20, 0), MISMATCH, None),
    (lambda path: with_data_descriptors(path) or damaged_record(20, 0)(path), MISMATCH, None),
    (damaged_record(16, 0), MISMATCH, None),
    # Used to escape as zipfile's NotImplementedError and UnicodeDecodeError.
    (damaged_record(6, 64, 2), r"p\.z3o is a damaged zip archive: zip file version 6\.4", NotImplementedError),
    (lambda path: damaged_record(8, 0x800, 2)(path) or damaged_record(46, b"data.b\xffn", 8)(path),
     r"p\.z3o is a damaged zip archive: 'utf-8' codec", UnicodeDecodeError),
    # Used to be carried with a span running to the end of the archive, or
    # into its central directory: stale records inside a member of the copy.
    (with_folder_entry(1000), r"The member pfs/ of .*p\.z3o runs past the end of its archive", None),
    (with_folder_entry(20), r"The member pfs/ of .*p\.z3o runs into the central directory", None),
], ids=["local-header", "overlapping", "zip64-offset", "negative-offset", "another-members-header",
        "compressed-size", "compressed-size-before-a-descriptor", "crc", "version-needed", "name-not-utf8",
        "folder-extra-past-the-end", "folder-extra-into-the-directory"])
def test_damaged_archives_fail_the_save_as_bad_archives(tmp_path, damage, error, cause):
    path = tmp_path / "p.z3o"
    write_project(path, group("files", ("datafile", "old")), {"data.bin": b"A" * 64})
    project = ProjectFile(str(path))
    damage(path)
    before = path.read_bytes()
    with pytest.raises(zipfile.BadZipFile, match=error) as caught:
        project.save_project()
    assert type(caught.value.__cause__) is (type(None) if cause is None else cause)
    assert path.read_bytes() == before and os.listdir(tmp_path) == ["p.z3o"]


@pytest.mark.parametrize("damage, warned", [
    (damaged_record(20, 0), MISMATCH),
    (damaged_local_header, "The member data.bin of .*p.z3o has no local header"),
    (damaged_record(6, 64, 2), r"p\.z3o is a damaged zip archive: zip file version 6\.4"),
], ids=["member-mismatch", "no-local-header", "damaged-archive"])
def test_a_save_as_passes_damaged_members_of_other_archives_over(tmp_path, damage, warned):
    # Every save used to fail until the damaged file was moved away; a save
    # in place still fails, as the damaged member is the file's own.
    path = tmp_path / "p.z3o"
    write_project(path, group("files", ("datafile", "old")), {"good.txt": b"good", "data.bin": b"A" * 64})
    project = ProjectFile(str(path))
    damage(path)
    before = path.read_bytes()
    project.set_data_files(["new"])
    with pytest.warns(UserWarning) as caught:
        project.save_project(str(tmp_path / "copy.z3o"))
    passed_over, lost = [str(warning.message) for warning in caught]
    assert re.search(warned + "; the save passed it over$", passed_over) and re.search(" holds .*data.bin", lost)
    assert path.read_bytes() == before and ProjectFile(str(tmp_path / "copy.z3o")).get_data_files() == ["new"]
    assert "data.bin" not in members(tmp_path / "copy.z3o")
    with pytest.raises(zipfile.BadZipFile):
        project.save_project()


@pytest.mark.parametrize("field, declared", [(28, len("data.bin") + 4), (30, 20), (32, 20), (30, 1000)],
                         ids=["name-into-the-end-record", "extra-into-the-end-record", "comment-into-the-end-record",
                              "extra-past-the-file"])
def test_a_record_that_runs_past_the_directory_is_written_as_zipfile_reads_it(tmp_path, field, declared):
    # zipfile reads the field cut short at the end of the directory; the
    # record used to be copied as it stood (the end record becoming its
    # extra field, so that no reader opened the saved archive, or part of
    # its name) or fail the save.
    path = tmp_path / "p.z3o"
    write_project(path, group("files", ("datafile", "old")), {"data.bin": b"A" * 64})
    damaged_record(field, declared, 2)(path)
    project = ProjectFile(str(path))
    project.set_data_files(["new"])
    with NothingWarned():
        project.save_project()
        project.save_project(str(tmp_path / "copy.z3o"))
    for saved in (path, tmp_path / "copy.z3o"):
        with zipfile.ZipFile(saved) as archive:
            assert archive.testzip() is None and archive.read("data.bin") == b"A" * 64
            assert archive.getinfo("data.bin").extra == archive.getinfo("data.bin").comment == b""
        assert ProjectFile(str(saved)).get_data_files() == ["new"]


def test_a_member_damaged_in_the_newest_archive_comes_from_an_older_one(tmp_path):
    path = tmp_path / "p.z3o"
    write_project(path, group("files", ("datafile", "old")), {"data.bin": b"A" * 64})
    project = ProjectFile(str(path))
    project.save_project(str(tmp_path / "copy.z3o"))
    damaged_record(20, 0)(tmp_path / "copy.z3o")
    with pytest.warns(UserWarning, match="data.bin of .*copy.z3o does not match its central record; the save passed"):
        project.save_project(str(tmp_path / "third.z3o"))
    assert members(tmp_path / "third.z3o")["data.bin"] == b"A" * 64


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


def extra_fields(extra):
    """[(kind, data)] of the extra fields `extra`."""
    fields = []
    while extra:
        kind, size = struct.unpack("<HH", extra[:4])
        fields.append((kind, extra[4:4 + size]))
        extra = extra[4 + size:]
    return fields


def records_of_every_kind(path):
    """A project whose members' central records hold no extra field; their
    size in a ZIP64 field, before a field of another kind; and a field of
    another kind alone. Returns {name: (data, central extra fields)}."""
    document = b"<project/>"
    held = {"plain.bin": (b"plain" * 100, b""),
            "sized.bin": (b"sized" * 100, struct.pack("<HHQHH4s", 1, 8, 500, 0xCAFE, 4, b"kept")),
            "timed.bin": (b"timed" * 100, struct.pack("<HHBL", 0x5455, 5, 1, 1_700_000_000))}
    with open(path, "wb") as out:
        directory = b""
        for name, (data, extra) in {"project.xml": (document, b""), **held}.items():
            size = 0xFFFFFFFF if extra[:2] == b"\x01\x00" else len(data)
            directory += struct.pack("<4s6H3L5H2L", b"PK\x01\x02", 20, 20, 0, 0, 0, 33, zlib.crc32(data), len(data),
                                     size, len(name), len(extra), 0, 0, 0, 0, out.tell()) + name.encode() + extra
            out.write(struct.pack("<4s5H3L2H", b"PK\x03\x04", 20, 0, 0, 0, 33, zlib.crc32(data), len(data), len(data),
                                  len(name), 0) + name.encode() + data)
        start = out.tell()
        out.write(directory + struct.pack("<4s4H2LH", b"PK\x05\x06", 0, 0, 4, 4, len(directory), start, 0))
    return held


# The module takes `open` from builtins when it is imported. Wrapped first,
# every file it writes begins with a hole of 5 GiB, so that the members of an
# archive lie past 4 GiB with only their own bytes written.
SAVE_PAST_4_GIB = """
import builtins, os, sys
real_open = builtins.open

def open_far(file, mode="r", *args, **kwargs):
    if isinstance(file, int) and mode == "wb":
        os.lseek(file, 5 << 30, os.SEEK_SET)
    return real_open(file, mode, *args, **kwargs)

builtins.open = open_far
from raruded.rorivo.rorivo import ProjectFile
# The second save carries from an archive whose offsets are in ZIP64 fields.
for source, target in zip(sys.argv[1:], sys.argv[2:]):
    ProjectFile(source).save_project(target)
    print(os.path.getsize(target) >> 30, os.stat(target).st_blocks * 512 >> 20)
"""


def holes_cost_nothing(folder):
    probe = folder / "probe"
    with open(probe, "wb") as file:
        file.seek(64 << 20)
        file.write(b"x")
    free = os.stat(probe).st_blocks * 512 < 1 << 20
    probe.unlink()
    return free


def test_offsets_past_4_gib_move_into_zip64_fields(tmp_path):
    if not holes_cost_nothing(tmp_path):
        pytest.skip("the file system stores holes in files")
    held = records_of_every_kind(tmp_path / "p.z3o")
    names = [tmp_path / "p.z3o", tmp_path / "copy.z3o", tmp_path / "again.z3o"]
    done = run_python(SAVE_PAST_4_GIB, args=names)
    assert done.returncode == 0, done.stderr
    # 5 GiB each, of which less than a MiB is stored.
    assert [int(figure) for figure in done.stdout.split()] == [5, 0, 5, 0]
    for name in names[1:]:
        with zipfile.ZipFile(name) as copy:
            assert copy.testzip() is None and copy.read("project.xml").startswith(b"<?xml")
            assert [info.filename for info in copy.infolist()] == ["project.xml", *held]
            for info in copy.infolist():
                assert info.header_offset >= 5 << 30 and info.extract_version >= 45
                data, extra = held.get(info.filename, (None, b""))
                assert data is None or copy.read(info) == data
                # The offset follows a size in the ZIP64 field; other fields stay as they were.
                fields, before = extra_fields(info.extra), extra_fields(extra)
                sizes = b"".join(field for kind, field in before if kind == 1)
                assert [field for kind, field in fields if kind == 1] == [sizes + struct.pack("<Q", info.header_offset)]
                assert [f for f in fields if f[0] != 1] == [f for f in before if f[0] != 1]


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


@pytest.mark.parametrize("make", [rich_archive, write_project], ids=["with-members", "document-alone"])
def test_the_archive_comment_travels_with_the_members(tmp_path, make):
    # Every save used to drop it, in place too; a Save As of an archive that
    # held the document alone, with nothing to carry, still did.
    path = make(tmp_path / "p.z3o")
    with zipfile.ZipFile(path, "a") as archive:
        archive.comment = b"measured on rig 4"
    project = ProjectFile(path)
    project.set_data_files(["new"])
    project.save_project()
    other = write_project(tmp_path / "other.z3o")
    with zipfile.ZipFile(other, "a") as archive:
        archive.comment = b"not ours"
    project.save_project(str(tmp_path / "copy.z3o"))
    project.save_project(other)
    ProjectFile(str(tmp_path / "new.z3o")).save_project()
    comments = [zipfile.ZipFile(tmp_path / name).comment for name in ("p.z3o", "copy.z3o", "other.z3o", "new.z3o")]
    assert comments == [b"measured on rig 4"] * 3 + [b""]


# zlib.crc32 of 4 GiB and 1 MiB of zeros, computed once with zlib.crc32 over
# 4097 pieces of 1 MiB.
ZEROS_SIZE, ZEROS_CRC = (4 << 30) + (1 << 20), 0xC6A48B28


def java_archive(path, signature):
    """A project as Java's ZipOutputStream (and Go's archive/zip) writes a
    member over 4 GiB: "big.bin", deflated, with flag bit 3 and no ZIP64
    field in its local header, then a data descriptor with 8-byte sizes
    after the signature where `signature`; its central record keeps the
    size in a ZIP64 field. The member is 4 GiB of zeros deflated to 4 MB,
    made of one deflate block per MiB (a full flush makes each the same).
    Returns (offset, length) of the member's local header, bytes and
    descriptor."""
    compressor = zlib.compressobj(9, zlib.DEFLATED, -15)
    block = compressor.compress(bytes(1 << 20)) + compressor.flush(zlib.Z_FULL_FLUSH)
    data = block * (ZEROS_SIZE >> 20) + compressor.flush()
    document = b"<project/>"
    with open(path, "wb") as out:
        out.write(struct.pack("<4s5H3L2H", b"PK\x03\x04", 20, 0, 0, 0, 33, zlib.crc32(document), len(document),
                              len(document), 11, 0) + b"project.xml" + document)
        offset = out.tell()
        out.write(struct.pack("<4s5H3L2H", b"PK\x03\x04", 20, 0x808, 8, 0, 33, 0, 0, 0, 7, 0) + b"big.bin" + data)
        out.write((b"PK\x07\x08" if signature else b"") + struct.pack("<L2Q", ZEROS_CRC, len(data), ZEROS_SIZE))
        length = out.tell() - offset
        start = out.tell()
        out.write(struct.pack("<4s6H3L5H2L", b"PK\x01\x02", 20, 20, 0, 0, 0, 33, zlib.crc32(document),
                              len(document), len(document), 11, 0, 0, 0, 0, 0, 0) + b"project.xml")
        out.write(struct.pack("<4s6H3L5H2L", b"PK\x01\x02", 45, 45, 0x808, 8, 0, 33, ZEROS_CRC, len(data),
                              0xFFFFFFFF, 7, 12, 0, 0, 0, 0, offset) + b"big.bin" + struct.pack("<HHQ", 1, 8, ZEROS_SIZE))
        size = out.tell() - start
        out.write(struct.pack("<4s4H2LH", b"PK\x05\x06", 0, 0, 2, 2, size, start, 0))
    return offset, length


def member_span(path, name, length):
    """The `length` bytes of member `name` of the archive at `path` from its
    local header on."""
    with open(path, "rb") as file, zipfile.ZipFile(file) as archive:
        file.seek(archive.getinfo(name).header_offset)
        return file.read(length)


@pytest.mark.parametrize("signature", [True, False], ids=["signed-descriptor", "unsigned-descriptor"])
def test_java_members_over_4_gib_are_carried(tmp_path, signature):
    # Every save used to fail: an 8-byte descriptor was looked for only after
    # a local header with a ZIP64 field.
    path = tmp_path / "p.z3o"
    offset, length = java_archive(path, signature)
    span = path.read_bytes()[offset:offset + length]
    project = ProjectFile(str(path))
    project.set_data_files(["a longer document, so that the member moves"])
    project.save_project(str(tmp_path / "copy.z3o"))
    project.save_project()
    for saved in (tmp_path / "copy.z3o", path):
        with zipfile.ZipFile(saved) as archive:
            assert archive.getinfo("big.bin").file_size == ZEROS_SIZE
        assert member_span(saved, "big.bin", length) == span
