"""The `calibration` element of a project document: what the reader refuses
(with the error that caused it attached), what it accepts, the exact layout
the writer makes, and that a written calibration reads back to the same
numbers."""
import math
import random
import re

import numpy as np
import pytest
from lxml import etree

from calibration_documents import (calibration, calibration_text, camera, element, numbers, pinhole_distortion,
                                   project, rig_camera, rig_project, spline)
from child import run_to_the_end
from raruded.rorivo.rorivo import ProjectCalibration

NOT_INITIALISED = "^" + re.escape("C++ object pointer for ProjectCalibration has not been initialized properly.") + "$"
ZOV_18 = element("distortion", numbers(range(18)), cs_type=4)

# (case, root, type and text of the error that made the read fail)
READ_ERRORS = [
    ("calibration not a child of the root", project(body=element("sub", calibration(camera()))),
     ValueError, "The project does not contain a calibration"),
    ("no camera", project(element("magnification", "1 1 1", id=0)),
     ValueError, "The project does not contain a valid calibration"),
    ("camera without id", project(camera().replace(' id="0"', "")),
     ValueError, "The project contains an invalid camera type"),
    ("camera without type", project(camera().replace(' type="pinhole"', "")),
     ValueError, "The project contains an invalid camera type"),
    ("id not an integer", project(camera("1.5")), ValueError, "invalid literal for int() with base 10: '1.5'"),
    ("id beyond 32 bits", project(camera(2**31)), OverflowError, "value too large to convert to int"),
    ("no intrinsics", project(camera(intrinsics=None)), ValueError, "Missing required intrinsics element."),
    ("four intrinsics", project(camera(intrinsics="1 2 3 4")), IndexError, "list index out of range"),
    ("no distortion", project(camera(distortion="")), ValueError, "Missing required distortion element."),
    ("no r", project(camera(distortion='<distortion t="0" p="0">' + numbers([0] * 11) + "</distortion>")),
     ValueError, "Missing radial distortion parameters number."),
    ("r of 4", project(camera(distortion=pinhole_distortion((4, 0, 0)))),
     ValueError, "Radial distortion parameters number is wrong."),
    ("no t", project(camera(distortion='<distortion r="0" p="0">' + numbers([0] * 11) + "</distortion>")),
     ValueError, "Missing tangential distortion parameters number"),
    ("t of 1", project(camera(distortion=pinhole_distortion((0, 1, 0)))),
     ValueError, "Tangential distortion parameters number is wrong."),
    ("no p", project(camera(distortion='<distortion r="0" t="0">' + numbers([0] * 11) + "</distortion>")),
     ValueError, "Missing prismatic distortion parameters number"),
    ("p of 3", project(camera(distortion=pinhole_distortion((0, 0, 3)))),
     ValueError, "Prismatic distortion parameters number is wrong."),
    ("10 pinhole coefficients", project(camera(distortion=pinhole_distortion((0, 0, 0), [0] * 10))),
     ValueError, "Could not read distortion parameters."),
    ("12 pinhole coefficients", project(camera(distortion=pinhole_distortion((0, 0, 0), [0] * 12))),
     ValueError, "Could not read distortion parameters."),
    ("a coefficient that is no number", project(camera(distortion=pinhole_distortion((0, 0, 0), ["x"] * 11))),
     ValueError, "could not convert string to float: 'x'"),
    ("ZOV without cs_type needs 47", project(camera(camera_type="ZOV", distortion=element(
        "distortion", numbers(range(18))))), ValueError, "Could not read distortion parameters."),
    ("negative cs_type", project(camera(camera_type="ZOV", distortion=element(
        "distortion", numbers(range(18)), cs_type=-1))), OverflowError, "can't convert negative value to uint32_t"),
    ("no orientation", project(camera(orientation=None)), ValueError, "Could not read transformation parameters."),
    ("empty orientation", project(camera(orientation="")), ValueError, "Could not read transformation parameters."),
    ("five orientation numbers", project(camera(orientation="1 2 3 4 5")),
     ValueError, "Could not read transformation parameters."),
    ("seven orientation numbers", project(camera(orientation="1 2 3 4 5 6 7")),
     ValueError, "Could not read transformation parameters."),
    ("failure at the third camera", project(camera(0), camera(1), camera(2, orientation="")),
     ValueError, "Could not read transformation parameters."),
    ("magnification without id", project(camera(), element("magnification", "1 2 3")),
     ValueError, "Missing camera id from magnification parameters."),
    ("magnification of four", project(camera(), element("magnification", "1 2 3 4", id=0)),
     ValueError, "Could not read magnification parameters."),
    ("magnification without numbers", project(camera(), element("magnification", id=0)),
     ValueError, "Could not read magnification parameters."),
    ("residual error without value", project(camera(), element("residualerror", id=0)),
     ValueError, "Missing attribute in residual error."),
    ("imap without id", project(camera(), element("imap", spline())),
     ValueError, "Missing camera id from inverse mapping."),
    ("imap without spline", project(camera(), element("imap", "", id=0)),
     ValueError, "Missing required spline element."),
    ("spline without dir", project(camera(), element("imap", spline().replace(' dir="fwd"', ""), id=0)),
     ValueError, "Missing direction attribute."),
    ("spline without ny", project(camera(), element("imap", spline().replace(' ny="1"', ""), id=0)),
     ValueError, "Missing number of coefficients for spline."),
    ("spline without tly", project(camera(), element("imap", spline().replace(' tly="0"', ""), id=0)),
     ValueError, "Missing definition domain for spline."),
    ("spline without brx", project(camera(), element("imap", spline().replace(' brx="100"', ""), id=0)),
     ValueError, "Missing definition domain for spline."),
    ("spline without u", project(camera(), element("imap", spline().replace("u_coeff", "w"), id=0)),
     ValueError, "Missing spline u coefficients."),
    ("spline without v", project(camera(), element("imap", spline().replace("v_coeff", "w"), id=0)),
     ValueError, "Missing spline v coefficients."),
    ("15 u coefficients", project(camera(), element("imap", spline(u=numbers(range(15))), id=0)),
     ValueError, "Could not read horizontal spline coefficients."),
    ("17 v coefficients", project(camera(), element("imap", spline(v=numbers(range(17))), id=0)),
     ValueError, "Could not read vertical spline coefficients."),
    ("both patch counts 0", project(camera(), element("imap", spline(nx=0, ny=0, u="0", v="0"), id=0)),
     ValueError, "Spline patch counts should lie between 1 and 4096."),
    ("patch count beyond the library's", project(camera(), element("imap", spline(nx=4097, u="0", v="0"), id=1)),
     ValueError, "Spline patch counts should lie between 1 and 4096."),
    ("patch count beyond 64 bits", project(camera(), element("imap", spline(ny=2**70, u="0", v="0"), id=1)),
     ValueError, "Spline patch counts should lie between 1 and 4096."),
]


