# Rotation: a 3-D rotation owning one kelpa::Rotation. Angles are
# Cardan-Bryant (alpha about x, beta about y, gamma about z) with
# R = Rz(gamma)·Ry(beta)·Rx(alpha), applied to column vectors.

from libc.stdint cimport int32_t


cdef kelpa_math.Rotation.AngleType angle_unit(object angle_type) except *:
    """The library unit of an `AngleType` member (1 means degrees)."""
    return <kelpa_math.Rotation.AngleType><int32_t>enum_code(
        angle_type, "kelpa::Rotation::AngleType")


cdef class Rotation:
    """Implements a three dimensional rotation."""

    cdef kelpa_math.Rotation* thisptr

    def __cinit__(self, double alpha=0.0, double beta=0.0, double gamma=0.0,
                  angle_type=AngleType.Deg):
        self.thisptr = new kelpa_math.Rotation(alpha, beta, gamma, angle_unit(angle_type))

    def __dealloc__(self):
        del self.thisptr

    cdef kelpa_math.Rotation* _held(self) except NULL:
        return <kelpa_math.Rotation*>held_pointer(self, self.thisptr)

    cdef kelpa_math.Rotation* _checked(self) except NULL:
        self.__check_thisptr()
        return self._held()

    def __check_thisptr(self):
        self._held()

    def angles(self, angle_type=AngleType.Deg) -> tuple[double, double, double]:
        """Get the angles of the rotation object.

        Args:
            angle_type: Type of angle output

        Returns:
            A tuple of the Cardan-Bryant angles.
        """
        cdef kelpa_math.Rotation* rotation = self._checked()
        return point_like(rotation.cardanBryant(angle_unit(angle_type)), False)

    def set_angles(self, double alpha=0, double beta=0, double gamma=0,
                   angle_type=AngleType.Deg) -> None:
        """Sets the rotation angles.

        Args:
            alpha: Rotation around x
            beta: Rotation around y
            gamma: Rotation around z
            angle_type: Type of angle input
        """
        cdef kelpa_math.Rotation* rotation = self._checked()
        rotation.setCardanBryant(vector3(alpha, beta, gamma), angle_unit(angle_type))

    def matrix(self) -> np.ndarray:
        """Returns the 3x3 rotation matrix."""
        cdef kelpa_math.Matrix3x3 m = self._checked().matrix()
        return square_array(m.m, 3)

    def set_matrix(self, mat) -> None:
        """Sets the rotation using a 3x3 rotation matrix.

        Args:
              mat: The 3x3 rotation matrix
        """
        cdef kelpa_math.Rotation* rotation = self._checked()
        if not isinstance(mat, np.ndarray) or mat.shape != (3, 3):
            raise TypeError("Expected a 3x3 numpy array.")
        cdef kelpa_math.Matrix3x3 m
        cdef int i, j
        for i in range(3):
            row = mat[i]
            for j in range(3):
                m.m[3 * i + j] = row[j]
        rotation.setMatrix(m)

    def load_identity(self) -> None:
        """Sets the rotation to identity."""
        self._checked().loadIdentity()

    def apply(self, point) -> tuple[double, double, double] | list[double]:
        """Applies the rotation to the point

        Args:
            point: A tuple or list, with a size of 3.

        Returns:
            A tuple or a list of the rotated point.
        """
        cdef kelpa_math.Rotation* rotation = self._checked()
        cdef bint as_list
        cdef kelpa_math.Vector3 p = read_point(point, &as_list)
        return point_like(rotation.mul(p), as_list)

    def __mul__(self, point):
        """Applies the rotation to the point

        Args:
            point: A tuple or list, with a size of 3.

        Returns:
            A tuple or a list of the rotated point.
        """
        self._checked()
        return self.apply(point)
