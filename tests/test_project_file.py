"""ProjectFile as a container: construction, the new document, names, load
and save with the exact written form, and the argument and state errors."""
import os
import zipfile

import lxml.etree as etree
import pytest

from project_archives import DECLARATION, DOCTYPE, group, members, project_xml, write_archive, write_project
import raruded.rorivo.rorivo as rorivo
from raruded.rorivo.rorivo import AOIPolygon, ProjectFile

NOT_OPEN = "ProjectFile is not initialized"
TYPE_ERROR = "Argument '{}' has incorrect type (expected {}, got {})"


class StrSubclass(str):
    pass


def canonical(root):
    return etree.tostring(root, method="c14n")


def test_an_empty_object():
    project = ProjectFile()
    assert project.is_empty() is True
    assert (project.root, project.project_file, project.startpoint_list) == (None, None, [])
    assert ProjectFile.__doc__ == "Implements reading and writing some basic components of a Tesk-3D project."
    assert ProjectFile.__annotations__ == {"root": "etree._Element | None", "project_file": "str | None",
                                           "startpoint_list": "list[str]"}
    assert (ProjectFile.root, ProjectFile.project_file, ProjectFile.startpoint_list) == (None, None, [])


def test_a_name_that_does_not_exist_opens_a_new_project_in_memory(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    project = ProjectFile("new.z3o")
    assert project.is_empty() is False and project.project_file == "new.z3o"
    assert project.root.tag == "project" and len(project.root) == 0
    assert project.root.items() == [("structure_version", "3"), ("activeWorkspace", "main"), ("dir", str(tmp_path))]
    assert os.listdir(tmp_path) == []
    project.save_project()
    assert os.listdir(tmp_path) == ["new.z3o"]


@pytest.mark.parametrize("name", ["a.Z3O", "a.z3o.bak", "a", "a.zip"])
def test_construction_and_load_refuse_other_extensions(tmp_path, name):
    path = str(tmp_path / name)
    message = path + " is not a valid Tesk3D project file."
    with pytest.raises(ValueError) as caught:
        ProjectFile(path)
    assert str(caught.value) == message
    project = ProjectFile(write_project(tmp_path / "ok.z3o"))
    with pytest.raises(ValueError) as caught:
        project.load(path)
    assert str(caught.value) == message and project.is_empty()


@pytest.mark.parametrize("name, expected", [("p", "p.z3o"), ("d/p.z3o", "d/p.z3o"), (".z3o", ".z3o.z3o"),
                                            ("d.x/p", "d.x/p.z3o"), ("p.", None), ("p.Z3O", None)])
def test_create_project_file_names(name, expected):
    project = ProjectFile()
    project.create_project_file("old.z3o")
    if expected is None:
        with pytest.raises(ValueError) as caught:
            project.create_project_file(name)
        assert str(caught.value) == name + " is not a valid Tesk3D project file."
        assert project.is_empty() and project.project_file is None
    else:
        project.create_project_file(name)
        assert project.project_file == expected


def test_create_project_file_directory():
    project = ProjectFile()
    project.create_project_file("sub/p", "rel/dir")
    assert project.root.get("dir") == "rel/dir"
    project.create_project_file("sub/p")
    assert project.root.get("dir") == os.path.join(os.getcwd(), "sub")


def test_set_project_file_name_changes_only_the_name(tmp_path):
    project = ProjectFile(str(tmp_path / "a.z3o"))
    root = project.root
    project.set_project_file_name("b")
    assert project.project_file == "b.z3o" and project.root is root


def test_saved_document_form(tmp_path):
    path = str(tmp_path / "p.z3o")
    project = ProjectFile(path)
    project.set_reference_image("ref.tif")
    project.save_project()
    with zipfile.ZipFile(path) as archive:
        assert [(i.filename, i.compress_type) for i in archive.infolist()] == [("project.xml", zipfile.ZIP_STORED)]
        text = archive.read("project.xml").decode("utf-8")
    assert text == (f'{DECLARATION}\n{DOCTYPE}\n<project structure_version="3" activeWorkspace="main" '
                    f'dir="{tmp_path}">\n  <files_3d zor="files">\n    <reference>ref.tif</reference>\n'
                    '  </files_3d>\n</project>\n')


def test_load_and_save_keep_the_whole_document(tmp_path):
    body = ('<!-- kept --><unknown b="2" a="1"><x>text<y/>tail</x></unknown>'
            + group("files", ("datafile", "a.out")) + '<calibration zor="calibration"><camera id="0"/></calibration>')
    source = project_xml(body.replace("><", ">\n   <"))  # blank text between elements
    path = write_archive(tmp_path / "p.z3o", {"project.xml": source})
    project = ProjectFile(path)
    expected = etree.fromstring(source.encode(), etree.XMLParser(remove_blank_text=True))
    assert canonical(project.root) == canonical(expected)
    assert project.root.find("unknown").keys() == ["b", "a"]
    project.save_project(str(tmp_path / "copy"))
    assert project.project_file == path
    saved = members(tmp_path / "copy.z3o")["project.xml"]
    assert saved == etree.tostring(expected, encoding="utf-8", xml_declaration=True, pretty_print=True,
                                   doctype=DOCTYPE)
    assert canonical(ProjectFile(str(tmp_path / "copy.z3o")).root) == canonical(expected)


@pytest.mark.parametrize("make", [
    lambda d: str(d / "missing.z3o"),
    lambda d: write_archive(d / "empty.z3o", {}),
    lambda d: write_archive(d / "other.z3o", {"Project.xml": project_xml()}),
    lambda d: write_archive(d / "bad.z3o", {"project.xml": "<project><open></project>"}),
    lambda d: write_archive(d / "blank.z3o", {"project.xml": ""}),
    lambda d: (d / "plain.z3o").write_bytes(b"not a zip archive") and str(d / "plain.z3o"),
    lambda d: (d / "dir.z3o").mkdir() or str(d / "dir.z3o"),
], ids=["missing", "no-members", "no-project-xml", "malformed", "empty-xml", "not-zip", "directory"])
def test_load_failures(tmp_path, make):
    path = make(tmp_path)
    project = ProjectFile(write_project(tmp_path / "good.z3o", group("files", ("datafile", "a"))))
    with pytest.raises(ValueError) as caught:
        project.load(path)
    assert str(caught.value) == "Could not process " + path
    assert caught.value.__context__ is not None
    assert project.is_empty() and project.project_file is None and project.startpoint_list == []


@pytest.mark.parametrize("stop", [KeyboardInterrupt, SystemExit])
def test_an_interrupted_load_is_not_reported_as_a_bad_file(tmp_path, monkeypatch, stop):
    def interrupted(*args):
        raise stop

    path = write_project(tmp_path / "p.z3o")
    monkeypatch.setattr(rorivo, "PyZipFile", interrupted)
    with pytest.raises(stop):
        ProjectFile(path)


def test_load_replaces_the_open_project(tmp_path):
    project = ProjectFile(write_project(tmp_path / "a.z3o", group("files", ("datafile", "a"))))
    project.add_startpoint()
    other = write_project(tmp_path / "b.z3o", group("files", ("datafile", "b")))
    project.load(other)
    assert (project.project_file, project.get_data_files(), project.startpoint_list) == (other, ["b"], [])


def test_reset_gives_each_object_its_own_start_point_list(tmp_path):
    first, second = ProjectFile(str(tmp_path / "a.z3o")), ProjectFile(str(tmp_path / "b.z3o"))
    first.add_startpoint()
    assert second.startpoint_list == [] and ProjectFile.startpoint_list == []
    kept = first.startpoint_list
    first.reset()
    assert first.is_empty() and first.project_file is None and first.startpoint_list == []
    assert kept == ["startpoint_3d"]  # a new list, the old one untouched


def test_save_project_errors(tmp_path):
    with pytest.raises(AttributeError, match=f"^{NOT_OPEN}$"):
        ProjectFile().save_project("x.z3o")
    project = ProjectFile(str(tmp_path / "a.z3o"))
    project.project_file = None
    with pytest.raises(AttributeError, match=f"^{NOT_OPEN}$"):
        project.save_project(str(tmp_path / "b.z3o"))
    project.project_file = 5
    with pytest.raises(TypeError, match="^Expected str, got int$"):
        project.save_project()
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("target, written", [("b", "b.z3o"), ("b.zip", "b.zip.z3o"), ("b.Z3O", "b.Z3O.z3o"),
                                             ("b.z3o", "b.z3o")])
def test_save_project_target_names(tmp_path, target, written):
    project = ProjectFile(str(tmp_path / "a.z3o"))
    project.save_project(str(tmp_path / target))
    assert os.listdir(tmp_path) == [written] and project.project_file == str(tmp_path / "a.z3o")


def document_calls(project):
    """Every getter and setter of the document, with valid arguments."""
    return [
        project.get_data_files, project.get_deformed_images, project.get_reference_image,
        project.get_startpoints, project.add_startpoint, project.get_aoi_polygon_masks,
        project.get_analog_data_csv,
        lambda: project.set_data_files([]), lambda: project.set_deformed_images([]),
        lambda: project.set_reference_image("r"),
        lambda: project.set_startpoint_guess("s", "i", (0, 0), (0, 0), (0, 0)),
        lambda: project.set_aoi_polygon_masks([], 1, 1),
    ]


@pytest.mark.parametrize("index", range(len(document_calls(ProjectFile()))))
def test_every_document_operation_needs_an_open_project(index):
    with pytest.raises(AttributeError) as caught:
        document_calls(ProjectFile())[index]()
    assert str(caught.value) == NOT_OPEN


project = ProjectFile("argument-checks.z3o")

ARGUMENT_TYPES = [
    (lambda: ProjectFile(b"a.z3o"), "source", "str", "bytes"),
    (lambda: project.load(None), "source", "str", "NoneType"),
    (lambda: project.create_project_file(None), "file_name", "str", "NoneType"),
    (lambda: project.create_project_file("a", 1), "project_directory", "str", "int"),
    (lambda: project.set_project_file_name(StrSubclass("a")), "file_name", "str", "StrSubclass"),
    (lambda: project.save_project(1), "file_name", "str", "int"),
    (lambda: project.set_data_files(("a",)), "data_files", "list", "tuple"),
    (lambda: project.set_deformed_images(None), "deformed_images", "list", "NoneType"),
    (lambda: project.set_reference_image(None), "reference_image", "str", "NoneType"),
    (lambda: project.set_startpoint_guess(None, "i", (0, 0), (0, 0), (0, 0)), "start_point", "str", "NoneType"),
    (lambda: project.set_startpoint_guess("s", 1, (0, 0), (0, 0), (0, 0)), "image_name", "str", "int"),
    (lambda: project.set_aoi_polygon_masks((), 1, 1), "masks", "list", "tuple"),
    (lambda: project.set_aoi_polygon_masks([], 2048.0, 1), "width", "int", "float"),
    (lambda: project.set_aoi_polygon_masks([], True, 1), "width", "int", "bool"),
    (lambda: project.set_aoi_polygon_masks([], 1, None), "height", "int", "NoneType"),
]


@pytest.mark.parametrize("call, name, expected, given", ARGUMENT_TYPES)
def test_argument_types_are_checked_first(call, name, expected, given):
    before = canonical(project.root)
    with pytest.raises(TypeError) as caught:
        call()
    assert str(caught.value).startswith(TYPE_ERROR.format(name, expected, given))
    assert canonical(project.root) == before and project.project_file == "argument-checks.z3o"


@pytest.mark.parametrize("call, message", [
    (lambda: ProjectFile("a.z3o", "b"), "__init__() takes at most 2 positional arguments (3 given)"),
    (lambda: project.get_data_files(1), "get_data_files() takes exactly 1 positional argument (2 given)"),
    (lambda: project.save_project(name="x"), "save_project() got an unexpected keyword argument 'name'"),
    (lambda: project.set_startpoint_guess("s", "i", (0, 0), (0, 0)),
     "set_startpoint_guess() takes exactly 6 positional arguments (5 given)"),
])
def test_argument_counts(call, message):
    with pytest.raises(TypeError) as caught:
        call()
    assert str(caught.value) == message


def test_docstrings_begin_with_the_signature():
    assert ProjectFile.save_project.__doc__.split("\n")[:3] == [
        "ProjectFile.save_project(self, str file_name: str | None = None) -> None", "", "Saves the project file"]
    assert ProjectFile.load.__doc__.split("\n")[2] == "Loads a project from a Tesk-3D project file."
    assert ProjectFile.create_project_file.__doc__.split("\n")[2] == (
        "The file is only created in memory. Call save_project to save it.")
    assert ProjectFile.set_aoi_polygon_masks.__doc__.startswith(
        "ProjectFile.set_aoi_polygon_masks(self, list masks: list[AOIPolygon], int width: int, int height: int)")


def test_a_subclass_replaces_methods_reached_through_self(tmp_path):
    class NoReference(ProjectFile):
        def get_reference_image(self):
            return None

    project = NoReference(str(tmp_path / "a.z3o"))
    project.set_reference_image("ref.tif")
    with pytest.raises(AttributeError, match="^The project does not have a reference image$"):
        project.set_aoi_polygon_masks([AOIPolygon([0.0, 0.0])], 1, 1)
