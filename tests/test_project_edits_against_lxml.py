"""The lookups and edits of file groups and start points give, on documents
of unusual shape, exactly what plain lxml gives when it takes the documented
steps one by one: "//" XPaths that reach every matching element anywhere in
the document, groups after the start points, several groups of one tag,
references without text or with matches nested inside them. Refused edits
leave the document byte for byte as it was."""
import copy
import os
import random
from collections import Counter

import lxml.etree as etree
import pytest

from project_archives import group, project_xml, write_project
from raruded.rorivo.rorivo import ProjectFile

GROUP_TAGS = ("files", "files_3d", "files_2d")
POINT_TAGS = ("startpoint", "startpoint_3d", "startpoint_2d")
VALUES = "1.5 2 3 4 5 6"


# The documented steps, literally, in lxml.

def literal_reference_image(root):
    for tag in GROUP_TAGS:
        if root.find(tag + "/reference") is not None:
            return str(root.xpath("//" + tag + "/reference/text()")[0])
    return None


def literal_startpoints(root):
    return [element.get("zor") for tag in POINT_TAGS if root.find("projectaois/" + tag) is not None
            for element in root.xpath("//projectaois/" + tag)]


def literal_target_group(root):
    group = root.find("files_3d")
    if group is None:
        group = root.find("files")
    if group is None:
        group = etree.SubElement(root, "files_3d")
        group.set("zor", "files")
    return group


def literal_replace_entries(root, tag, texts):
    group = literal_target_group(root)
    if group.find(tag) is not None:
        for element in group.xpath("./" + tag):
            element.getparent().remove(element)
    for text in texts:
        etree.SubElement(group, tag).text = text


def literal_set_reference(root, text):
    group = literal_target_group(root)
    reference = group.find("reference")
    if reference is None:
        reference = etree.SubElement(group, "reference")
    reference.text = text


def literal_set_guess(root, name, image):
    reference = literal_reference_image(root)
    aois = root.find("projectaois")
    if aois is None:
        aois = etree.SubElement(root, "projectaois")
        aois.set("zor", "projectaois")
    point = None
    for tag in POINT_TAGS:
        for element in aois.iterchildren(tag):
            if element.get("zor") == name:
                point = element
                break
    if point is None:
        point = etree.SubElement(aois, "startpoint")
        point.set("zor", name)
        point.set("ref_img", os.path.join(root.get("dir"), reference))
    guess = None
    for element in point.iterchildren("guess"):
        if element.get("img") == image:
            guess = element
    if guess is None:
        guess = etree.SubElement(point, "guess")
        guess.set("img", image)
    guess.set("score", "-1")
    guess.set("type", "ref" if image == reference else "user")
    guess.text = VALUES


# Documents.

def point(tag, name, *images):
    guesses = "".join(f'<guess img="{image}" score="0" type="user">{k} 0 0 0 0 0</guess>'
                      for k, image in enumerate(images))
    return f'<{tag} zor="{name}" ref_img="/old/ref.tif">{guesses}</{tag}>'


MANY = [f"def_{k:04d}.tif" for k in range(300)]
# Several guesses for one image (the last one is changed) and a name under
# two tags (the last tag's element is changed).
AOIS = ('<projectaois zor="projectaois">' + point("startpoint_3d", "s", *MANY)
        + point("startpoint", "t", "def_0001.tif") + point("startpoint_2d", "s", "def_0002.tif", "def_0002.tif")
        + '<aoinode zor="aoinode" img="ref.tif"/>' + point("startpoint", "u")
        + point("startpoint_3d", "v", *MANY, "def_0007.tif", "def_0299.tif") + '</projectaois>')
ENTRIES = [("datafile", f"d{k}.out") for k in range(5)] + [("deformed", f"def_{k:04d}.tif") for k in range(5)]

