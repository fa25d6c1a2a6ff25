# Declarations of the library's AOIs and data sets (core/data).

from libcpp cimport bool
from libcpp.optional cimport optional
from libcpp.pair cimport pair
from libcpp.string cimport string
from libcpp.vector cimport vector

cimport kelpa_math

cdef extern from "data/TeskDataTypes.h" namespace "kelpa" nogil:
    enum class CsDataSystemType(int):
        Image2D
        World3D

cdef extern from "data/DataFileFormat.h" namespace "kelpa" nogil:
    const size_t kMaxImageSize
    string storableText(const string& text) except +

cdef extern from "data/TeskData.h" namespace "kelpa" nogil:
    cdef cppclass TeskData:
        TeskData()
        TeskData(const TeskData& other) except +

        void clear()
        int numRows()
        int numColumns()
        int numVariables()
        int matrixSize()
        float* data(size_t n)
        void clearSearchTrees()

        string varName(int n) except +
        string varDescription(int n) except +
        int varTypeInt(int n)
        int findVariable(const string& name)
        int addVariable(int type, const string& name, const string& description) except +
        int addVariableUnfilled(int type, const string& name, const string& description) except +
        void deleteVariable(int n)

        int findMaxIndex(int n, float& value)
        int findMinIndex(int n, float& value)

        bool lookupVariables(float x, float y, const vector[string]& names, vector[float]& values) except +
        pair[int, vector[float]] extractGlobalPoint(const kelpa_math.Vector2& position, bool deformed,
                                                    bool useTree) except +

cdef extern from "data/PieceStreams.h" namespace "kelpa" nogil:
    cdef cppclass ByteSource:
        pass

    cdef cppclass ByteSink:
        pass

    cdef cppclass PieceSource(ByteSource):
        PieceSource(size_t size, bool (*readPiece)(void*, char*, size_t, size_t) noexcept,
                    void* context) except +

    cdef cppclass PieceSink(ByteSink):
        PieceSink(size_t size, bool (*writePiece)(void*, const char*, size_t, size_t) noexcept,
                  void* context) except +
        bool finish()

cdef extern from "data/TeskDataSet.h" namespace "kelpa" nogil:
    cdef cppclass TeskDataSet:
        TeskDataSet() except +
        TeskDataSet(const TeskDataSet& other) except +

        size_t numData()
        TeskData* data(int n)

        void setReference(const string& name) except +
        const string& referenceImage()
        void setDeformed(const string& name) except +
        const string& deformedImage()

        bool decode(const char* data, size_t size, bool secondMagic)
        size_t encodedSize()
        string storageProblem()
        bool encode(char* buffer, size_t size, bool secondMagic)
        bool decode(ByteSource& source, bool secondMagic)
        bool encode(ByteSink& sink, bool secondMagic)
        bool load(const string& fileName) except +
        bool save(const string& fileName) except +

        optional[pair[double, double]] range(const string& name) except +
        optional[pair[double, double]] sum_range(const string& name1, const string& name2) except +
        vector[int] triangulation(int step) except +

cdef extern from "data/FileReplacement.h" namespace "kelpa" nogil:
    cdef cppclass FileReplacement:
        FileReplacement()
        bool open(const string& path) except +
        int fd()
        bool commit() except +
        int error()
        const string& reason()
        const string& target()
