"""ProjectCalibration as an object: construction from a project archive, the
held-calibration check, replacement by read_calibration, the rules every
extension type shares, and the calibration pair of ProjectFile."""
import gc
import math
import os
import pickle
import re
import weakref
import zipfile

import numpy as np
import pytest
from lxml import etree

from calibration_documents import (calibration, calibration_text, camera, element, numbers, rig_camera,
                                   rig_project, spline)
from child import run_to_the_end
from project_archives import write_archive, write_project, zip_bomb
from raruded.rorivo.rorivo import ProjectCalibration, ProjectFile

MODULE = "raruded.rorivo.rorivo"


def not_initialised(cls):
    return "^" + re.escape(f"C++ object pointer for {cls.__name__} has not been initialized properly.") + "$"


def rig_body():
    return calibration_text(rig_project())


def test_construction_from_a_project_archive(tmp_path):
    path = write_project(tmp_path / "p.z3o", rig_body())
    from_file = ProjectCalibration(path)
    from_root = ProjectCalibration()
    from_root.read_calibration(rig_project())
    assert from_file.project([5.0, 6.0, 1000.0]) == from_root.project([5.0, 6.0, 1000.0])
    assert ProjectCalibration(project=path).project((0, 0, 900)) is not None


def test_construction_without_a_project_holds_nothing():
    for empty in (ProjectCalibration(), ProjectCalibration(None), ProjectCalibration(project=None)):
        with pytest.raises(ValueError, match=not_initialised(ProjectCalibration)):
            empty.triangulate((0, 0), (0, 0))


def test_refused_paths(tmp_path):
    missing = str(tmp_path / "missing.z3o")
    with pytest.raises(FileNotFoundError, match="^" + re.escape(f"Cannot find {missing}.") + "$"):
        ProjectCalibration(missing)
    # Existence is tested first, so a missing file of another name is not found either.
    with pytest.raises(FileNotFoundError):
        ProjectCalibration(str(tmp_path / "missing.zip"))
    for name in ("p.zip", "p.Z3O"):
        path = write_project(tmp_path / name, rig_body())
        with pytest.raises(ValueError, match="^" + re.escape(path + " is not a valid Tesk3D project file.") + "$"):
            ProjectCalibration(path)


def broken_archives(tmp_path):
    """(case, path, type of the error that made the construction fail)"""
    not_a_zip = tmp_path / "text.z3o"
    not_a_zip.write_text("plain text")
    entities = ('<!DOCTYPE project [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">]>'
                f"<project>&b;{rig_body()}</project>")
    return [
        ("no project.xml", write_archive(tmp_path / "empty.z3o", {"other.xml": "<project/>"}), KeyError),
        ("not a zip archive", str(not_a_zip), zipfile.BadZipFile),
        ("malformed XML", write_archive(tmp_path / "bad.z3o", {"project.xml": "<project>"}), etree.XMLSyntaxError),
        ("entities declared", write_archive(tmp_path / "entities.z3o", {"project.xml": entities}), ValueError),
        ("no calibration", write_project(tmp_path / "bare.z3o", "<files/>"), ValueError),
        ("bad calibration", write_project(tmp_path / "odd.z3o", f"<calibration>{camera(orientation='')}"
                                                                "</calibration>"), ValueError),
    ]


def test_broken_archives_are_not_processed(tmp_path):
    for case, path, cause in broken_archives(tmp_path):
        with pytest.raises(ValueError) as caught:
            ProjectCalibration(path)
        assert str(caught.value) == "Could not process " + path, case
        assert type(caught.value.__context__) is cause, case


def test_an_oversized_project_document_is_not_inflated(tmp_path):
    path = zip_bomb(tmp_path / "bomb.z3o", "project.xml", (256 << 20) + (1 << 20), head=b"<project>",
                    tail=b"</project>")
    with pytest.raises(ValueError) as caught:
        ProjectCalibration(path)
    assert str(caught.value) == "Could not process " + path
    assert "inflates more than 100 times" in str(caught.value.__context__)


@pytest.mark.parametrize("interrupt", [KeyboardInterrupt, SystemExit])
def test_interrupts_leave_construction_unchanged(tmp_path, interrupt):
    class Interrupted(ProjectCalibration):
        def read_calibration(self, project_file):
            raise interrupt

    with pytest.raises(interrupt):
        Interrupted(write_project(tmp_path / "p.z3o", rig_body()))


