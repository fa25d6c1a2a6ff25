# ProjectCalibration: the stereo calibration of a project, owning one
# kelpa::Calibration3D (or none). It reads and writes the `calibration`
# element of a project document and answers geometric queries: triangulation,
# projection, rays, camera matrices and distortion coefficients.

cimport cython
from kelpa_calibration cimport Calibration3D


cdef class ProjectCalibration:
    """Holds a Tesk-3D project's calibration data."""

    cdef Calibration3D* thisptr

    def __cinit__(self, project=None):
        if project is None:
            return
        if not os.path.exists(project):
            raise FileNotFoundError(f"Cannot find {project}.")
        if not project.endswith(".z3o"):
            raise ValueError(f"{project} is not a valid Tesk3D project file.")
        try:
            self.read_calibration(read_project_xml(project))
        except Exception:
            self._discard()
            raise ValueError(f"Could not process {project}")

    def __dealloc__(self):
        del self.thisptr

    cdef void _discard(self) noexcept:
        del self.thisptr
        self.thisptr = NULL

    cdef Calibration3D* _held(self) except NULL:
        return <Calibration3D*>held_pointer(self, self.thisptr)

    cdef Calibration3D* _checked(self) except NULL:
        self.__check_thisptr()
        return self._held()

    def __check_thisptr(self):
        self._held()

    def read_calibration(self, project_file) -> None:
        """Reads the project calibration from an xml etree object 

        Args:
            project_file: The project file as an xml.etree.Element
        """
        if not isinstance(project_file, etree._Element):
            raise TypeError("The project_file must be an xml.etree.Element")
        cdef Calibration3D* fresh = new Calibration3D()
        self._discard()
        self.thisptr = fresh
        cdef bint done = False
        try:
            read_calibration_element(fresh, project_file)
            done = True
        except Exception:
            raise ValueError("Could not process project file")
        finally:
            # No part of a calibration that failed to read survives, whatever
            # ended the reading (an interrupt included).
            if not done:
                self._discard()

    def write_calibration(self, project_file) -> None:
        """Writes the project calibration to an xml etree object.

        The new `calibration` element is built in full before the document's
        own one is replaced, so a failure leaves the document as it was.

        Args:
            project_file: The project file as an xml.etree.Element
        """
        cdef Calibration3D* calibration = self._checked()
        if not isinstance(project_file, etree._Element):
            raise TypeError("The project_file must be an xml.etree.Element")
        element = calibration_element(calibration)
        for old in project_file.findall("calibration"):
            project_file.remove(old)
        project_file.append(element)

    def triangulate(self, position_left, position_right) -> tuple[double, double, double] | list[double] | None:
        """Triangulates the world point seen at a pair of image points.

        Args:
            position_left: The image point in camera 0, a tuple or list of 2 numbers.
            position_right: The image point in camera 1, a tuple or list of 2 numbers.

        Returns:
            The world point, a list when position_left is a list and a tuple
            otherwise; None when the points cannot be triangulated.
        """
        self._checked()
        check_position_kind(position_left)
        check_position_kind(position_right)
        check_position_size(position_left, 2)
        check_position_size(position_right, 2)
        cdef kelpa_math.Vector2 left = image_point(position_left)
        cdef kelpa_math.Vector2 right = image_point(position_right)
        cdef kelpa_math.Vector3 world
        if not self._held().triangulate(world, left, right, NULL, NULL):
            return None
        return point_like(world, isinstance(position_left, list))

    def project(self, world_position) -> tuple[tuple[double, double], tuple[double, double]] | list[list[double]] | None:
        """Projects a world point into the images of both cameras.

        Args:
            world_position: The world point, a tuple or list of 3 numbers.

        Returns:
            The image point in camera 0, then in camera 1: lists when
            world_position is a list, tuples otherwise; None when the point
            cannot be projected.
        """
        self._checked()
        check_position_kind(world_position)
        check_position_size(world_position, 3)
        cdef kelpa_math.Vector3 world = vector3(world_position[0], world_position[1], world_position[2])
        cdef kelpa_math.Vector2 left, right
        if not self._held().reproject(left, right, world):
            return None
        if isinstance(world_position, list):
            return [[left.v[0], left.v[1]], [right.v[0], right.v[1]]]
        return ((left.v[0], left.v[1]), (right.v[0], right.v[1]))

    # The methods below take `camera_id` untyped, so that int_argument refuses
    # a float instead of Cython truncating it; their signatures are written out.
    @cython.embedsignature(False)
    def ray(self, camera_id, pixel_position) -> tuple[tuple[double, double, double], tuple[double, double, double]] | list[list[double]]:
        """ProjectCalibration.ray(self, int camera_id, pixel_position) -> tuple[tuple[double, double, double], tuple[double, double, double]] | list[list[double]]

The viewing ray of an image point, in the camera's frame.

Args:
    camera_id: The camera, 0 or 1.
    pixel_position: The image point, a tuple or list of 2 numbers.

Returns:
    The ray's origin, then its direction (z = 1): lists when
    pixel_position is a list, tuples otherwise."""
        cdef int camera_number = self._camera(camera_id)
        check_position_kind(pixel_position)
        check_position_size(pixel_position, 2)
        cdef kelpa_math.Vector2 pixel = image_point(pixel_position)
        cdef kelpa_calibration.Camera camera = self._held().camera(camera_number)
        cdef kelpa_math.Vector3 origin, direction
        camera.ray(pixel, origin, direction)
        as_list = isinstance(pixel_position, list)
        if as_list:
            return [point_like(origin, True), point_like(direction, True)]
        return (point_like(origin, False), point_like(direction, False))

    @cython.embedsignature(False)
    def intrinsic_matrix(self, camera_id) -> np.ndarray:
        """ProjectCalibration.intrinsic_matrix(self, int camera_id) -> np.ndarray

The 3x3 intrinsic matrix of camera 0 or 1, without its skew.

Args:
    camera_id: The camera, 0 or 1."""
        cdef int camera = self._camera(camera_id)
        cdef CameraData data = self._held().camera(camera).getRawData()
        matrix = np.identity(3)
        matrix[0, 0] = data.fx
        matrix[1, 1] = data.fy
        matrix[0, 2] = data.cx
        matrix[1, 2] = data.cy
        return matrix

    @cython.embedsignature(False)
    def extrinsic_matric(self, camera_id) -> np.ndarray:
        """ProjectCalibration.extrinsic_matric(self, int camera_id) -> np.ndarray

The 4x4 homogeneous transformation from world to camera 0 or 1.

Args:
    camera_id: The camera, 0 or 1."""
        cdef int camera = self._camera(camera_id)
        cdef kelpa_math.Matrix4x4 m = self._held().orientation(camera).matrix4x4()
        return square_array(m.m, 4)

    @cython.embedsignature(False)
    def radial_distortion(self, camera_id) -> np.ndarray:
        """ProjectCalibration.radial_distortion(self, int camera_id) -> np.ndarray

The radial distortion coefficients of pinhole camera 0 or 1.

Args:
    camera_id: The camera, 0 or 1."""
        cdef CameraData data = self._pinhole_data(camera_id)
        return coefficient_array(data.radial, data.radialN)

    @cython.embedsignature(False)
    def tangential_distortion(self, camera_id) -> np.ndarray:
        """ProjectCalibration.tangential_distortion(self, int camera_id) -> np.ndarray

The tangential distortion coefficients of pinhole camera 0 or 1.

Args:
    camera_id: The camera, 0 or 1."""
        cdef CameraData data = self._pinhole_data(camera_id)
        return coefficient_array(data.tangential, data.tangentialN)

    @cython.embedsignature(False)
    def prismatic_distortion(self, camera_id) -> np.ndarray:
        """ProjectCalibration.prismatic_distortion(self, int camera_id) -> np.ndarray

The prismatic distortion coefficients of pinhole camera 0 or 1.

Args:
    camera_id: The camera, 0 or 1."""
        cdef CameraData data = self._pinhole_data(camera_id)
        return coefficient_array(data.prismatic, data.prismaticN)

    cdef int _camera(self, object camera_id) except -1:
        """`camera_id` converted as an argument declared int (before anything
        else), then, once a calibration is known to be held, tested for 0 or 1."""
        cdef int camera = int_argument(camera_id)
        self._checked()
        check_camera_id(camera)
        return camera

    cdef CameraData _pinhole_data(self, object camera_id) except *:
        cdef int camera = self._camera(camera_id)
        cdef CameraData data = self._held().camera(camera).getRawData()
        if data.type != CameraType.Pinhole:
            raise AttributeError("This is only valid for pinhole camera models.")
        return data