@pytest.mark.parametrize("root, error, message", [case[1:] for case in READ_ERRORS],
                         ids=[case[0] for case in READ_ERRORS])
def test_a_refused_document_leaves_no_calibration(root, error, message):
    held = ProjectCalibration()
    held.read_calibration(rig_project())
    with pytest.raises(ValueError) as caught:
        held.read_calibration(root)
    assert str(caught.value) == "Could not process project file"
    cause = caught.value.__context__
    assert (type(cause), str(cause)) == (error, message)
    # Neither the calibration held before nor the part read survives.
    with pytest.raises(ValueError, match=NOT_INITIALISED):
        held.write_calibration(project())


def read(root):
    calibration = ProjectCalibration()
    calibration.read_calibration(root)
    return calibration


def children(element):
    return [etree.tostring(child, encoding="unicode") for child in element]


def same_text(a, b):
    return etree.tostring(a, encoding="unicode") == etree.tostring(b, encoding="unicode")


def rewritten(root):
    """The calibration element that reading `root` and writing it gives."""
    written = project()
    read(root).write_calibration(written)
    return written.find("calibration")


def test_camera_types_and_ignored_attributes():
    zov = camera(1, "zov", distortion=element("distortion", numbers(range(18)), cs_type=4, r=9))
    air = camera(2, "air", distortion=pinhole_distortion().replace("<distortion", '<distortion cs_type="9"'))
    written = rewritten(project(camera(0, "", distortion=element("distortion", numbers(range(47)))), zov, air))
    # Anything but "air" and "pinhole" is a ZOV camera; an empty cs_type means 0 (47 numbers).
    assert [(c.get("id"), c.get("type")) for c in written.findall("camera")] == [
        ("0", "ZOV"), ("1", "ZOV"), ("2", "pinhole")]
    assert [dict(c.find("distortion").attrib) for c in written.findall("camera")] == [
        {"cs_type": "0"}, {"cs_type": "4"}, {"r": "2", "t": "2", "p": "0"}]
    assert len(written.find("camera/distortion").text.split()) == 47


