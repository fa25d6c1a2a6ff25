"""Data files, deformed images and the reference image of a project: which
file groups are read and which one is written."""
import timeit

import lxml.etree as etree
import pytest

from project_archives import group, write_project
from raruded.rorivo.rorivo import ProjectFile

GETTERS = {"datafile": "get_data_files", "deformed": "get_deformed_images"}
SETTERS = {"datafile": "set_data_files", "deformed": "set_deformed_images"}


def opened(tmp_path, body):
    return ProjectFile(write_project(tmp_path / "p.z3o", body))


def children(element):
    return [(child.tag, child.text) for child in element]


def test_a_new_project_has_none(tmp_path):
    project = ProjectFile(str(tmp_path / "p.z3o"))
    assert (project.get_data_files(), project.get_deformed_images(), project.get_reference_image()) == ([], [], None)


def test_setters_fill_one_new_group_that_survives_a_save(tmp_path):
    project = ProjectFile(str(tmp_path / "p.z3o"))
    project.set_reference_image("ref.tif")
    project.set_data_files(["a.out", "b.out"])
    project.set_deformed_images(["d1.tif"])
    project.set_reference_image("ref2.tif")
    assert [(g.tag, g.items()) for g in project.root] == [("files_3d", [("zor", "files")])]
    assert children(project.root[0]) == [("reference", "ref2.tif"), ("datafile", "a.out"), ("datafile", "b.out"),
                                         ("deformed", "d1.tif")]
    project.save_project()
    again = ProjectFile(project.project_file)
    assert (again.get_data_files(), again.get_deformed_images(), again.get_reference_image()) == (
        ["a.out", "b.out"], ["d1.tif"], "ref2.tif")


@pytest.mark.parametrize("tag", ["datafile", "deformed"])
def test_getters_read_every_group_in_fixed_order(tmp_path, tag):
    body = (group("files_2d", (tag, "c")) + group("files", (tag, "a"), ("reference", "r"), (tag, "b"))
            + group("files", (tag, "second files group is not read")) + group("files_3d", (tag, "3")))
    assert getattr(opened(tmp_path, body), GETTERS[tag])() == ["a", "b", "3", "c"]


@pytest.mark.parametrize("tag", ["datafile", "deformed"])
@pytest.mark.parametrize("groups, written", [("files files_3d", 1), ("files_3d files", 0), ("files", 0),
                                             ("files_2d", 1)])
def test_setters_replace_only_the_target_group(tmp_path, tag, groups, written):
    project = opened(tmp_path, "".join(group(g, (tag, g), ("other", "kept")) for g in groups.split()))
    getattr(project, SETTERS[tag])(["n1", "n2"])
    target = project.root[written]
    kept = [] if groups == "files_2d" else [("other", "kept")]
    assert children(target) == kept + [(tag, "n1"), (tag, "n2")]
    for index, untouched in enumerate(project.root):
        if index != written:
            assert children(untouched) == [(tag, untouched.tag), ("other", "kept")]
    if groups == "files_2d":  # never written: a new files_3d is appended
        assert target.tag == "files_3d" and target.get("zor") == "files"


def test_an_empty_list_removes_every_entry_of_the_target_group(tmp_path):
    project = opened(tmp_path, group("files_3d", ("datafile", "a"), ("reference", "r"), ("datafile", "b")))
    project.set_data_files([])
    assert children(project.root[0]) == [("reference", "r")] and project.get_data_files() == []
    empty = ProjectFile(str(tmp_path / "new.z3o"))
    empty.set_data_files([])
    assert [(g.tag, g.get("zor"), len(g)) for g in empty.root] == [("files_3d", "files", 0)]


@pytest.mark.parametrize("tag", ["datafile", "deformed"])
@pytest.mark.parametrize("bad, error", [(1, TypeError), (b"\xff", ValueError), ("a\x00b", ValueError),
                                        ("bell\x07", ValueError)])
def test_a_refused_item_changes_nothing(tmp_path, tag, bad, error):
    # Old entries used to be removed before a bad item was met.
    project = opened(tmp_path, group("files_3d", (tag, "old1"), (tag, "old2")))
    before = etree.tostring(project.root)
    with pytest.raises(error):
        getattr(project, SETTERS[tag])(["new", bad])
    assert etree.tostring(project.root) == before
    new = ProjectFile(str(tmp_path / "new.z3o"))
    with pytest.raises(error):
        getattr(new, SETTERS[tag])([bad])
    assert len(new.root) == 0


def test_items_lxml_takes(tmp_path):
    project = ProjectFile(str(tmp_path / "p.z3o"))
    project.set_data_files([None, "é/ü.out", b"bytes.out"])
    assert [e.text for e in project.root[0]] == [None, "é/ü.out", "bytes.out"]
    assert project.get_data_files() == ["", "é/ü.out", "bytes.out"]


def test_entry_text_joins_nested_text(tmp_path):
    project = opened(tmp_path, group("files", '<datafile>a<b>/b</b>/c.out<!-- note --></datafile>'))
    files = project.get_data_files()
    assert files == ["a/b/c.out"] and type(files[0]) is str


def test_reference_image_lookup(tmp_path):
    nested = '<wrap><files><reference>nested.tif</reference></files></wrap>'
    project = opened(tmp_path, nested + group("files_2d", ("reference", "r2"))
                     + group("files", ("reference", "r1"), ("reference", "second")))
    # The first tag with a direct reference wins; its text comes from the
    # first such reference anywhere in the document.
    image = project.get_reference_image()
    assert image == "nested.tif" and type(image) is str
    assert opened(tmp_path, group("files_2d", ("reference", "r2"))).get_reference_image() == "r2"
    assert opened(tmp_path, nested).get_reference_image() is None


def test_reference_without_text(tmp_path):
    with pytest.raises(IndexError):
        opened(tmp_path, group("files", "<reference/>")).get_reference_image()


def test_set_reference_image_keeps_one_reference(tmp_path):
    project = opened(tmp_path, group("files", ("datafile", "a"), ("reference", "old"), ("reference", "other")))
    project.set_reference_image("new")
    assert children(project.root[0]) == [("datafile", "a"), ("reference", "new"), ("reference", "other")]
    with pytest.raises(ValueError):
        project.set_reference_image("bad\x01")
    fresh = ProjectFile(str(tmp_path / "fresh.z3o"))
    with pytest.raises(ValueError):
        fresh.set_reference_image("bad\x01")
    assert len(fresh.root) == 0


def reference_lookup_cost(path, images):
    """The least time of a reference lookup where the reference follows the
    lists of `images` data files and deformed images, as set_reference_image
    puts it after set_data_files."""
    project = ProjectFile(str(path))
    project.set_data_files([f"step_{k}.out" for k in range(images)])
    project.set_deformed_images([f"def_{k}.tif" for k in range(images)])
    project.set_reference_image("ref.tif")
    assert project.get_reference_image() == "ref.tif" and project.root[0][-1].tag == "reference"
    return min(timeit.repeat(project.get_reference_image, number=20, repeat=50)) / 20


def test_the_reference_after_the_lists_costs_the_same_at_any_length(tmp_path):
    # The lookup used to walk both lists: some thousand times longer at
    # 100,000 images than at 100.
    assert reference_lookup_cost(tmp_path / "many.z3o", 100_000) < 5 * reference_lookup_cost(tmp_path / "few.z3o", 100)