DOCUMENTS = {
    # The layout a project is saved in: the group first, its reference first.
    "usual": group("files_3d", ("reference", "ref.tif"), *ENTRIES) + AOIS,
    # Start points first; a first files_3d without reference; the reference
    # after the entries; groups of every tag.
    "groups last": (AOIS + group("files_3d", *ENTRIES) + group("files", ("datafile", "f.out"))
                    + group("files_3d", *ENTRIES, ("reference", "late.tif"), "<reference>second.tif</reference>")
                    + group("files_2d", ("reference", "r2.tif"), ("datafile", "two.out"))),
    # Matches nested deeper than the root's own children come first in
    # document order; start points in several lists, one inside another.
    "nested": ('<wrap><files_3d><reference>nested.tif</reference></files_3d>'
               '<projectaois>' + point("startpoint", "deep", "def_0001.tif") + '</projectaois></wrap>'
               + group("files_3d", ("reference", "ref.tif"), *ENTRIES)
               + '<projectaois zor="projectaois">' + point("startpoint", "a", "def_0001.tif")
               + '<x><projectaois>' + point("startpoint_3d", "b") + point("startpoint", "c") + '</projectaois></x>'
               + point("startpoint", "d") + '</projectaois>'),
    # The only start point list lies deeper: no name is stored.
    "deep list only": ('<wrap><projectaois>' + point("startpoint", "x") + '</projectaois></wrap>'
                       + group("files", ("reference", "ref.tif"))),
    # Texts of the reference element that its .text would not give.
    "comment first": group("files_3d", "<reference><!-- note -->ref.tif<b/>tail</reference>") + AOIS,
    "first without text": group("files", "<reference/>", ("datafile", "a")) + group("files", ("reference", "2.tif")),
    "match inside": group("files_3d", "<reference><files_3d><reference>inner.tif</reference></files_3d>"
                                      "outer.tif</reference>") + AOIS,
    # What the setters write when the data files come first, and another
    # writer's 2D group, with a reference of its own, first.
    "reference after the entries": group("files_3d", *ENTRIES, ("reference", "ref.tif")) + AOIS,
    "2d group first": group("files_2d", ("reference", "left.tif"), *ENTRIES) + group("files_3d", ("reference", "ref.tif"))
                      + AOIS,
    # Elements in a namespace are other elements to every lookup.
    "namespaced": ('<n:files_3d xmlns:n="urn:n"><n:reference>n.tif</n:reference></n:files_3d>'
                   + group("files_3d", '<n:reference xmlns:n="urn:n">n2.tif</n:reference>', ("reference", "ref.tif"))
                   + AOIS),
}


def documents(tmp_path, name):
    """The project opened from an archive, and the same document parsed by
    lxml beside it."""
    path = write_project(tmp_path / "p.z3o", DOCUMENTS[name])
    parser = etree.XMLParser(remove_blank_text=True)
    return ProjectFile(path), etree.fromstring(project_xml(DOCUMENTS[name]).encode(), parser)


def same(project, root):
    assert etree.tostring(project.root) == etree.tostring(root)


@pytest.mark.parametrize("name", DOCUMENTS)
def test_lookups_and_edits_match_the_documented_steps(tmp_path, name):
    project, root = documents(tmp_path, name)
    reference = literal_reference_image(root)
    assert project.get_reference_image() == reference
    names = literal_startpoints(root)
    assert project.get_startpoints() == names
    if reference is not None:
        for known in sorted({n for n in names if n is not None}):
            for image in ("def_0007.tif", "def_0299.tif", "def_0002.tif", "new.tif", reference):
                project.set_startpoint_guess(known, image, (1.5, 2), (3, 4), (5, 6))
                literal_set_guess(root, known, image)
                same(project, root)
        made = project.add_startpoint()
        for image in ("new.tif", "new.tif", reference):
            project.set_startpoint_guess(made, image, (1.5, 2), (3, 4), (5, 6))
            literal_set_guess(root, made, image)
            same(project, root)
    for setter, tag, texts in [(project.set_data_files, "datafile", ["n1.out", "n2.out"]),
                               (project.set_deformed_images, "deformed", ["n.tif"]),
                               (project.set_data_files, "datafile", [])]:
        setter(texts)
        literal_replace_entries(root, tag, texts)
        same(project, root)
    project.set_reference_image("set.tif")
    literal_set_reference(root, "set.tif")
    same(project, root)
    assert project.get_reference_image() == literal_reference_image(root)


def test_a_project_root_inside_a_larger_tree(tmp_path):
    # "//" searches the whole tree that holds the root; a root taken out of
    # its tree is not in it any more.
    outer = etree.fromstring('<outer><project dir="/d">' + group("files", ("reference", "in.tif")) + AOIS
                             + '</project>' + group("files", ("reference", "out.tif"))
                             + '<projectaois>' + point("startpoint", "out") + '</projectaois></outer>')
    project = ProjectFile(str(tmp_path / "p.z3o"))
    project.root = outer[0]
    for reference, names in [("in.tif", ["t", "u", "out", "s", "v", "s"]), ("out.tif", ["out"])]:
        assert (project.get_reference_image(), project.get_startpoints()) == (reference, names)
        assert (literal_reference_image(project.root), literal_startpoints(project.root)) == (reference, names)
        if project.root.getparent() is not None:
            outer.remove(project.root)


