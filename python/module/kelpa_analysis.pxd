# Declarations of the library's analyses (core/analysis).

from libcpp cimport bool
from libcpp.string cimport string

cimport kelpa_data

cdef extern from "analysis/Curvature.h" namespace "kelpa" nogil:
    bool computeCurvature(kelpa_data.TeskDataSet& data_set, int windowSize, bool principal, bool reuseVars,
                          bool weighted, int* progress) except +

cdef extern from "analysis/VariableSmoothing.h" namespace "kelpa" nogil:
    bool smoothVariable(kelpa_data.TeskDataSet& data_set, const string& name, int windowSize, bool weighted,
                        int* progress) except +