def test_read_calibration_replaces_the_held_calibration():
    calibration = ProjectCalibration()
    calibration.read_calibration(rig_project())
    before = calibration.intrinsic_matrix(0)
    # A refused argument changes nothing.
    for argument in ("<project/>", etree.ElementTree(rig_project()), None, 1):
        with pytest.raises(TypeError, match="^The project_file must be an xml.etree.Element$"):
            calibration.read_calibration(argument)
    np.testing.assert_array_equal(calibration.intrinsic_matrix(0), before)
    # A new reading is not merged with the old one: camera 1 is gone.
    calibration.read_calibration(etree.fromstring(f"<project><calibration>{camera(0)}</calibration></project>"))
    assert np.isnan(calibration.intrinsic_matrix(1)[0, 0])
    with pytest.raises(ValueError, match="^Could not process project file$"):
        calibration.read_calibration(etree.Element("project"))
    with pytest.raises(ValueError, match=not_initialised(ProjectCalibration)):
        calibration.write_calibration(etree.Element("project"))
    calibration.read_calibration(project_file=rig_project())
    np.testing.assert_array_equal(calibration.intrinsic_matrix(0), before)


class Derived(ProjectCalibration):
    pass


def failing_check(self):
    raise RuntimeError("check of " + type(self).__name__)


class Checked(ProjectCalibration):
    _ProjectCalibration__check_thisptr = failing_check


CHECKED_CALLS = [
    lambda c: c.write_calibration(None), lambda c: c.triangulate(None, None), lambda c: c.project(None),
    lambda c: c.ray(5, None), lambda c: c.intrinsic_matrix(5), lambda c: c.extrinsic_matric(5),
    lambda c: c.radial_distortion(5), lambda c: c.tangential_distortion(5), lambda c: c.prismatic_distortion(5),
]


@pytest.mark.parametrize("call", CHECKED_CALLS)
def test_every_query_and_the_writer_check_the_held_calibration_first(call):
    with pytest.raises(ValueError, match=not_initialised(Derived)):
        call(Derived())
    held = Checked()
    held.read_calibration(rig_project())
    with pytest.raises(RuntimeError, match="^check of Checked$"):
        call(held)


def test_the_check_passes_once_a_calibration_is_held():
    calibration = Derived()
    calibration.read_calibration(rig_project())
    assert calibration._ProjectCalibration__check_thisptr() is None
    with pytest.raises(ValueError, match=not_initialised(Derived)):
        Derived()._ProjectCalibration__check_thisptr()


@pytest.mark.parametrize("refuse", [pickle.dumps, lambda obj: obj.__reduce__(), lambda obj: obj.__setstate__({})])
def test_instances_cannot_be_pickled(refuse):
    with pytest.raises(TypeError, match=r"^no default __reduce__ due to non-trivial __cinit__$"):
        refuse(ProjectCalibration())


def test_type_properties():
    calibration = ProjectCalibration()
    assert ProjectCalibration.__doc__ == "Holds a Tesk-3D project's calibration data."
    assert ProjectCalibration.__module__ == MODULE and ProjectCalibration.__name__ == "ProjectCalibration"
    with pytest.raises(AttributeError):
        calibration.anything = 1
    with pytest.raises(TypeError):
        weakref.ref(calibration)
    assert not gc.is_tracked(calibration)


# Every method that takes a camera id, called with one.
CAMERA_ID_CALLS = {
    "ray": lambda calibration, camera_id: calibration.ray(camera_id, (10.0, 20.0)),
    "intrinsic_matrix": lambda calibration, camera_id: calibration.intrinsic_matrix(camera_id),
    "extrinsic_matric": lambda calibration, camera_id: calibration.extrinsic_matric(camera_id),
    "radial_distortion": lambda calibration, camera_id: calibration.radial_distortion(camera_id),
    "tangential_distortion": lambda calibration, camera_id: calibration.tangential_distortion(camera_id),
    "prismatic_distortion": lambda calibration, camera_id: calibration.prismatic_distortion(camera_id),
}