REFUSALS = [
    pytest.param(lambda p: p.set_data_files(["ok.out", 1]), TypeError, id="data file not a str"),
    pytest.param(lambda p: p.set_deformed_images(["ok.tif", "bad\x01"]), ValueError, id="control character"),
    pytest.param(lambda p: p.set_reference_image("bad\x02"), ValueError, id="reference image"),
    pytest.param(lambda p: p.set_startpoint_guess("unknown", "i.tif", (1, 2), (3, 4), (5, 6)), AttributeError,
                 id="unknown start point"),
    pytest.param(lambda p: p.set_startpoint_guess("s", "i.tif", (1, 2), (3, "x"), (5, 6)), TypeError,
                 id="guess value"),
    pytest.param(lambda p: p.set_startpoint_guess("s", "bad\x03", (1, 2), (3, 4), (5, 6)), ValueError,
                 id="image name"),
]


@pytest.mark.parametrize("name", ["usual", "groups last"])
@pytest.mark.parametrize("refused, error", REFUSALS)
def test_refused_edits_change_nothing(tmp_path, name, refused, error):
    project, _ = documents(tmp_path, name)
    before = etree.tostring(project.root)
    with pytest.raises(error):
        refused(project)
    assert etree.tostring(project.root) == before
    empty = ProjectFile()
    empty.create_project_file(str(tmp_path / "new.z3o"))
    with pytest.raises((error, AttributeError)):
        refused(empty)
    assert len(empty.root) == 0


# Edits a script makes through `root` between calls, each made on both trees
# alike: every kind of change lxml allows, anywhere in the document. What
# ProjectFile remembers between calls sees each, except those that seeing
# would take the walk it saves (UNSEEN_BEYOND_THE_EDGES).

def point_elements(root):
    aois = root.find("projectaois")
    return [] if aois is None else [child for child in aois if child.tag in POINT_TAGS]


def picked(elements, pick):
    return elements[pick % len(elements)] if elements else None


def on(choose, change):
    """An edit that makes `change(element, pick, image)` on the element that
    `choose(root, pick)` picks, when there is one."""
    def edit(root, pick, image):
        element = choose(root, pick)
        if element is not None:
            change(element, pick, image)
    return edit


def a_point(root, pick):
    return picked(point_elements(root), pick)


def a_guess(root, pick):
    return picked([guess for point in point_elements(root) for guess in point.iterchildren("guess")], pick)


def a_group(root, pick):
    return picked([g for tag in GROUP_TAGS for g in root.iterchildren(tag)], pick)


def a_group_child(root, pick):
    return picked([child for tag in GROUP_TAGS for g in root.iterchildren(tag) for child in g], pick)


def a_reference(root, pick):
    return picked(list(root.iter("reference")), pick)


def any_element(root, pick):
    """Any element below the root, in document order."""
    return picked(list(root.iterdescendants(etree.Element)), pick)


def the_first_reference(root, pick):
    return next((reference for tag in GROUP_TAGS for g in root.iterchildren(tag)
                 for reference in g.iterchildren("reference")), None)


def element(tag, text=None, **attributes):
    made = etree.Element(tag, attributes)
    made.text = text
    return made


def stored_guess(image):
    return element("guess", "0 0 0 0 0 0", img=image, score="0", type="user")


def remove_child(parent, pick):
    if len(parent):
        parent.remove(parent[pick % len(parent)])


def insert_anywhere(parent, pick, new):
    parent.insert(pick % (len(parent) + 1), new)


