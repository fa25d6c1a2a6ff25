"""AOIPolygon: values of a new polygon, the setters' range and type checks,
and cut-out lists that belong to one polygon each."""
import pytest

from argument_errors import check_type_error
from raruded.rorivo.rorivo import AOIPolygon


class ListSubclass(list):
    pass


def test_a_new_polygon():
    polygon = AOIPolygon()
    assert (polygon.outline, polygon.cutouts, polygon.subset_size, polygon.step_size) == (None, [], 29, 7)
    assert AOIPolygon([]).outline == []
    assert AOIPolygon.__doc__ == "Implements a polygon with cutouts used to define AOIs."
    assert AOIPolygon.__annotations__ == {"outline": "list[float] | None", "cutouts": "list[list[float]]",
                                          "subset_size": "int", "step_size": "int"}


def test_cutouts_belong_to_one_polygon():
    first, second = AOIPolygon(), AOIPolygon()
    first.add_cutout([1.0, 2.0])
    second.add_cutout([3.0, 4.0])
    assert first.cutouts == [[1.0, 2.0]] and second.cutouts == [[3.0, 4.0]]
    assert "cutouts" not in vars(AOIPolygon)


def test_lists_are_kept_as_passed():
    outline, cutout = [0.0, 0.0, 5.0, 0.0], [1.0, 1.0]
    polygon = AOIPolygon(outline)
    polygon.set_cutouts([cutout])
    outline.append(9.0)
    cutout.append(2.0)
    assert polygon.outline is outline and polygon.cutouts[0] is cutout


def test_set_cutouts_replaces_and_stops_at_an_odd_list():
    polygon = AOIPolygon()
    polygon.add_cutout([0.0, 0.0])
    polygon.set_cutouts(polygon.cutouts)  # its own list: the cut-out stays
    assert polygon.cutouts == [[0.0, 0.0]]
    with pytest.raises(ValueError, match="^The size of the list is not even$"):
        polygon.set_cutouts([[1.0, 1.0], [2.0]])
    assert polygon.cutouts == [[1.0, 1.0]]
    polygon.set_cutouts([])
    assert polygon.cutouts == []


@pytest.mark.parametrize("setter, value, message", [
    ("set_outline", [1.0], "The size of the list is not even"),
    ("add_cutout", [1.0, 2.0, 3.0], "The size of the list is not even"),
    ("set_subset_size", 8, "The subset size should be an odd number"),
    ("set_subset_size", 150, "The subset size should be an odd number"),
    ("set_subset_size", 7, "The subset size should be between 9 and 151"),
    ("set_subset_size", 153, "The subset size should be between 9 and 151"),
    ("set_subset_size", -1, "The subset size should be between 9 and 151"),
    ("set_step_size", 0, "The step size should be between 1 and 30"),
    ("set_step_size", 31, "The step size should be between 1 and 30"),
])
def test_refused_values_change_nothing(setter, value, message):
    polygon = AOIPolygon([0.0, 0.0])
    before = dict(vars(polygon))
    with pytest.raises(ValueError) as caught:
        getattr(polygon, setter)(value)
    assert str(caught.value) == message
    assert vars(polygon) == before


@pytest.mark.parametrize("setter, value, attribute", [
    ("set_subset_size", 9, "subset_size"), ("set_subset_size", 151, "subset_size"),
    ("set_step_size", 1, "step_size"), ("set_step_size", 30, "step_size"),
])
def test_range_ends_are_accepted(setter, value, attribute):
    polygon = AOIPolygon()
    getattr(polygon, setter)(value)
    assert getattr(polygon, attribute) == value


@pytest.mark.parametrize("call, name, expected, given", [
    (lambda p: AOIPolygon((1.0, 2.0)), "outline", "list", "tuple"),
    (lambda p: p.set_outline(None), "outline", "list", "NoneType"),
    (lambda p: p.set_cutouts(((1.0, 2.0),)), "cutouts", "list", "tuple"),
    (lambda p: p.set_cutouts([(1.0, 2.0)]), "cutout", "list", "tuple"),
    (lambda p: p.add_cutout(None), "cutout", "list", "NoneType"),
    (lambda p: p.set_subset_size(9.0), "subset_size", "int", "float"),
    (lambda p: p.set_subset_size(None), "subset_size", "int", "NoneType"),
    (lambda p: p.set_step_size(True), "step_size", "int", "bool"),
    (lambda p: p.set_outline(ListSubclass([1.0, 2.0])), "outline", "list", "ListSubclass"),
])
def test_argument_types(call, name, expected, given):
    polygon = AOIPolygon()
    with pytest.raises(TypeError) as caught:
        call(polygon)
    check_type_error(caught.value, name, expected, given)
    assert (polygon.outline, polygon.cutouts) == (None, [])


def test_docstrings_begin_with_the_signature():
    assert AOIPolygon.set_subset_size.__doc__.startswith(
        "AOIPolygon.set_subset_size(self, int subset_size: int) -> None\n")
    assert AOIPolygon.__init__.__doc__.startswith(
        "AOIPolygon.__init__(self, list outline: list[float] | None = None) -> None")