@pytest.mark.parametrize("call", CAMERA_ID_CALLS.values(), ids=CAMERA_ID_CALLS.keys())
def test_camera_ids_are_integers_only(call):
    held = ProjectCalibration()
    held.read_calibration(rig_project())
    # Refused before anything else, so also without a calibration; a float is
    # never truncated to a camera.
    for calibration in (held, ProjectCalibration()):
        for camera_id in (1.5, 1.0, np.float64(1.0), np.float32(0.0), 1 + 0j, "1", None, np.bool_(True)):
            with pytest.raises(TypeError, match="cannot be interpreted as an integer"):
                call(calibration, camera_id)
        for camera_id in (2**31, -2**31 - 1, np.int64(2**40)):
            with pytest.raises(OverflowError):
                call(calibration, camera_id)
    # numpy's integers are integers, and a bool is the int it is in Python.
    for camera_id, same in ((np.int64(1), 1), (np.uint8(1), 1), (np.int32(0), 0), (True, 1), (False, 0)):
        np.testing.assert_array_equal(call(held, camera_id), call(held, same))


SIGNATURES = [
    (ProjectCalibration.read_calibration, "ProjectCalibration.read_calibration(self, project_file) -> None",
     "Reads the project calibration from an xml etree object "),
    (ProjectCalibration.write_calibration, "ProjectCalibration.write_calibration(self, project_file) -> None",
     "Writes the project calibration to an xml etree object."),
    (ProjectCalibration.triangulate, "ProjectCalibration.triangulate(self, position_left, position_right)"
     " -> tuple[double, double, double] | list[double] | None", None),
    (ProjectCalibration.project, "ProjectCalibration.project(self, world_position) -> tuple[tuple[double, double],"
     " tuple[double, double]] | list[list[double]] | None", None),
    (ProjectCalibration.ray, "ProjectCalibration.ray(self, int camera_id, pixel_position) -> tuple[tuple[double, "
     "double, double], tuple[double, double, double]] | list[list[double]]", None),
    (ProjectCalibration.intrinsic_matrix, "ProjectCalibration.intrinsic_matrix(self, int camera_id) -> np.ndarray",
     None),
    (ProjectCalibration.extrinsic_matric, "ProjectCalibration.extrinsic_matric(self, int camera_id) -> np.ndarray",
     None),
    (ProjectCalibration.radial_distortion, "ProjectCalibration.radial_distortion(self, int camera_id) -> np.ndarray",
     None),
    (ProjectCalibration.tangential_distortion,
     "ProjectCalibration.tangential_distortion(self, int camera_id) -> np.ndarray", None),
    (ProjectCalibration.prismatic_distortion,
     "ProjectCalibration.prismatic_distortion(self, int camera_id) -> np.ndarray", None),
    (ProjectCalibration._ProjectCalibration__check_thisptr, "ProjectCalibration.__check_thisptr(self)", None),
]


@pytest.mark.parametrize("method, signature, summary", SIGNATURES, ids=[row[1].split("(")[0] for row in SIGNATURES])
def test_docstrings_begin_with_the_signature(method, signature, summary):
    lines = method.__doc__.split("\n")
    assert lines[0] == signature
    if summary is not None:
        assert lines[2] == summary
    assert method.__module__ == MODULE


def test_read_calibration_docstring_describes_its_argument():
    assert ProjectCalibration.read_calibration.__doc__.split("\n")[3:] == [
        "", "Args:", "    project_file: The project file as an xml.etree.Element"]


def test_project_file_gets_and_sets_the_calibration(tmp_path):
    path = str(tmp_path / "new.z3o")
    project = ProjectFile(path)
    with pytest.raises(ValueError, match="^Could not process project file$"):
        project.get_project_calibration()
    source = ProjectCalibration()
    source.read_calibration(rig_project())
    project.set_project_calibration(source)
    project.set_project_calibration(source)
    assert [child.tag for child in project.root] == ["calibration"]
    project.save_project()
    reopened = ProjectFile(path)
    calibration = reopened.get_project_calibration()
    assert type(calibration) is ProjectCalibration
    np.testing.assert_array_equal(calibration.extrinsic_matric(1), source.extrinsic_matric(1))
    assert ProjectCalibration(path).project([1.0, 2.0, 1000.0]) == source.project([1.0, 2.0, 1000.0])
    assert os.path.exists(path)


