# RigidTransformation: p -> R p + t, owning one kelpa::RigidTransform. The
# rotation follows the conventions of Rotation; the translation is never
# converted between units.

cimport kelpa_analysis


cdef class RigidTransformation:
    """Implements a three dimensional rigid transformation."""

    cdef kelpa_math.RigidTransform* thisptr

    def __cinit__(self, double alpha=0.0, double beta=0.0, double gamma=0.0,
                  double Tx=0.0, double Ty=0.0, double Tz=0.0, angle_type=AngleType.Deg):
        cdef kelpa_math.Rotation rotation = kelpa_math.Rotation(
            alpha, beta, gamma, angle_unit(angle_type))
        self.thisptr = new kelpa_math.RigidTransform(rotation, vector3(Tx, Ty, Tz))

    def __dealloc__(self):
        del self.thisptr

    cdef kelpa_math.RigidTransform* _held(self) except NULL:
        return <kelpa_math.RigidTransform*>held_pointer(self, self.thisptr)

    cdef kelpa_math.RigidTransform* _checked(self) except NULL:
        self.__check_thisptr()
        return self._held()

    def __check_thisptr(self):
        self._held()

    def rotation(self) -> Rotation:
        """Returns the rotation for this rigid transformation."""
        cdef kelpa_math.RigidTransform* transform = self._checked()
        cdef Rotation result = Rotation()
        result._held()[0] = transform.rotation()
        return result

    def translation(self) -> tuple[double, double, double]:
        """Returns a tuple of the translation for this rigid transformation."""
        return point_like(self._checked().translation(), False)

    def set_rotation(self, Rotation rotation not None) -> None:
        """Sets the rotation for this rigid transformation.

        Args:
            rotation: The rotation.
        """
        self._checked().setRotation(rotation._held()[0])

    def set_translation(self, translation) -> None:
        """Sets the translation for this rigid transformation.

        Args:
            translation: The translation as a tuple or list.
        """
        cdef kelpa_math.RigidTransform* transform = self._checked()
        cdef bint is_list
        transform.setTranslation(read_point(translation, &is_list))

    def matrix(self) -> np.ndarray:
        """Returns the 4x4 rigid transformation matrix."""
        cdef kelpa_math.Matrix4x4 m = self._checked().matrix4x4()
        return square_array(m.m, 4)

    def apply(self, point):
        """Applies the rigid transformation to the point

        Args:
            point: A tuple or list, with a size of 3.

        Returns:
            A tuple or a list of the transformed point.
        """
        cdef kelpa_math.RigidTransform* transform = self._checked()
        cdef RigidTransformation composed
        if type(point) is RigidTransformation:
            # Only this exact type composes; anything else is taken as a point.
            composed = RigidTransformation()
            composed._held()[0] = transform.mul((<RigidTransformation>point)._held()[0])
            return composed
        cdef bint as_list
        cdef kelpa_math.Vector3 p = read_point(point, &as_list)
        return point_like(transform.mul(p), as_list)

    def __mul__(self, point):
        """Applies the rigid transformation to the point

        Args:
            point: A tuple or list, with a size of 3.

        Returns:
            A tuple or a list of the transformed point.
        """
        self._checked()
        return self.apply(point)

    def invert(self):
        """Inverts this rigid transformation."""
        self._checked().invert()

    def plane_fit(self, TeskDataSet dataset, bint ignore_displacement=False) -> bool:
        """Computes the best plane fit for a dataset.

        If successful, this rigid body transformation object will be set to the computed transformation.

        Args:
            dataset: The TeskDataSet to process.
            ignore_displacement: If True, the displacement will be ignored.

        Returns:
            True if successful; False when the data set holds too few valid points, or points on one line,
            for a plane. The transformation is then left as it was: check the result before using it.
        """
        cdef kelpa_math.RigidTransform result
        cdef kelpa_math.RigidTransform* transform = self._checked()
        if not kelpa_analysis.computeBestPlaneFit(result, exact_data_set(dataset)[0], ignore_displacement):
            return False
        transform[0] = result
        return True

    def from_displacement(self, TeskDataSet dataset) -> tuple[bint, double]:
        """Computes the rigid transformation between the reference and deformed state of the dataset.

        If successful, this rigid body transformation object will be set to the computed transformation.

        Args:
            dataset: The TeskDataSet to process.

        Returns:
            A tuple with a boolean to show operation success and the residual
        """
        cdef kelpa_math.RigidTransform result
        cdef kelpa_math.RigidTransform* transform = self._checked()
        cdef double residual = -1.0
        if not kelpa_analysis.fitRigidTransform(result, residual, exact_data_set(dataset)[0]):
            return False, residual
        transform[0] = result
        return True, residual


cdef kelpa_data.TeskDataSet* exact_data_set(object dataset) except NULL:
    """The library set of a data set of exactly the type TeskDataSet."""
    if type(dataset) is not TeskDataSet:
        raise TypeError("Expected TeskDataSet argument.")
    return (<TeskDataSet>dataset)._held()
