# Reading the `calibration` element of a project document into a library
# calibration: the cameras, then the magnifications, the residual errors and
# the inverse mappings. Only the root's own `calibration` child is read, never
# one nested elsewhere in the document. Every failure raises; the caller
# discards the partly filled calibration.

from libc.stdint cimport uint32_t

from kelpa_calibration cimport ZOVSystemType


cdef int read_calibration_element(kelpa_calibration.Calibration3D* calibration,
                                  object project_file) except -1:
    element = project_file.find("calibration")
    if element is None:
        raise ValueError("The project does not contain a calibration")
    cameras = element.findall("camera")
    if not cameras:
        raise ValueError("The project does not contain a valid calibration")
    for camera in cameras:
        read_camera(calibration, camera)
    read_magnifications(calibration, element)
    read_residual_errors(calibration, element)
    read_inverse_mappings(calibration, element)
    return 0


cdef int read_camera(kelpa_calibration.Calibration3D* calibration, object element) except -1:
    """One `camera` element; a later camera of the same id replaces this one."""
    keys = element.keys()
    if "id" not in keys or "type" not in keys:
        raise ValueError("The project contains an invalid camera type")
    camera_id = int(element.get("id"))
    cdef CameraData record
    record.init()
    record.type = CameraType.Pinhole if element.get("type") in ("air", "pinhole") else CameraType.ZOV

    intrinsics = element.find("intrinsics")
    if intrinsics is None:
        raise ValueError("Missing required intrinsics element.")
    values = number_list(intrinsics)
    # Too few numbers fail on the index; more than five are ignored.
    record.cx, record.cy, record.fx, record.fy, record.skew = values[0], values[1], values[2], values[3], values[4]

    distortion = element.find("distortion")
    if distortion is None:
        raise ValueError("Missing required distortion element.")
    if record.type == CameraType.Pinhole:
        read_pinhole_distortion(record, distortion)
    else:
        read_zov_distortion(record, distortion)

    orientation = element.find("orientation")
    values = number_list(orientation) if orientation is not None else []
    if len(values) != 6:
        raise ValueError("Could not read transformation parameters.")
    cdef kelpa_math.Rotation rotation = kelpa_math.Rotation(
        values[0], values[1], values[2], kelpa_math.Rotation.AngleType.Deg)
    cdef kelpa_math.RigidTransform transformation = kelpa_math.RigidTransform(
        rotation, vector3(values[3], values[4], values[5]))
    calibration.setCamera(camera_id, kelpa_calibration.Camera(record), transformation)
    return 0


cdef int read_pinhole_distortion(CameraData& record, object distortion) except -1:
    """The three counts, then always all 3 + 4 + 4 coefficients."""
    keys = distortion.keys()
    if "r" not in keys:
        raise ValueError("Missing radial distortion parameters number.")
    radial = int(distortion.get("r"))
    if radial < 0 or radial > 3:
        raise ValueError("Radial distortion parameters number is wrong.")
    record.radialN = radial
    if "t" not in keys:
        raise ValueError("Missing tangential distortion parameters number")
    tangential = int(distortion.get("t"))
    if tangential not in (0, 2, 4):
        raise ValueError("Tangential distortion parameters number is wrong.")
    record.tangentialN = tangential
    if "p" not in keys:
        raise ValueError("Missing prismatic distortion parameters number")
    prismatic = int(distortion.get("p"))
    if prismatic not in (0, 2, 4):
        raise ValueError("Prismatic distortion parameters number is wrong.")
    record.prismaticN = prismatic
    values = number_list(distortion)
    if len(values) != 11:
        raise ValueError("Could not read distortion parameters.")
    cdef int k
    for k in range(3):
        record.radial[k] = values[k]
    for k in range(4):
        record.tangential[k] = values[3 + k]
        record.prismatic[k] = values[7 + k]
    return 0


cdef int read_zov_distortion(CameraData& record, object distortion) except -1:
    """The system type (0 when absent), then both blocks in full: no
    parameter of a camera read from a document is fixed."""
    cdef uint32_t system_type = int(distortion.get("cs_type")) if "cs_type" in distortion.keys() else 0
    record.zovSystemType = <ZOVSystemType>system_type
    cdef int first = kelpa_calibration.zovBlock1Count(record.zovSystemType)
    cdef int second = kelpa_calibration.zovBlock2Count(record.zovSystemType)
    values = number_list(distortion)
    if len(values) != first + second:
        raise ValueError("Could not read distortion parameters.")
    cdef int k
    for k in range(first):
        record.zovBlock1[k] = values[k]
    for k in range(second):
        record.zovBlock2[k] = values[first + k]
    return 0


cdef int read_magnifications(kelpa_calibration.Calibration3D* calibration, object element) except -1:
    for magnification in element.findall("magnification"):
        if "id" not in magnification.keys():
            raise ValueError("Missing camera id from magnification parameters.")
        camera_id = int(magnification.get("id"))
        values = number_list(magnification)
        if len(values) != 3:
            raise ValueError("Could not read magnification parameters.")
        calibration.setMagnification(camera_id, vector3(values[0], values[1], values[2]))
    return 0


cdef int read_residual_errors(kelpa_calibration.Calibration3D* calibration, object element) except -1:
    for residual in element.findall("residualerror"):
        keys = residual.keys()
        if "id" not in keys or "value" not in keys:
            raise ValueError("Missing attribute in residual error.")
        # Every negative id stands for the calibration as a whole.
        camera_id = max(int(residual.get("id")), -1)
        value = float(residual.get("value"))
        calibration.setResidualError(camera_id, <float>value)
    return 0
