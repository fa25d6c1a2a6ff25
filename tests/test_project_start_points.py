"""Start points of a project: listing, making up names and writing guesses."""
import lxml.etree as etree
import numpy as np
import pytest

from child import run_bounded
from project_archives import group, write_project
from raruded.rorivo.rorivo import ProjectFile

AOIS = '<projectaois zor="projectaois">{}</projectaois>'


def new_project(tmp_path, reference="ref.tif", directory="/data/p"):
    project = ProjectFile()
    project.create_project_file(str(tmp_path / "p.z3o"), directory)
    if reference is not None:
        project.set_reference_image(reference)
    return project


def start_point(tag, name, *guesses):
    return f'<{tag} zor="{name}">{"".join(guesses)}</{tag}>'


def test_names_made_on_a_new_project(tmp_path):
    project = new_project(tmp_path)
    assert project.get_startpoints() == []
    assert [project.add_startpoint() for _ in range(3)] == ["startpoint_3d", "startpoint_3d_0", "startpoint_3d_1"]
    assert project.root.find("projectaois") is None  # names live in the list until a guess is written
    assert project.get_startpoints() == []


@pytest.mark.parametrize("known, made", [(["startpoint_3d_1"], "startpoint_3d"),
                                         (["startpoint"], "startpoint_0"),
                                         (["a", "startpoint", "startpoint_0"], "startpoint_1"),
                                         (["my_startpoint_3d", "startpoint_3d"], "startpoint_3d_0")])
def test_name_rule(tmp_path, known, made):
    project = new_project(tmp_path)
    project.startpoint_list = list(known)
    assert project.add_startpoint() == made and project.startpoint_list == known + [made]


def test_names_are_read_by_tag_then_document_order(tmp_path):
    aois = AOIS.format(start_point("startpoint_2d", "d") + start_point("startpoint_3d", "c")
                       + start_point("startpoint", "a") + start_point("startpoint", "b")
                       + '<startpoint/>')
    project = ProjectFile(write_project(tmp_path / "p.z3o", aois))
    assert project.get_startpoints() == ["a", "b", None, "c", "d"]
    listed = project.get_startpoints()
    assert project.add_startpoint() == "startpoint"  # the first stored name is of the older kind
    assert listed is project.startpoint_list and listed[-1] == "startpoint"  # the list itself
    project.startpoint_list = [None]
    with pytest.raises(TypeError):
        project.add_startpoint()


def test_a_guess_on_a_new_project(tmp_path):
    project = new_project(tmp_path)
    name = project.add_startpoint()
    project.set_startpoint_guess(name, "ref.tif", (100.5, 200), (1, 0), (0, 1))
    aois = project.root.find("projectaois")
    assert aois.items() == [("zor", "projectaois")]
    point, = aois
    assert (point.tag, point.items()) == ("startpoint", [("zor", "startpoint_3d"), ("ref_img", "/data/p/ref.tif")])
    guess, = point
    assert (guess.tag, guess.items(), guess.text) == (
        "guess", [("img", "ref.tif"), ("score", "-1"), ("type", "ref")], "100.5 200 1 0 0 1")

    project.set_startpoint_guess(name, "def_0001.tif", [1, 2], [3, 4], [5, 6])
    project.set_startpoint_guess(name, "def_0001.tif", [1.5, 2], [3, 4], [5, np.float64(6.25)])
    assert [(g.get("img"), g.get("type"), g.text) for g in point] == [
        ("ref.tif", "ref", "100.5 200 1 0 0 1"), ("def_0001.tif", "user", "1.5 2 3 4 5 6.25")]


def test_guesses_after_loading_update_stored_elements(tmp_path):
    guess = '<guess img="i.tif" type="user" score="3" extra="kept">0 0 0 0 0 0</guess>'
    aois = AOIS.format(start_point("startpoint_3d", "s", guess, guess.replace("0 0", "9 9", 1)))
    path = write_project(tmp_path / "p.z3o", group("files", ("reference", "/abs/ref.tif")) + aois)
    project = ProjectFile(path)
    project.set_startpoint_guess("s", "i.tif", (1, 2), (3, 4), (5, 6))
    point, = project.root.find("projectaois")
    assert [(g.items(), g.text) for g in point] == [  # the last guess for the image is the one changed
        ([("img", "i.tif"), ("type", "user"), ("score", "3"), ("extra", "kept")], "0 0 0 0 0 0"),
        ([("img", "i.tif"), ("type", "user"), ("score", "-1"), ("extra", "kept")], "1 2 3 4 5 6")]
    with pytest.raises(AttributeError) as caught:
        project.set_startpoint_guess("other", "i.tif", (1, 2), (3, 4), (5, 6))
    assert str(caught.value) == "The startpoint is not in the project. Use add_startpoint first"
    name = project.add_startpoint()
    project.set_startpoint_guess(name, "i.tif", (1, 2), (3, 4), (5, 6))
    assert project.root.find("projectaois")[1].get("ref_img") == "/abs/ref.tif"  # an absolute image is kept


