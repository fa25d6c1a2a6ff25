# Declarations of the library's fixed-size algebra, rotations, rigid
# transforms and file-name utilities (core/math).

from libcpp.optional cimport optional
from libcpp.string cimport string

cdef extern from "math/FixedMatrix.h" namespace "kelpa" nogil:
    cdef cppclass Vector2:
        double v[2]

    cdef cppclass Vector3:
        double v[3]

    cdef cppclass Matrix3x3:
        double m[9]

    cdef cppclass Matrix4x4:
        double m[16]

cdef extern from "math/Rotation.h" namespace "kelpa" nogil:
    cdef cppclass Rotation:
        enum AngleType:
            Rad
            Deg

        Rotation()
        Rotation(double alpha, double beta, double gamma, AngleType angle_type) except +
        Rotation& operator=(const Rotation&)

        const Matrix3x3& matrix()
        void setMatrix(const Matrix3x3&)
        Vector3 cardanBryant(AngleType)
        void setCardanBryant(const Vector3&, AngleType)
        void loadIdentity()
        Vector3 mul(const Vector3&)

cdef extern from "math/RigidTransform.h" namespace "kelpa" nogil:
    cdef cppclass RigidTransform:
        RigidTransform()
        RigidTransform(const Rotation&, const Vector3&) except +
        RigidTransform& operator=(const RigidTransform&)

        const Rotation& rotation()
        const Vector3& translation()
        void setRotation(const Rotation&)
        void setTranslation(const Vector3&)
        Matrix4x4 matrix4x4()
        Vector3 mul(const Vector3&)
        RigidTransform mul(const RigidTransform&)
        void invert()

cdef extern from "math/TextUtils.h" namespace "kelpa" nogil:
    optional[string] changeFileExtension(const string& name, const string& extension)