def test_zov_cameras_of_every_system_type_read_back():
    counts = {0: 47, 1: 22, 2: 33, 3: 45, 4: 18, 5: 31, 6: 0, 4000000000: 0}
    cameras = [camera(k + 2, "ZOV", distortion=element("distortion", numbers(range(1, n + 1)), cs_type=system))
               for k, (system, n) in enumerate(counts.items())]
    written = rewritten(project(camera(0), *cameras))
    for (system, n), zov in zip(counts.items(), written.findall("camera")[1:]):
        assert zov.find("distortion").get("cs_type") == str(system)
        assert (zov.find("distortion").text or "") == numbers(float(k) for k in range(1, n + 1))
    # An unknown system type keeps no coefficients and is written without
    # text, which reads back all the same.
    assert same_text(rewritten(project(*children(written))), written)


def test_ids_repeats_and_spacing():
    root = project(camera(" 7 ", intrinsics="\t1 2\n 3 4 0.5 99"), camera(-1), camera(0),
                   camera(0, intrinsics="5 6 7 8 0"), element("residualerror", value="0.1", id="-7"),
                   element("residualerror", value="2", id="-1"), element("magnification", "1 0.5 2", id=3))
    written = rewritten(root)
    assert [(c.get("id"), c.find("intrinsics").text) for c in written.findall("camera")] == [
        ("0", "5.0 6.0 7.0 8.0 0.0"), ("-1", "1224.0 1024.0 2400.0 2410.0 0.0"), ("7", "1.0 2.0 3.0 4.0 0.5")]
    # Every negative residual id is -1, the last one wins, and the value is
    # held in single precision.
    assert [dict(r.attrib) for r in written.findall("residualerror")] == [{"id": "-1", "value": "2.0"}]
    assert dict(rewritten(project(camera(), element("residualerror", id="-7", value="0.1"))).find(
        "residualerror").attrib) == {"id": "-1", "value": "0.10000000149011612"}
    assert written.find("magnification").text == "1.0 0.5 2.0"


def test_inverse_mapping_slots():
    imap0 = element("imap", spline("rev", u=numbers([1] * 16)) + spline("rev", u=numbers([2] * 16)), id=0)
    imap_other = element("imap", spline("REV", nx=0, ny=4, u=numbers([3] * 49), v=numbers([4] * 49)), id=2)
    written = rewritten(project(camera(), imap0, imap_other))
    imaps = written.findall("imap")
    assert [(i.get("id"), [(s.get("dir"), s.get("nx"), s.get("ny")) for s in i]) for i in imaps] == [
        ("0", [("rev", "1", "1")]), ("1", [("fwd", "4", "4")])]
    # The second reverse spline of imap 0 is the one kept; only the reverse
    # mapping of camera 0 exists, so no forward spline is written for it.
    assert set(imaps[0].find("spline/u_coeff").text.split()) == {"2.0"}
    assert set(imaps[1].find("spline/v_coeff").text.split()) == {"4.0"}


def test_only_the_roots_own_calibration_is_read():
    nested = element("elsewhere", calibration(camera(5), element("magnification", "9 9 9", id=5),
                                              element("imap", spline(), id=0)))
    written = rewritten(project(camera(0), body=nested))
    assert [c.get("id") for c in written.findall("camera")] == ["0"]
    assert written.find("magnification") is None and written.find("imap") is None


