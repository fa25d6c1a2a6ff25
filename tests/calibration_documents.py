"""Builds `calibration` elements of project documents as plain XML text, so the
module's reader and writer are checked from outside, and the synthetic stereo
rig that the geometry tests and the benchmark share."""
from lxml import etree

# A pinhole stereo rig looking at points around z = 1000 with radial,
# tangential and prismatic distortion, within the model that this library and
# OpenCV share (no skew, no r^2 tangential terms). Orientations map world
# points into each camera's frame: Cardan-Bryant angles in degrees, then the
# translation.
RIG = (
    dict(intrinsics=(1224.0, 1024.0, 2400.0, 2410.0, 0.0), counts=(3, 2, 4),
         distortion=(-0.12, 0.05, 0.01, 0.0005, -0.0003, 0.0, 0.0, 0.0002, -0.0001, 5e-05, 2e-05),
         orientation=(2.0, -3.0, 1.0, 10.0, -5.0, 20.0)),
    dict(intrinsics=(1230.0, 1020.0, 2405.0, 2400.0, 0.0), counts=(2, 2, 0),
         distortion=(-0.1, 0.04, 0.0, 0.0002, 0.0001, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0),
         orientation=(1.5, 24.0, -0.8, -420.0, 12.0, 160.0)),
)


def numbers(values):
    return " ".join(str(v) for v in values)


def element(tag, text=None, **attributes):
    """One element as text; attributes in the order given."""
    attributes = "".join(f' {name}="{value}"' for name, value in attributes.items())
    return f"<{tag}{attributes}/>" if text is None else f"<{tag}{attributes}>{text}</{tag}>"


def pinhole_distortion(counts=(2, 2, 0), values=(-0.12, 0.05) + (0,) * 9):
    return element("distortion", numbers(values), r=counts[0], t=counts[1], p=counts[2])


def camera(camera_id=0, camera_type="pinhole", intrinsics="1224 1024 2400 2410 0",
           distortion=None, orientation="0 0 0 0 0 0"):
    """A `camera` element. Text parts are put in their elements; None leaves
    an element out, and `distortion` is a ready element (a pinhole one by
    default)."""
    parts = [element("intrinsics", intrinsics) if intrinsics is not None else "",
             pinhole_distortion() if distortion is None else distortion,
             element("orientation", orientation) if orientation is not None else ""]
    return element("camera", "".join(parts), id=camera_id, type=camera_type)


def rig_camera(camera_id):
    """Camera 0 or 1 of RIG."""
    spec = RIG[camera_id]
    return camera(camera_id, intrinsics=numbers(spec["intrinsics"]),
                  distortion=pinhole_distortion(spec["counts"], spec["distortion"]),
                  orientation=numbers(spec["orientation"]))


def spline(direction="fwd", nx=1, ny=1, domain=(0, 0, 100, 80), u=None, v=None):
    """A `spline` element; coefficients default to the identity-like ramp
    k / 10 of the right count for degree 3."""
    count = (max(nx, 1) + 3) * (max(ny, 1) + 3)
    u = numbers(k / 10 for k in range(count)) if u is None else u
    v = numbers(-k / 10 for k in range(count)) if v is None else v
    return element("spline", element("u_coeff", u) + element("v_coeff", v), dir=direction, nx=nx, ny=ny,
                   tlx=domain[0], tly=domain[1], brx=domain[2], bry=domain[3])


def calibration(*children):
    return element("calibration", "".join(children), zor="calibration")


def project(*calibration_children, body=""):
    """The root element of a project document with one calibration (none
    when no children are given) followed by `body`."""
    inner = calibration(*calibration_children) if calibration_children else ""
    return etree.fromstring(f'<project structure_version="3">{inner}{body}</project>')


def rig_project(*more, body=""):
    """A project holding RIG's two cameras, then `more` calibration children."""
    return project(rig_camera(0), rig_camera(1), *more, body=body)


def calibration_text(root):
    """The text of the root's calibration element."""
    return etree.tostring(root.find("calibration"), encoding="unicode")
