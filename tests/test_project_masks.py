"""AOI polygon masks of a project: written as one new mask element per call
and read back as AOIPolygon objects."""
import fractions

import lxml.etree as etree
import numpy as np
import pytest

from project_archives import group, write_project
from raruded.rorivo.rorivo import AOIPolygon, ProjectFile


def new_project(tmp_path, reference="ref.tif"):
    project = ProjectFile(str(tmp_path / "p.z3o"))
    if reference is not None:
        project.set_reference_image(reference)
    return project


def polygon(outline, *cutouts, subset=29, step=7):
    p = AOIPolygon(outline)
    for cutout in cutouts:
        p.add_cutout(cutout)
    p.set_subset_size(subset)
    p.set_step_size(step)
    return p


def described(polygons):
    return [(p.outline, p.cutouts, p.subset_size, p.step_size) for p in polygons]


def test_one_mask_on_a_new_project(tmp_path):
    project = new_project(tmp_path)
    project.set_aoi_polygon_masks([AOIPolygon([10, 10, 100, 10, 100, 80])], 2048, 1536)
    aois = project.root.find("projectaois")
    node, = aois
    mask, = node
    shape, = mask
    assert [(e.tag, e.items()) for e in (aois, node, mask, shape)] == [
        ("projectaois", [("zor", "projectaois")]),
        ("aoinode", [("zor", "aoinode"), ("img", "ref.tif")]),
        ("polygonmask", [("zor", "polygonmask"), ("height", "1536"), ("width", "2048")]),
        ("polygon", [("stepsize", "7"), ("height", "7"), ("selected", "false"), ("subsetsize", "29")])]
    assert [(e.tag, e.text) for e in shape] == [("outline", "10 10 100 10 100 80")]
    read, = project.get_aoi_polygon_masks()
    assert described([read]) == [([10.0, 10.0, 100.0, 10.0, 100.0, 80.0], [], 29, 7)]
    assert all(type(v) is float for v in read.outline)


def test_masks_round_trip_through_a_saved_file(tmp_path):
    project = new_project(tmp_path)
    first = polygon([0.5, 0, 10, 0, 10, 10], [1, 1, 2, 1, 2, 2], subset=31, step=3)
    second = polygon([20.0, 20.0, 30.0, 20.0], [21, 21, 22, 21], [23.25, 23, 24, 23], subset=9, step=30)
    project.set_aoi_polygon_masks([first, AOIPolygon(), second], 640, 480)  # no outline: left out
    project.set_aoi_polygon_masks([polygon([np.float32(1.5), np.int64(2)])], 640, 480)
    project.save_project()
    again = ProjectFile(project.project_file)
    node, = again.root.find("projectaois")
    assert [len(mask) for mask in node] == [2, 1]
    assert described(again.get_aoi_polygon_masks()) == [
        ([0.5, 0.0, 10.0, 0.0, 10.0, 10.0], [[1.0, 1.0, 2.0, 1.0, 2.0, 2.0]], 31, 3),
        ([20.0, 20.0, 30.0, 20.0], [[21.0, 21.0, 22.0, 21.0], [23.25, 23.0, 24.0, 23.0]], 9, 30),
        ([1.5, 2.0], [], 29, 7)]
    assert node[0][0].find("outline").text == "0.5 0 10 0 10 10"


def test_an_empty_list_still_adds_a_mask_element(tmp_path):
    project = new_project(tmp_path)
    project.set_aoi_polygon_masks([], 5, 6)
    mask = project.root.find("projectaois/aoinode/polygonmask")
    assert len(mask) == 0 and project.get_aoi_polygon_masks() == []


def test_existing_elements_are_reused(tmp_path):
    body = (group("files", ("reference", "ref.tif"))
            + '<projectaois zor="x" keep="1"><startpoint zor="s"/><aoinode zor="aoinode" img="other.tif"/>'
            '<aoinode zor="aoinode" img="ref.tif"/></projectaois>')
    project = ProjectFile(write_project(tmp_path / "p.z3o", body))
    project.set_aoi_polygon_masks([AOIPolygon([1.0, 2.0])], 3, 4)
    aois, = project.root.findall("projectaois")
    assert aois.items() == [("zor", "x"), ("keep", "1")]
    assert [len(node) for node in aois.findall("aoinode")] == [1, 0]  # the first node, whatever its image