EXPECTED_LAYOUT = """<calibration zor="calibration">\
<camera id="0" type="pinhole"><intrinsics>1224.0 1024.0 2400.0 2410.0 0.5</intrinsics>\
<distortion r="1" t="0" p="0">-0.12 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0</distortion>\
<orientation>90.0 0.0 0.0 1.0 2.0 3.0</orientation></camera>\
<camera id="1" type="ZOV"><intrinsics>1230.0 1020.0 2405.0 2400.0 0.0</intrinsics>\
<distortion cs_type="4">0.0 1.0 2.0 3.0 4.0 5.0 6.0 7.0 8.0 9.0 10.0 11.0 12.0 13.0 14.0 15.0 16.0 17.0</distortion>\
<orientation>1.5 24.0 -0.8 -420.0 12.0 160.0</orientation></camera>\
<camera id="-3" type="pinhole"><intrinsics>1.0 2.0 3.0 4.0 0.0</intrinsics>\
<distortion r="2" t="2" p="0">-0.12 0.05 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0</distortion>\
<orientation>0.0 0.0 0.0 0.0 0.0 0.0</orientation></camera>\
<camera id="7" type="pinhole"><intrinsics>5.0 6.0 7.0 8.0 0.0</intrinsics>\
<distortion r="2" t="2" p="0">-0.12 0.05 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0</distortion>\
<orientation>0.0 0.0 0.0 0.0 0.0 1e-05</orientation></camera>\
<magnification id="0">1.0 0.5 2.0</magnification><magnification id="7">1e-05 -3.0 0.1</magnification>\
<residualerror id="-1" value="0.25"/><residualerror id="1" value="1.5"/>\
<imap id="1"><spline dir="rev" nx="1" ny="1" tlx="-0.5" tly="0.0" brx="100.0" bry="80.25">\
<u_coeff>
     0.0 0.1 0.2 0.3 0.4 0.5 0.6 0.7
     0.8 0.9 1.0 1.1 1.2 1.3 1.4 1.5</u_coeff>\
<v_coeff>
     0.0 -0.1 -0.2 -0.3 -0.4 -0.5 -0.6 -0.7
     -0.8 -0.9 -1.0 -1.1 -1.2 -1.3 -1.4 -1.5</v_coeff></spline></imap>\
</calibration>"""


def test_written_layout():
    root = project(
        camera(7, intrinsics="5 6 7 8 0", orientation="0 0 0 0 0 1e-5"), element("residualerror", id=1, value=1.5),
        camera(0, intrinsics="1224 1024 2400 2410 0.5", orientation="90 0 0 1 2 3",
               distortion=pinhole_distortion((1, 0, 0), [-0.12] + [0] * 10)),
        camera(-3, intrinsics="1 2 3 4 0"), element("magnification", "1e-5 -3 0.1", id=7),
        element("imap", spline("rev", domain=(-0.5, 0, 100, 80.25)), id=1),
        element("magnification", "1 0.5 2", id=0), element("residualerror", id=-2, value=0.25),
        camera(1, "ZOV", intrinsics="1230 1020 2405 2400 0", distortion=ZOV_18,
               orientation="1.5 24 -0.8 -420 12 160"))
    assert etree.tostring(rewritten(root), encoding="unicode") == EXPECTED_LAYOUT


def test_writing_replaces_the_roots_calibration_only():
    nested = element("elsewhere", calibration(camera(5)))
    root = project(camera(3), body=element("other") + nested + calibration(camera(4)))
    read(rig_project()).write_calibration(root)
    read(rig_project()).write_calibration(root)
    assert [child.tag for child in root] == ["other", "elsewhere", "calibration"]
    assert root.find("elsewhere/calibration/camera").get("id") == "5"
    assert [c.get("id") for c in root.findall("calibration/camera")] == ["0", "1"]


def test_writer_checks_the_calibration_then_the_argument():
    root = rig_project()
    before = etree.tostring(root)
    with pytest.raises(ValueError, match=NOT_INITIALISED):
        ProjectCalibration().write_calibration("not an element")
    for argument in ("<project/>", etree.ElementTree(root), None):
        with pytest.raises(TypeError, match="^The project_file must be an xml.etree.Element$"):
            read(rig_project()).write_calibration(argument)
    assert etree.tostring(root) == before