def test_the_last_tag_with_a_match_wins(tmp_path):
    aois = AOIS.format(start_point("startpoint_2d", "s") + start_point("startpoint", "s")
                       + start_point("startpoint_3d", "x"))
    project = ProjectFile(write_project(tmp_path / "p.z3o", group("files", ("reference", "r")) + aois))
    project.set_startpoint_guess("s", "r", (1, 2), (3, 4), (5, 6))
    assert [len(p) for p in project.root.find("projectaois")] == [1, 0, 0]


BAD_PAIRS = [
    (dict(position=[1, 2, 3]), "position must be a tuple or list of size 2"),
    (dict(position={1: 1, 2: 2}), "position must be a tuple or list of size 2"),
    (dict(position=np.array([1.0, 2.0])), "position must be a tuple or list of size 2"),
    (dict(du=(1,)), "du must be a tuple or list of size 2"),
    (dict(dv=None), "dv must be a tuple or list of size 2"),
    (dict(position=[1, 2, 3], dv=None), "position must be a tuple or list of size 2"),
    # Values whose text would not read back as a number.
    (dict(position=(True, 1)), "position must hold numbers, not 'True'"),
    (dict(du=(1, "x")), "du must hold numbers, not 'x'"),
    (dict(dv=(1, "1 2")), "dv must hold numbers, not '1 2'"),
    (dict(dv=(1, None)), "dv must hold numbers, not 'None'"),
]


@pytest.mark.parametrize("changed, message", BAD_PAIRS)
def test_guess_values_are_checked_before_anything_changes(tmp_path, changed, message):
    project = new_project(tmp_path)
    name = project.add_startpoint()
    arguments = dict(position=(1, 2), du=(3, 4), dv=(5, 6)) | changed
    before = etree.tostring(project.root)
    with pytest.raises(TypeError) as caught:
        project.set_startpoint_guess(name, "ref.tif", **arguments)
    assert str(caught.value) == message
    assert etree.tostring(project.root) == before


@pytest.mark.parametrize("setup, error, message", [
    (lambda p: p.root.remove(p.root.find("files_3d")), AttributeError, "The project does not have a reference image"),
    (lambda p: p.startpoint_list.clear(), AttributeError,
     "The startpoint is not in the project. Use add_startpoint first"),
    (lambda p: p.root.attrib.pop("dir"), ValueError, "Project does not contain directory parameter."),
])
def test_guess_refusals_change_nothing(tmp_path, setup, error, message):
    project = new_project(tmp_path)
    name = project.add_startpoint()
    setup(project)
    before = etree.tostring(project.root)
    with pytest.raises(error) as caught:
        project.set_startpoint_guess(name, "ref.tif", (1, 2), (3, 4), (5, 6))
    assert str(caught.value) == message
    assert etree.tostring(project.root) == before


def test_a_missing_directory_is_refused_for_a_stored_point_too(tmp_path):
    aois = AOIS.format(start_point("startpoint", "s"))
    project = ProjectFile(write_project(tmp_path / "p.z3o", group("files", ("reference", "r")) + aois))
    del project.root.attrib["dir"]
    with pytest.raises(ValueError, match="^Project does not contain directory parameter.$"):
        project.set_startpoint_guess("s", "r", (1, 2), (3, 4), (5, 6))


def test_names_lxml_refuses_change_nothing(tmp_path):
    project = new_project(tmp_path)
    project.startpoint_list.append("bad\x01name")
    before = etree.tostring(project.root)
    with pytest.raises(ValueError):
        project.set_startpoint_guess("bad\x01name", "ref.tif", (1, 2), (3, 4), (5, 6))
    with pytest.raises(ValueError):
        project.set_startpoint_guess(project.add_startpoint(), "img\x02", (1, 2), (3, 4), (5, 6))
    assert etree.tostring(project.root) == before