def move_into(choose):
    """Moves an element picked anywhere below the root into a place among
    the children of the element that `choose` picks, unless it holds it."""
    def edit(root, pick, image):
        moved, target = any_element(root, pick), choose(root, pick // 7)
        if moved is not None and target is not None and moved not in [target, *target.iterancestors()]:
            insert_anywhere(target, pick // 3, moved)
    return edit


def a_nested_group_reference(pick, image):
    return (etree.fromstring(f"<{GROUP_TAGS[pick % 3]}><reference>{image}</reference></{GROUP_TAGS[pick % 3]}>")
            if pick % 2 else element("reference", image))


ROOT_EDITS = {
    # Seen wherever they are made.
    "guess appended": on(a_point, lambda point, pick, image: point.append(stored_guess(image))),
    "guess inserted first": on(a_point, lambda point, pick, image: point.insert(0, stored_guess(image))),
    "guess removed": on(a_point, lambda point, pick, image: remove_child(point, pick)),
    "guess renamed": on(a_guess, lambda guess, pick, image: setattr(guess, "tag", "note")),
    "start point removed": on(a_point, lambda point, pick, image: point.getparent().remove(point)),
    "start point under another tag": on(a_point, lambda point, pick, image: point.getparent().append(
        etree.Element(POINT_TAGS[pick % 3], point.attrib))),
    "start point renamed": on(a_point, lambda point, pick, image: point.set("zor", chosen_name(pick))),
    "start point tag": on(a_point, lambda point, pick, image: setattr(point, "tag", POINT_TAGS[pick % 3])),
    "reference inserted first": on(a_group, lambda g, pick, image: g.insert(0, element("reference", image))),
    "entry removed": on(a_group, lambda g, pick, image: remove_child(g, pick)),
    "reference removed": on(a_reference, lambda reference, pick, image: reference.getparent().remove(reference)),
    "reference renamed": on(a_reference, lambda reference, pick, image: setattr(reference, "tag", "datafile")),
    "reference text": on(the_first_reference, lambda reference, pick, image: setattr(reference, "text", image)),
    "first entry renamed to reference": on(a_group, lambda g, pick, image: len(g) and setattr(g[0], "tag", "reference")),
    "entry before a reference renamed to it": on(a_reference, lambda reference, pick, image: setattr(
        reference.getprevious(), "tag", "reference") if reference.getprevious() is not None else None),
    "text": on(any_element, lambda found, pick, image: setattr(found, "text", image if pick % 2 else None)),
    "attribute": on(any_element, lambda found, pick, image: found.set(("zor", "dir", "type")[pick % 3], image)),
    "group appended": lambda root, pick, image: root.append(etree.fromstring(group(GROUP_TAGS[pick % 3],
                                                                                  ("reference", image)))),
    "group removed": lambda root, pick, image: remove_child(root, pick),
    "group renamed": on(a_group, lambda g, pick, image: setattr(g, "tag", GROUP_TAGS[pick % 3])),
    "root child moved": lambda root, pick, image: len(root) and insert_anywhere(root, pick // 5, root[pick % len(root)]),
    # Seen except where they fall inside what a lookup found before: among
    # the elements that stand before the reference found or inside them,
    # among the children of a group of an earlier tag, or among a start
    # point's guesses after the one found for the image.
    "renamed to reference": on(a_group_child, lambda child, pick, image: setattr(child, "tag", "reference")),
    "renamed to a group": on(any_element, lambda found, pick, image: setattr(found, "tag", GROUP_TAGS[pick % 3])),
    "renamed to guess": on(any_element, lambda found, pick, image: setattr(found, "tag", "guess")),
    "guess image": on(a_guess, lambda guess, pick, image: guess.set("img", image)),
    "guess inserted": on(a_point, lambda point, pick, image: insert_anywhere(point, pick, stored_guess(image))),
    "reference inserted": on(a_group, lambda g, pick, image: insert_anywhere(g, pick, element("reference", image))),
    "reference appended inside": on(any_element, lambda found, pick, image: found.append(
        a_nested_group_reference(pick, image))),
    "group child replaced": on(a_group_child, lambda child, pick, image: child.getparent().replace(
        child, element(("reference", "datafile")[pick % 2], image))),
    "moved into a group": move_into(a_group),
    "moved into a start point": move_into(a_point),
}
UNSEEN_BEYOND_THE_EDGES = {"renamed to reference", "renamed to a group", "renamed to guess", "guess image",
                           "guess inserted", "reference inserted", "reference appended inside",
                           "group child replaced", "moved into a group", "moved into a start point", "text"}


def chosen_name(pick):
    return ("s", "t", "u", "v", "w")[pick % 5]


API_EDITS = {
    "data files": (lambda project, image: project.set_data_files([image, "d.out"]),
                   lambda root, image: literal_replace_entries(root, "datafile", [image, "d.out"])),
    "reference image": (lambda project, image: project.set_reference_image(image),
                        lambda root, image: literal_set_reference(root, image)),
    "root replaced": (lambda project, image: setattr(project, "root", copy.deepcopy(project.root)),
                      lambda root, image: None),
}
IMAGES = ["def_0007.tif", "def_0299.tif", "def_0002.tif", "def_0001.tif", "new.tif", "ref.tif"]


def outcome(lookup):
    try:
        return lookup()
    except IndexError:
        return IndexError


def edits_against_lxml(project, root, seed, rounds):
    """Makes `rounds` random edits on both trees, each followed by a lookup
    of the reference image and a guess, and returns how many of each kind of
    edit were made and after how many of each the project's answer differed
    from lxml's. After a difference, and after each edit that may go unseen,
    the project starts again from lxml's tree."""
    chosen = random.Random(seed)
    made, differed = Counter(), Counter()
    for _ in range(rounds):
        kind, pick, image = chosen.choice([*ROOT_EDITS, *API_EDITS]), chosen.randrange(1000), chosen.choice(IMAGES)
        if kind in ROOT_EDITS:
            ROOT_EDITS[kind](project.root, pick, image)
            ROOT_EDITS[kind](root, pick, image)
        else:
            API_EDITS[kind][0](project, image)
            API_EDITS[kind][1](root, image)
        made[kind] += 1
        reference = outcome(lambda: literal_reference_image(root))
        same_reference = outcome(project.get_reference_image) == reference
        names = [known for known in project.startpoint_list if known is not None]
        if isinstance(reference, str) and names and root.get("dir") is not None:
            point, image = chosen.choice(names), chosen.choice(IMAGES)
            project.set_startpoint_guess(point, image, (1.5, 2), (3, 4), (5, 6))
            literal_set_guess(root, point, image)
        differs = not same_reference or etree.tostring(project.root) != etree.tostring(root)
        differed[kind] += differs
        if differs or kind in UNSEEN_BEYOND_THE_EDGES:
            # What went unseen could show in a later lookup, after an edit
            # that is seen.
            project.root = copy.deepcopy(root)
            project.get_startpoints()
    return made, differed


@pytest.mark.parametrize("name", DOCUMENTS)
def test_guesses_and_references_between_edits_through_root(tmp_path, name):
    project, root = documents(tmp_path, name)
    project.add_startpoint()
    made, differed = edits_against_lxml(project, root, name, 600)
    assert set(made) == {*ROOT_EDITS, *API_EDITS}
    assert {kind for kind, count in differed.items() if count} <= UNSEEN_BEYOND_THE_EDGES, differed


@pytest.mark.parametrize("kind", sorted(UNSEEN_BEYOND_THE_EDGES))
def test_edits_before_the_reference_in_the_usual_layout_are_all_seen(tmp_path, kind):
    # With the reference first in the first group, as saves leave it,
    # nothing stands before it: only guesses put after the one found for
    # an image can go unseen.
    project, root = documents(tmp_path, "usual")
    for pick in range(0, 1000, 7):
        for image in IMAGES:
            ROOT_EDITS[kind](project.root, pick, image)
            ROOT_EDITS[kind](root, pick, image)
            assert outcome(project.get_reference_image) == outcome(lambda: literal_reference_image(root))


# Documents where elements stand before the reference.
EDGE_LAYOUTS = ["reference after the entries", "2d group first"]
EDGE_EDITS = {
    "its group's first child renamed": lambda root, pick, image: setattr(root.find("files_3d")[0], "tag", "reference"),
    "the child before it renamed": on(lambda root, pick: root.find("files_3d/reference").getprevious(),
                                      lambda before, pick, image: setattr(before, "tag", "reference")),
    "the first child of an earlier group made one of its group": lambda root, pick, image: setattr(root[0][0], "tag", "files_3d"),
    "a reference inserted first": lambda root, pick, image: root.find("files_3d").insert(0, element("reference", "new.tif")),
    "its group renamed": lambda root, pick, image: setattr(root.find("files_3d"), "tag", "files"),
    "it renamed": lambda root, pick, image: setattr(root.find("files_3d/reference"), "tag", "deformed"),
    "its text": lambda root, pick, image: setattr(root.find("files_3d/reference"), "text", "new.tif"),
    "a group put first": lambda root, pick, image: root.insert(0, etree.fromstring(group("files_3d", ("reference", "new.tif")))),
}


@pytest.mark.parametrize("layout", EDGE_LAYOUTS)
@pytest.mark.parametrize("edit", EDGE_EDITS)
def test_edits_at_the_edges_of_what_a_lookup_found_are_seen(tmp_path, layout, edit):
    project, root = documents(tmp_path, layout)
    project.set_startpoint_guess("t", "def_0001.tif", (1.5, 2), (3, 4), (5, 6))
    literal_set_guess(root, "t", "def_0001.tif")
    for tree in (project.root, root):
        EDGE_EDITS[edit](tree, 0, "")
    assert project.get_reference_image() == literal_reference_image(root)
    if literal_reference_image(root) is not None:
        project.set_startpoint_guess("t", "new.tif", (1.5, 2), (3, 4), (5, 6))
        literal_set_guess(root, "t", "new.tif")
    same(project, root)
