"""The analog-data table of a project: the pointer in the document and the
CSV member read from the archive, compared with the csv module reading the
same text."""
import csv
import io
import zipfile

import pytest

from project_archives import group, write_archive, write_project, zip_bomb
import raruded.rorivo.rorivo as rorivo
from raruded.rorivo.rorivo import ProjectFile

QINTOR = '<csvfile type="qintor">{}</csvfile>'


def csv_module_table(text):
    reader = csv.DictReader(io.StringIO(text.removeprefix("\ufeff"), newline=""))
    rows = list(reader)
    return {"header": reader.fieldnames, **{name: [row[name] for row in rows] for name in reader.fieldnames}}


def test_the_table_of_a_prefixed_pointer(tmp_path):
    path = write_project(tmp_path / "p.z3o", group("files_3d", QINTOR.format("prj:/analog/run1.csv")),
                         {"pfs/analog/run1.csv": "a,b\r\n1,2\r\n3,4\r\n", "prj:/analog/run1.csv": "x\n"})
    table = ProjectFile(path).get_analog_data_csv()
    assert table == {"header": ["a", "b"], "a": ["1", "3"], "b": ["2", "4"]}
    assert all(type(v) is str for v in table["a"])


@pytest.mark.parametrize("text", [
    "a,b\r\n1,2\r\n3,4\r\n",
    "a,b\n",
    "\ufefftime,force\n0.0,1.5\n0.1,\n",
    'x,"multi\r\nline name",z\n"1\r\n2","q""uote",3\n4\n5,6,7,8\n',
    "é,ü\nα,β\n",
])
def test_tables_match_the_csv_module(tmp_path, text):
    # The member used to be read without newline="" (line breaks inside quoted
    # fields changed) and with the byte order mark kept in the first name.
    path = write_archive(tmp_path / "p.z3o", {
        "project.xml": f'<project dir="/d">{group("files", QINTOR.format("prj:/analog/run.csv"))}</project>',
        "pfs/analog/run.csv": text.encode("utf-8")})
    table = ProjectFile(path).get_analog_data_csv()
    assert table == csv_module_table(text)
    assert list(table) == ["header", *table["header"]]


def test_a_column_named_header_replaces_the_header_entry(tmp_path):
    path = write_project(tmp_path / "p.z3o", group("files", QINTOR.format("t.csv")), {"t.csv": "header,b\n1,2\n"})
    assert ProjectFile(path).get_analog_data_csv() == {"header": ["1"], "b": ["2"]}


@pytest.mark.parametrize("body, member", [
    (group("files", QINTOR.format("first.csv"), QINTOR.format("second.csv"))
     + group("files_2d", '<csvfile type="other">x.csv</csvfile>', QINTOR.format("last.csv")), "last.csv"),
    (group("files_2d", QINTOR.format("two.csv")) + group("files", QINTOR.format("one.csv")), "two.csv"),
    (group("files", '<csvfile>a.csv</csvfile><csvfile type="QINTOR">b.csv</csvfile>', QINTOR.format("plain.csv")),
     "plain.csv"),
    (group("files", ("datafile", "a")) + f"<wrap>{group('files_3d', QINTOR.format('nested.csv'))}</wrap>"
     + group("files_3d", ("csvfile", "untyped.csv")), "nested.csv"),
])
def test_which_pointer_is_used(tmp_path, body, member):
    names = ["first.csv", "second.csv", "last.csv", "two.csv", "one.csv", "plain.csv", "nested.csv", "x.csv"]
    archive = {"project.xml": f"<project>{body}</project>", **{n: f"name\n{n}\n" for n in names}}
    table = ProjectFile(write_archive(tmp_path / "p.z3o", archive)).get_analog_data_csv()
    assert table == {"header": ["name"], "name": [member]}


@pytest.mark.parametrize("body", ["", group("files", '<csvfile type="other">a.csv</csvfile>', "<csvfile>b</csvfile>")])
def test_no_pointer_gives_none_without_reading_the_archive(tmp_path, body):
    project = ProjectFile(str(tmp_path / "never-saved.z3o"))
    project.root.extend(ProjectFile(write_project(tmp_path / "p.z3o", body)).root)
    assert project.get_analog_data_csv() is None


@pytest.mark.parametrize("members", [
    {"other.csv": "a\n1\n"},
    {"t.csv": ""},
    {"t.csv": b"a,b\n\xff\xfe,1\n"},
], ids=["missing-member", "empty-member", "not-utf8"])
def test_unreadable_tables(tmp_path, members):
    archive = {"project.xml": f"<project>{group('files', QINTOR.format('t.csv'))}</project>", **members}
    path = write_archive(tmp_path / "p.z3o", archive)
    with pytest.raises(ValueError) as caught:
        ProjectFile(path).get_analog_data_csv()
    assert str(caught.value) == "Could not process " + path
    assert caught.value.__context__ is not None


def test_an_interrupted_read_is_not_reported_as_a_bad_file(tmp_path, monkeypatch):
    class Interrupted:
        def __init__(self, *args, **kwargs):
            raise KeyboardInterrupt

    path = write_project(tmp_path / "p.z3o", group("files", QINTOR.format("t.csv")), {"t.csv": "a\n1\n"})
    project = ProjectFile(path)
    monkeypatch.setattr(rorivo, "TextIOWrapper", Interrupted)
    with pytest.raises(KeyboardInterrupt):
        project.get_analog_data_csv()


def test_a_table_of_a_project_never_saved(tmp_path):
    project = ProjectFile(str(tmp_path / "new.z3o"))
    project.root.append(ProjectFile(write_project(tmp_path / "p.z3o", group("files", QINTOR.format("t.csv")))).root[0])
    with pytest.raises(ValueError) as caught:
        project.get_analog_data_csv()
    assert str(caught.value) == "Could not process " + str(tmp_path / "new.z3o")


def test_a_pointer_without_text(tmp_path):
    project = ProjectFile(write_project(tmp_path / "p.z3o", group("files", '<csvfile type="qintor"/>')))
    with pytest.raises(IndexError):
        project.get_analog_data_csv()


def test_without_a_project_file_name(tmp_path):
    project = ProjectFile(str(tmp_path / "new.z3o"))
    project.project_file = None
    with pytest.raises(AttributeError, match="^Project file is not initialized$"):
        project.get_analog_data_csv()


def test_an_oversized_member_is_refused_before_it_is_inflated(tmp_path):
    path = zip_bomb(tmp_path / "p.z3o", "t.csv", 300 << 20, head=b"a\n")
    with zipfile.ZipFile(path, "a") as archive:
        archive.writestr("project.xml", f"<project>{group('files', QINTOR.format('t.csv'))}</project>")
    with pytest.raises(ValueError) as caught:
        ProjectFile(path).get_analog_data_csv()
    # A table has no size limit of its own: what reading it costs is bounded.
    assert str(caught.value.__context__).startswith("Reading the table t.csv would take more than 268435456 bytes")