def awkward_degrees(count, seed):
    """Angles in degrees whose plain conversion to radians and back (x * pi /
    180, then * 180 / pi) does not give back the same radians: a writer that
    prints the plain conversion changes the rotation on every save."""
    found, generator = [], random.Random(seed)
    while len(found) < count:
        degrees = generator.uniform(-180, 180)
        radians = degrees * math.pi / 180
        back = radians * 180 / math.pi
        if back * math.pi / 180 != radians:
            found.append(degrees)
    return found


def test_write_read_write_is_a_fixpoint_with_exact_values():
    generator = random.Random(5)

    def awkward(n):
        return [generator.uniform(-1, 1) * 10 ** generator.randint(-300, 300) for _ in range(n)]

    angles = awkward_degrees(6, seed=1)
    root = project(
        camera(0, intrinsics=numbers([0.1 + 0.2, 1 / 3, 2400.000000000001, 5e-324, 0.7]),
               distortion=pinhole_distortion((3, 4, 4), awkward(11)),
               orientation=numbers(angles[:3] + [1 / 7, -2 / 3, 1e308])),
        camera(1, "ZOV", intrinsics=numbers(awkward(5)), distortion=element("distortion", numbers(awkward(22)),
                                                                              cs_type=1),
               orientation=numbers(angles[3:] + awkward(3))),
        element("magnification", numbers(awkward(3)), id=0),
        element("imap", spline(u=numbers(awkward(16)), v=numbers(awkward(16)),
                               domain=(0.1, 1 / 3, 1e3 + 0.1, 2 / 3 * 1e3)), id=1))
    first = ProjectCalibration()
    first.read_calibration(root)
    once = project()
    first.write_calibration(once)
    second = ProjectCalibration()
    second.read_calibration(once)
    twice = project()
    second.write_calibration(twice)
    assert calibration_text(twice) == calibration_text(once)
    # The numbers written are the numbers read, to the last bit.
    original, written = root.find("calibration"), once.find("calibration")
    for path in ("camera/intrinsics", "camera/distortion", "magnification", "imap/spline/u_coeff"):
        assert [float(x) for x in written.find(path).text.split()] == \
               [float(x) for x in original.find(path).text.split()], path
    for camera_id in (0, 1):
        np.testing.assert_array_equal(second.extrinsic_matric(camera_id), first.extrinsic_matric(camera_id))
        np.testing.assert_array_equal(second.intrinsic_matrix(camera_id), first.intrinsic_matrix(camera_id))
    np.testing.assert_array_equal(second.radial_distortion(0), first.radial_distortion(0))


def test_interrupts_are_not_turned_into_read_errors():
    class Interrupting(etree.ElementBase):
        def findall(self, path, namespaces=None):
            if path == "magnification":
                raise KeyboardInterrupt
            return super().findall(path, namespaces)

    parser = etree.XMLParser()
    parser.set_element_class_lookup(etree.ElementDefaultClassLookup(element=Interrupting))
    root = etree.fromstring(etree.tostring(rig_project()), parser)
    held = read(rig_project())
    with pytest.raises(KeyboardInterrupt):
        held.read_calibration(root)
    # The interrupted reading left nothing behind.
    with pytest.raises(ValueError, match=NOT_INITIALISED):
        held.project([0, 0, 1000])


def test_huge_patch_counts_are_refused_before_anything_is_allocated():
    # Before the counts were checked against the text, 4096 x 4096 patches
    # made two arrays of 134 MB each, whatever the document held.
    run_to_the_end("""
        import resource
        from calibration_documents import camera, element, project, spline
        from raruded.rorivo.rorivo import ProjectCalibration
        size = int(open("/proc/self/statm").read().split()[0]) * resource.getpagesize()
        resource.setrlimit(resource.RLIMIT_AS, (size + (96 << 20),) * 2)
        root = project(camera(), element("imap", spline(nx=4096, ny=4096, u="1 2", v="3"), id=0))
        try:
            ProjectCalibration().read_calibration(root)
        except ValueError as error:
            cause = error.__context__
        assert str(cause) == "Could not read horizontal spline coefficients.", repr(cause)
    """)