def test_masks_anywhere_in_the_document_are_read_once_one_is_under_the_root(tmp_path):
    def mask(outline):
        return (f'<projectaois><aoinode><polygonmask><polygon subsetsize="29" stepsize="7">'
                f'<outline>{outline}</outline></polygon></polygonmask></aoinode></projectaois>')
    nested = f"<wrap>{mask('1 2')}</wrap>"
    assert ProjectFile(write_project(tmp_path / "a.z3o", nested)).get_aoi_polygon_masks() == []
    project = ProjectFile(write_project(tmp_path / "b.z3o", nested + mask("3\n 4 ")))
    assert [p.outline for p in project.get_aoi_polygon_masks()] == [[1.0, 2.0], [3.0, 4.0]]


def test_no_reference_image(tmp_path):
    project = new_project(tmp_path, reference=None)
    with pytest.raises(AttributeError) as caught:
        project.set_aoi_polygon_masks([AOIPolygon([1.0, 2.0])], 3, 4)
    assert str(caught.value) == "The project does not have a reference image"
    assert len(project.root) == 0 and project.get_aoi_polygon_masks() == []


class Fake:
    """Has the attributes the setter reads, with any values."""

    def __init__(self, outline, cutouts=(), subset_size=29, step_size=7):
        self.outline, self.cutouts, self.subset_size, self.step_size = outline, cutouts, subset_size, step_size


@pytest.mark.parametrize("masks, error, message", [
    ([AOIPolygon([1.0, 2.0]), Fake([True, 1.0])], TypeError, "outline must hold numbers, not 'True'"),
    ([Fake([1.0, 2.0], [[1.0, "a"]])], TypeError, "cutout must hold numbers, not 'a'"),
    ([Fake([fractions.Fraction(1, 2), 1.0])], TypeError, "outline must hold numbers, not '1/2'"),
    ([AOIPolygon([1.0, 2.0]), object()], AttributeError, None),
    ([Fake([1.0, 2.0], None)], TypeError, None),
])
def test_refused_masks_change_nothing(tmp_path, masks, error, message):
    # A refused mask used to leave the elements written before it.
    project = new_project(tmp_path)
    before = etree.tostring(project.root)
    with pytest.raises(error) as caught:
        project.set_aoi_polygon_masks(masks, 3, 4)
    if message:
        assert str(caught.value) == message
    assert etree.tostring(project.root) == before


POLYGON = '<polygon subsetsize="{}" stepsize="{}">{}</polygon>'


@pytest.mark.parametrize("element, error, message", [
    (POLYGON.format("8", "7", "<outline>1 2</outline>"), ValueError, "The subset size should be an odd number"),
    (POLYGON.format("29", "31", "<outline>1 2</outline>"), ValueError, "The step size should be between 1 and 30"),
    (POLYGON.format("29", "x", "<outline>1 2</outline>"), ValueError, None),
    ('<polygon stepsize="7"><outline>1 2</outline></polygon>', TypeError, None),
    (POLYGON.format("29", "7", "<outline>1 b</outline>"), ValueError, None),
    (POLYGON.format("29", "7", "<outline>1 2 3</outline>"), ValueError, "The size of the list is not even"),
    (POLYGON.format("29", "7", "<outline/>"), IndexError, None),
    (POLYGON.format("29", "7", "<outline>1 2</outline><cutout/>"), IndexError, None),
])
def test_stored_masks_that_are_refused(tmp_path, element, error, message):
    body = f"<projectaois><aoinode><polygonmask>{element}</polygonmask></aoinode></projectaois>"
    project = ProjectFile(write_project(tmp_path / "p.z3o", body))
    with pytest.raises(error) as caught:
        project.get_aoi_polygon_masks()
    if message:
        assert str(caught.value) == message
