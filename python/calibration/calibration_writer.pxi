# The `calibration` element of a project document, built from a library
# calibration: the cameras with their intrinsics, distortion and orientation,
# then the magnifications, the residual errors and the inverse mappings.
# Whatever is written reads back: a camera without a transformation, and a
# mapping whose coefficients take more text than a project document holds in
# one element, are refused instead. Mappings are of degree 3, the only one the
# reader builds.

from libcpp.vector cimport vector

cimport kelpa_calibration
from kelpa_calibration cimport CameraData, CameraType


cdef object calibration_element(kelpa_calibration.Calibration3D* calibration):
    """A new `calibration` element, not yet attached to any document."""
    element = etree.Element("calibration")
    element.set("zor", "calibration")
    cdef vector[int] further = calibration.externalCameraIds()
    for camera_id in [0, 1] + list(further):
        add_camera(element, calibration, camera_id)
    cdef kelpa_math.Vector3 magnification
    for camera_id in calibration.magnificationKeys():
        magnification = calibration.magnification(camera_id)
        child = etree.SubElement(element, "magnification")
        child.set("id", str(camera_id))
        child.text = number_text(magnification.v)
    for camera_id in calibration.residualKeys():
        child = etree.SubElement(element, "residualerror")
        child.set("id", str(camera_id))
        child.set("value", repr(<double>calibration.residualError(camera_id)))
    add_inverse_mappings(element, calibration)
    return element


cdef int add_camera(object parent, kelpa_calibration.Calibration3D* calibration,
                    int camera_id) except -1:
    """The `camera` element of one camera; nothing for an id without one."""
    cdef kelpa_calibration.Camera camera = calibration.camera(camera_id)
    if camera.isNull():
        return 0
    cdef kelpa_math.RigidTransform orientation = calibration.orientation(camera_id)
    if orientation.isNull():
        raise ValueError(f"Camera {camera_id} has no orientation, so the calibration cannot be written.")
    cdef CameraData data = camera.getRawData()
    element = etree.SubElement(parent, "camera")
    element.set("id", str(camera_id))
    element.set("type", "pinhole" if data.type == CameraType.Pinhole else "ZOV")
    etree.SubElement(element, "intrinsics").text = number_text(
        (data.cx, data.cy, data.fx, data.fy, data.skew))
    distortion = etree.SubElement(element, "distortion")
    if data.type == CameraType.Pinhole:
        distortion.set("r", str(data.radialN))
        distortion.set("t", str(data.tangentialN))
        distortion.set("p", str(data.prismaticN))
        distortion.text = number_text(list(data.radial) + list(data.tangential) + list(data.prismatic))
    else:
        # Both blocks in full, fixed or not: the fixed flags are not stored,
        # and the reader expects the counts of the system type.
        distortion.set("cs_type", str(<unsigned int>data.zovSystemType))
        first = kelpa_calibration.zovBlock1Count(data.zovSystemType)
        second = kelpa_calibration.zovBlock2Count(data.zovSystemType)
        distortion.text = number_text([data.zovBlock1[k] for k in range(first)] +
                                      [data.zovBlock2[k] for k in range(second)])
    etree.SubElement(element, "orientation").text = orientation_text(orientation)
    return 0


cdef str orientation_text(kelpa_math.RigidTransform& transformation):
    """Cardan-Bryant angles in degrees about x, y and z, then the translation."""
    cdef kelpa_math.Vector3 radians = transformation.rotation().cardanBryant(kelpa_math.Rotation.AngleType.Rad)
    cdef kelpa_math.Vector3 degrees = transformation.rotation().cardanBryant(kelpa_math.Rotation.AngleType.Deg)
    cdef kelpa_math.Vector3 translation = transformation.translation()
    return number_text([exact_degrees(degrees.v[k], radians.v[k]) for k in range(3)] +
                       list(translation.v))


cdef int add_inverse_mappings(object parent, kelpa_calibration.Calibration3D* calibration) except -1:
    """One `imap` per principal camera with a mapping: its forward `spline`
    (real to virtual image coordinates), then its reverse one."""
    cdef kelpa_math.SplineTransform slots[4]
    calibration.getInverseMapping0(slots[0], slots[1])
    calibration.getInverseMapping1(slots[2], slots[3])
    cdef int k
    imap = None
    for k in range(4):
        if slots[k].isNull():
            continue
        if imap is None or imap.get("id") != str(k // 2):
            imap = etree.SubElement(parent, "imap")
            imap.set("id", str(k // 2))
        add_spline(imap, slots[k], "rev" if k % 2 else "fwd")
    return 0


cdef int add_spline(object imap, kelpa_math.SplineTransform& mapping, str direction) except -1:
    cdef kelpa_math.Spline2* u = &mapping.splineX()
    cdef kelpa_math.Spline2* v = &mapping.splineY()
    cdef kelpa_math.Rect domain = u.definitionDomain()
    spline = etree.SubElement(imap, "spline")
    spline.set("dir", direction)
    spline.set("nx", str(u.nx()))
    spline.set("ny", str(u.ny()))
    spline.set("tlx", repr(domain.tlx))
    spline.set("tly", repr(domain.tly))
    spline.set("brx", repr(domain.brx))
    spline.set("bry", repr(domain.bry))
    etree.SubElement(spline, "u_coeff").text = coefficients_of(u[0], imap, direction)
    etree.SubElement(spline, "v_coeff").text = coefficients_of(v[0], imap, direction)
    return 0


cdef str coefficients_of(kelpa_math.Spline2& spline, object imap, str direction):
    cdef kelpa_math.Array2[double]* array = &spline.coefficients()
    text = coefficient_text(array.data(), <Py_ssize_t>array.rows() * array.columns())
    if len(text) > PROJECT_TEXT_LIMIT:
        raise ValueError(f"The {'reverse' if direction == 'rev' else 'forward'} inverse mapping of camera "
                         f"{imap.get('id')} ({spline.nx()} x {spline.ny()} patches) takes {len(text)} characters "
                         f"of coefficients, more than the {PROJECT_TEXT_LIMIT} a project document holds in one "
                         "element, so the calibration cannot be written.")
    return text
