# Declarations of the library's analyses of data sets (core/analysis).

from libcpp cimport bool

cimport kelpa_data
cimport kelpa_math

cdef extern from "analysis/Transformation.h" namespace "kelpa" nogil:
    bool applyTransformation(kelpa_data.TeskDataSet& dataSet, const kelpa_math.RigidTransform& transform,
                             bool displacementOnly, kelpa_data.CsDataSystemType cs) except +

cdef extern from "analysis/RigidFit.h" namespace "kelpa" nogil:
    bool fitRigidTransform(kelpa_math.RigidTransform& result, double& rms,
                           const kelpa_data.TeskDataSet& dataSet) except +

cdef extern from "analysis/BestPlaneFit.h" namespace "kelpa" nogil:
    bool computeBestPlaneFit(kelpa_math.RigidTransform& result, const kelpa_data.TeskDataSet& dataSet,
                             bool ignoreDisplacement) except +
