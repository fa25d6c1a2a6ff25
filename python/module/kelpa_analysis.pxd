# Declarations of the library's analyses of data sets (core/analysis) and of
# the settings records they read.

from libc.stdint cimport int32_t
from libcpp cimport bool
from libcpp.string cimport string
from libcpp.vector cimport vector

cimport kelpa_data
cimport kelpa_math

cdef extern from "data/StrainSettings.h" namespace "kelpa" nogil:
    cpdef enum class TensorType(int32_t):
        pass

    cdef cppclass StrainComputationSettings:
        int32_t windowSize
        bool computePrincipalStrain
        bool reuseVariables
        TensorType tensorType
        bool computeTresca
        bool computeVonMises
        bool outputGradient
        bool addSizeToDescription

    cdef cppclass StrainVariableIds:
        pass

cdef extern from "analysis/StrainComputation.h" namespace "kelpa" nogil:
    bool computeStrain(kelpa_data.TeskDataSet* data_set, const StrainComputationSettings& settings,
                       vector[StrainVariableIds]* ids) except +

cdef extern from "analysis/Curvature.h" namespace "kelpa" nogil:
    bool computeCurvature(kelpa_data.TeskDataSet& data_set, int windowSize, bool principal, bool reuseVars,
                          bool weighted, int* progress) except +

cdef extern from "analysis/VariableSmoothing.h" namespace "kelpa" nogil:
    bool smoothVariable(kelpa_data.TeskDataSet& data_set, const string& name, int windowSize, bool weighted,
                        int* progress) except +

cdef extern from "analysis/Transformation.h" namespace "kelpa" nogil:
    bool applyTransformation(kelpa_data.TeskDataSet& dataSet, const kelpa_math.RigidTransform& transform,
                             bool displacementOnly, kelpa_data.CsDataSystemType cs) except +

cdef extern from "analysis/RigidFit.h" namespace "kelpa" nogil:
    bool fitRigidTransform(kelpa_math.RigidTransform& result, double& rms,
                           const kelpa_data.TeskDataSet& dataSet) except +

cdef extern from "analysis/BestPlaneFit.h" namespace "kelpa" nogil:
    bool computeBestPlaneFit(kelpa_math.RigidTransform& result, const kelpa_data.TeskDataSet& dataSet,
                             bool ignoreDisplacement) except +