def test_project_file_calibration_arguments():
    empty = ProjectFile()
    for argument in (None, "calibration", etree.Element("project")):
        with pytest.raises(TypeError, match="^Argument 'project_calibration' has incorrect type"):
            empty.set_project_calibration(argument)
    derived = Derived()
    derived.read_calibration(rig_project())
    for call in (lambda: empty.set_project_calibration(derived), empty.get_project_calibration):
        with pytest.raises(AttributeError, match="^ProjectFile is not initialized$"):
            call()
    project = ProjectFile()
    project.create_project_file("in_memory")
    project.set_project_calibration(derived)
    with pytest.raises(ValueError, match=not_initialised(Derived)):
        project.set_project_calibration(Derived())
    assert project.root.find("calibration/camera") is not None


def test_tracebacks_name_the_raising_function_whatever_raised_before():
    # Tracebacks are cached per source line; functions of different included
    # files that raise on the same line once shared one cached name.
    run_to_the_end("""
        import traceback
        from calibration_documents import camera, element, pinhole_distortion, project, spline
        from raruded.rorivo.rorivo import AngleType, ProjectCalibration, RigidTransformation, Rotation

        def names(call):
            try:
                call()
            except Exception as error:
                return [frame.name.rsplit(".", 1)[-1] for frame in traceback.extract_tb(error.__traceback__)]
            raise AssertionError("no error")

        for root in (project(camera(distortion=pinhole_distortion((9, 0, 0)))),
                     project(camera(), element("imap", spline(u="1"), id=0)), project()):
            assert "read_calibration" in names(lambda: ProjectCalibration().read_calibration(root))
        assert "__cinit__" in names(lambda: Rotation(angle_type=1))
        assert "apply" in names(lambda: RigidTransformation().apply(5))
    """)


# The longest text of one element that libxml2 reads without its huge_tree
# option; project documents are opened with it, and what is written beyond
# this opens again.
TEXT_LIMIT = 10_000_000


def coefficients(count, text_length, seed):
    """`count` random numbers whose coefficient text, laid out as the writer
    lays it out (a line break and four blanks before every eight numbers, a
    blank before each, each as short as it reads back), is `text_length`
    characters: "0." and 15 digits, "0." and 14 for as many as it takes."""
    longest = 5 * math.ceil(count / 8) + 18 * count
    shorter = longest - text_length
    assert 0 <= shorter <= count
    generator = np.random.default_rng(seed)
    digits = np.where(np.arange(count) < shorter, 14, 15)
    # Neither the first digit zero (an exponent would be shorter) nor the last.
    inner = generator.integers(10 ** (digits - 2), 10 ** (digits - 1)) * 10 + generator.integers(1, 10, count)
    return [float(f"0.{k}") for k in inner.tolist()]


@pytest.mark.parametrize("u_text", [TEXT_LIMIT, TEXT_LIMIT + 1])
def test_inverse_mappings_beyond_libxml2s_plain_text_bound_are_written_and_open_again(tmp_path, u_text):
    # 732 x 732 patches of random coefficients, which deflate as real ones do.
    count = 735 * 735
    u, v = coefficients(count, u_text, seed=1), coefficients(count, TEXT_LIMIT, seed=2)
    document = calibration(rig_camera(0), rig_camera(1),
                           element("imap", spline("rev", nx=732, ny=732, u=numbers(u), v=numbers(v)), id=1))
    held = ProjectCalibration()
    held.read_calibration(etree.fromstring(f"<project>{document}</project>", etree.XMLParser(huge_tree=True)))
    path = str(tmp_path / "mapped.z3o")
    project = ProjectFile(path)
    project.set_project_calibration(held)
    project.save_project()
    written = ProjectFile(path).root.find("calibration/imap/spline")
    assert [len(written.find(tag).text) for tag in ("u_coeff", "v_coeff")] == [u_text, TEXT_LIMIT]
    again = etree.Element("project")
    ProjectCalibration(path).write_calibration(again)
    assert [float(x) for x in again.find("calibration/imap/spline/u_coeff").text.split()] == u
    assert [float(x) for x in again.find("calibration/imap/spline/v_coeff").text.split()] == v