COUNTED_TOUCHES = """
import lxml.etree as etree
from raruded.rorivo.rorivo import ProjectFile

touched = 0

class Counted(etree.ElementBase):
    # Counts what a walk through elements costs: an element object made for
    # each element reached, and each attribute read through it.
    def _init(self):
        global touched
        touched += 1

    def get(self, key, default=None):
        global touched
        touched += 1
        return super().get(key, default)

etree.set_element_class_lookup(etree.ElementDefaultClassLookup(element=Counted))

# A new project whose start point holds a guess for the reference image,
# then `stored` others appended through root; and the start point's name.
def project_with_guesses(stored, path):
    project = ProjectFile(path)
    project.set_reference_image("ref.tif")
    name = project.add_startpoint()
    project.set_startpoint_guess(name, "ref.tif", (1, 2), (3, 4), (5, 6))
    point = project.root.find("projectaois/startpoint")
    for k in range(stored):
        etree.SubElement(point, "guess", img=f"def_{k:06d}.tif")
    return project, name
"""
TOUCHES_PER_GUESS = COUNTED_TOUCHES + """
def touched_per_guess(stored, path):
    global touched
    project, name = project_with_guesses(stored, path)
    project.set_startpoint_guess(name, "ref.tif", (1, 2), (3, 4), (5, 6))
    touched = 0
    for k in range(100):
        # A new image, then one stored anywhere in the list.
        project.set_startpoint_guess(name, f"new_{k}.tif", (1, 2), (3, 4), (5, 6))
        project.set_startpoint_guess(name, f"def_{k * stored // 100:06d}.tif", (1, 2), (3, 4), (5, 6))
    return touched / 200

print(touched_per_guess(1_000, sys.argv[1]), touched_per_guess(100_000, sys.argv[2]))
"""


WALKS_IN_ANY_GROUP_ORDER = COUNTED_TOUCHES + """
walks = 0

class Walked(Counted):
    # Counts the XPaths through the whole document that a call asks of the root.
    def xpath(self, path, **variables):
        global walks
        walks += path.lstrip("(").startswith("//")
        return super().xpath(path, **variables)

etree.set_element_class_lookup(etree.ElementDefaultClassLookup(element=Walked))

def work_per_guess(layout, stored):
    global touched, walks
    project = ProjectFile(sys.argv[1])
    images = [etree.Element("deformed") for _ in range(stored)]
    for k, image in enumerate(images):
        image.text = f"def_{k:06d}.tif"
    if layout == "2d group first":
        # Another writer's order: a 2D group with its own reference first.
        two = etree.SubElement(project.root, "files_2d")
        etree.SubElement(two, "reference").text = "left.tif"
        two.extend(images)
        etree.SubElement(etree.SubElement(project.root, "files_3d"), "reference").text = "ref.tif"
    elif layout == "reference after the images":
        # What the setters write when the images come before the reference.
        project.root.append(etree.Element("files_3d"))
        project.root[0].extend(images)
        project.set_reference_image("ref.tif")
    name = project.add_startpoint()
    touched = walks = 0
    for k in range(100):
        project.set_startpoint_guess(name, f"def_{k * stored // 100:06d}.tif", (1, 2), (3, 4), (5, 6))
        project.set_startpoint_guess(name, "ref.tif", (1, 2), (3, 4), (5, 6))
    assert project.root.find("projectaois/startpoint/guess[@img='ref.tif']").get("type") == "ref"
    return touched / 200, walks

for layout in ("2d group first", "reference after the images"):
    print(*work_per_guess(layout, 1_000), *work_per_guess(layout, 100_000))
"""


def test_a_guess_costs_the_same_in_any_order_of_the_groups(tmp_path):
    # With a 2D group holding its own reference before the 3D group, every
    # guess used to walk the whole document for the 3D group's reference.
    for line in run_bounded(WALKS_IN_ANY_GROUP_ORDER, 1 << 30, args=[tmp_path / "a.z3o"])[:2]:
        few, few_walks, many, many_walks = map(float, line.split())
        # A walk finds the reference, and another after the first guess made
        # the start point list, a new child of the root.
        assert few == many and few < 10 and few_walks == many_walks <= 2


FIRST_GUESS_AFTER_OPENING = COUNTED_TOUCHES + """
def touched_by_the_first_guess(stored, path):
    global touched
    project, name = project_with_guesses(stored, path)
    project.save_project()
    project = ProjectFile(path)
    touched = 0
    # The image of the last step, as a series recorded so far gives it.
    project.set_startpoint_guess(name, f"def_{stored - 1:06d}.tif", (1, 2), (3, 4), (5, 6))
    return touched

print(touched_by_the_first_guess(1_000, sys.argv[1]), touched_by_the_first_guess(100_000, sys.argv[2]))
"""


def test_the_first_guess_after_opening_reads_no_more_guesses_than_it_needs(tmp_path):
    # It used to read every guess of the start point before answering.
    counts = run_bounded(FIRST_GUESS_AFTER_OPENING, 1 << 30, args=[tmp_path / "a.z3o", tmp_path / "b.z3o"])[0]
    few, many = map(int, counts.split())
    assert few == many < 20


def test_a_guess_costs_the_same_at_any_number_of_guesses(tmp_path):
    # Each guess used to walk the earlier guesses of its start point from the
    # end: some 75,000 elements each at 100,000 stored.
    counts = run_bounded(TOUCHES_PER_GUESS, 1 << 30, args=[tmp_path / "a.z3o", tmp_path / "b.z3o"])[0]
    few, many = map(float, counts.split())
    assert few == many and few < 10
