# Declarations of the library's cameras and stereo calibrations
# (core/calibration).

from libc.stdint cimport int32_t, uint32_t
from libcpp cimport bool
from libcpp.vector cimport vector

from kelpa_math cimport RigidTransform, SplineTransform, Vector2, Vector3

cdef extern from "calibration/CameraData.h" namespace "kelpa" nogil:
    cdef enum class CameraType(int32_t):
        Pinhole
        ZOV

    cdef enum class ZOVSystemType(uint32_t):
        pass

    const int kRadialCoefficients
    const int kTangentialCoefficients
    const int kPrismaticCoefficients

    int zovBlock1Count(ZOVSystemType type)
    int zovBlock2Count(ZOVSystemType type)

    cdef cppclass CameraData:
        CameraType type
        double cx, cy, fx, fy, skew
        int32_t radialN, tangentialN, prismaticN
        double radial[3]
        double tangential[4]
        double prismatic[4]
        ZOVSystemType zovSystemType
        double zovBlock1[11]
        double zovBlock2[36]

        void init()

cdef extern from "calibration/Camera.h" namespace "kelpa" nogil:
    cdef cppclass Camera:
        Camera()
        Camera(const CameraData& data)

        bool isNull()
        const CameraData& getRawData()
        void ray(const Vector2& pixel, Vector3& origin, Vector3& direction) except +

cdef extern from "calibration/Calibration3D.h" namespace "kelpa" nogil:
    cdef cppclass Calibration3D:
        Calibration3D() except +

        void setCamera(int id, const Camera& camera, const RigidTransform& transformation) except +
        void setMagnification(int id, const Vector3& magnification) except +
        void setResidualError(int id, float error) except +
        void setInverseMapping0(const SplineTransform& fwd, const SplineTransform& rev) except +
        void setInverseMapping1(const SplineTransform& fwd, const SplineTransform& rev) except +

        Camera camera(int id)
        RigidTransform orientation(int id)
        vector[int] externalCameraIds() except +
        Vector3 magnification(int id)
        vector[int] magnificationKeys() except +
        float residualError(int id)
        vector[int] residualKeys() except +
        void getInverseMapping0(SplineTransform& fwd, SplineTransform& rev) except +
        void getInverseMapping1(SplineTransform& fwd, SplineTransform& rev) except +

        bool triangulate(Vector3& point, const Vector2& p0, const Vector2& p1, double* error0,
                         double* error1) except +
        bool reproject(Vector2& p0, Vector2& p1, const Vector3& point) except +
