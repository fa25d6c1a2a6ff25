# TeskData: one AOI, either a view into a TeskDataSet or an owned copy.
#
# A view keeps its set alive and remembers the set's load generation when it
# was made: a load replaces (and frees) every AOI of the set, so a view from
# before the load refuses to run instead of touching freed memory.

from libcpp.pair cimport pair
from libcpp.string cimport string
from libcpp.vector cimport vector

cimport cython

cimport kelpa_data
cimport kelpa_math


cdef int variable_check(kelpa_data.TeskData* aoi, int index) except -1:
    if index < 0 or index >= aoi.numVariables():
        raise IndexError("Variable index out of range.")
    return 0


@cython.no_gc
cdef class TeskData:
    """Holds all the data for an AOI in a TeskDataSet.

    This class should be used if you want to work on a specific AOI only. In most cases, working with a
    TeskDataSet is prefered since that includes and affects the whole dataset.
    """

    cdef kelpa_data.TeskData* thisptr
    cdef bint owned
    cdef object source       # the TeskDataSet a view points into; None for a copy
    cdef size_t generation   # the source's load generation the view belongs to

    def __cinit__(self, other=None, **kwargs):
        if other and type(other) is TeskData:
            self.thisptr = new kelpa_data.TeskData((<TeskData>other)._held()[0])
            self.owned = True
        elif not ("yes_create_the_object_i_know_what_i_do" in kwargs
                  and kwargs["yes_create_the_object_i_know_what_i_do"]):
            raise TypeError(f"Instances of {type(self).__name__} must not be created directly.")

    def __dealloc__(self):
        if self.owned:
            del self.thisptr

    cdef kelpa_data.TeskData* _held(self) except NULL:
        held_pointer(self, self.thisptr)
        if self.source is not None and (<TeskDataSet>self.source).generation != self.generation:
            raise ValueError("This TeskData view is out of date: its TeskDataSet has been loaded again.")
        if self.source is not None and (<TeskDataSet>self.source).streaming:
            raise_while_streaming()
        return self.thisptr

    cdef kelpa_data.TeskData* _checked(self) except NULL:
        self.__check_thisptr()
        return self._held()

    def __check_thisptr(self):
        self._held()

    def clear(self) -> None:
        """Clears this object of all data."""
        self._checked().clear()

    def copy(self) -> TeskData:
        """Returns a copy of this."""
        self._checked()
        return TeskData(self)

    def num_rows(self) -> int:
        """Returns the number of rows in the data matrix."""
        return self._checked().numRows()

    def num_columns(self) -> int:
        """Returns the number of columns in the data matrix."""
        return self._checked().numColumns()

    def num_variables(self) -> int:
        """Returns the number of variables in the data matrix."""
        return self._checked().numVariables()

    def matrix_size(self) -> int:
        """Returns the size of the data matrix."""
        return self._checked().matrixSize()

    def variable_name(self, int n) -> str:
        """Returns the name of a variable.

        Args:
            n: The index of the variable to look up.

        Returns:
            The name of the variable.
        """
        return self._checked().varName(n).decode("utf-8")

    def variable_description(self, int n) -> str:
        """Returns the description of a variable.

        Args:
            n: The index of the variable to look up.

        Returns:
            The description of the variable.
        """
        return self._checked().varDescription(n).decode("utf-8")

    def variable_type(self, int n) -> TeskDataVariableType:
        """Returns the type of a variable.

        Args:
            n: The index of the variable to look up.

        Returns:
             The type of the variable.
        """
        return TeskDataVariableType(self._checked().varTypeInt(n))

    def variable_index(self, str variable) -> int:
        """Returns the index of a variable specified by its name.

        Args: 
            variable: The variable to search for.

        Returns:
            int : Position in the array if found, else -1.
        """
        cdef kelpa_data.TeskData* aoi = self._checked()
        return aoi.findVariable(variable.encode("utf-8"))

    cdef int _variable(self, object reference) except? -1:
        """The index of a variable given by name (any str) or by number."""
        if isinstance(reference, str):
            reference = self.variable_index(reference)
        # Converted before it is compared, so the comparison is the one the
        # index is used with.
        return reference

    # --- Values

    def value(self, int n, int variable_index) -> float:
        """Returns the value of a variable at a specific position.

        Args:
            n: The position to look up.
            variable_index: The index of the variable.

        Returns:
            The value of the variable at position n.
        """
        cdef kelpa_data.TeskData* aoi = self._checked()
        check_index(n, aoi.matrixSize())
        variable_check(aoi, variable_index)
        return aoi.data(variable_index)[n]

    def values(self, int n, vector[int] variable_ids) -> list[float]:
        """Returns the values of a set of variables at a specific position.

        Args:
            n: The position to lookup.
            variable_ids: The variables to lookup specified by index.

        Returns:
            A list of the values found.
        """
        cdef kelpa_data.TeskData* aoi = self._checked()
        check_index(n, aoi.matrixSize())
        result = []
        for index in variable_ids:
            variable_check(aoi, index)
            result.append(aoi.data(index)[n])
        return result

    def set_value(self, int n, variable_index, float value) -> None:
        """Sets the value of a variable at a specific position.

        Args:
            n: The position to set the value.
            variable_index: The variable to change. Can be the variable name or index.
            value: The value to set
        """
        self._checked()
        cdef int index = self._variable(variable_index)
        cdef kelpa_data.TeskData* aoi = self._held()  # after any Python code the index ran
        check_index(n, aoi.matrixSize())
        variable_check(aoi, index)
        aoi.data(index)[n] = value
        aoi.clearSearchTrees()  # they may hold the old coordinates or validity

    # The signature is written out: `values` is declared vector[float] for
    # callers, but taken untyped so numpy arrays are copied as a block.
    @cython.embedsignature(False)
    def set_values(self, variable_index, values) -> None:
        """TeskData.set_values(self, variable_index, vector[float] values) -> None

Sets all the values of a variable.

Args:
    variable_index: The variable to change. Can be the variable name or index.
    values: The values to set."""
        cdef numpy.ndarray column = value_column(values)
        self._checked()
        cdef int index = self._variable(variable_index)
        cdef kelpa_data.TeskData* aoi = self._held()  # after any Python code the index ran
        check_size(aoi.matrixSize(), column.shape[0])
        variable_check(aoi, index)
        cdef vector[kelpa_data.TeskData*] aois
        cdef vector[int] indexes
        cdef vector[Column] columns
        aois.push_back(aoi)
        indexes.push_back(index)
        columns.push_back(column_of(column))
        copy_from_columns(aois, indexes, columns)

    def get_values(self, variables) -> np.ndarray:
        """Returns a numpy array of a set of variables.

        Args:
            variables: List of variable names.

        Returns:
            A numpy array of the values found.
        """
        self._checked()
        fields = value_fields(variables)
        cdef vector[kelpa_data.TeskData*] aois
        aois.push_back(self._held())  # after the names' Python code
        return stacked_values(aois, fields)

    def as_array(self, variables) -> np.ndarray:
        global __warn_deprecated__
        if __warn_deprecated__:
            print("DEPRECATED. Use get_values() instead.")
            __warn_deprecated__ = False
        result = self.get_values(variables)
        if result is not None and not isinstance(result, np.ndarray):
            raise TypeError(f"Cannot convert {type(result).__name__} to numpy.ndarray")
        return result

    # --- Extremes

    def find_minimum(self, variable_index) -> tuple[float, int] | tuple[None, None]:
        """Returns the minimum value and its position for a given variable in the dataset.

        Args:
            variable_index: The variable to search over. Can be the variable name or index.

        Returns:
            A tuple with the minimum value and the position of the minimum for the variable.
        """
        return self._extreme(variable_index, False)

    def find_maximum(self, variable_index) -> tuple[float, int] | tuple[None, None]:
        """Returns the maximum value and its position for a given variable in the dataset.

        Args:
            variable_index: The variable to search over. Can be the variable name or index.

        Returns:
            A tuple with the maximum value and the position of the maximum for the variable.
        """
        return self._extreme(variable_index, True)

    cdef tuple _extreme(self, object variable_index, bint maximum):
        self._checked()
        cdef string name
        if isinstance(variable_index, str):
            name = variable_index.encode("utf-8")
            found = self._held().findVariable(name)
            if found < 0:
                raise ValueError(variable_index + " is not a valid variable")
            variable_index = found
        cdef int index = variable_index
        # Taken after the name's encoding and the index's conversion, which
        # may run Python code.
        cdef kelpa_data.TeskData* aoi = self._held()
        variable_check(aoi, index)
        cdef float value = 0
        cdef int point = aoi.findMaxIndex(index, value) if maximum else aoi.findMinIndex(index, value)
        if point < 0:
            return (None, None)
        return (value, point)

    # --- Position lookups

    def at_global_xy(self, float x, float y, variable_list, bint use_tree=False) -> list[float] | None:
        """Returns the values of a set of variables at a specific global position.

        Args:
            x: The x coordinate of the global position to lookup.
            y: The y coordinate of the global position to lookup.
            variable_list: The variables to lookup. Can be the variable name or index.
            use_tree: If true, the first call will construct a search tree to speed up future searches.

        Returns:
            A list of the values found or None if nothing is found.
        """
        cdef kelpa_data.TeskData* aoi = self._checked()
        cdef kelpa_math.Vector2 position
        position.v[0] = x
        position.v[1] = y
        cdef pair[int, vector[float]] found = aoi.extractGlobalPoint(position, False, use_tree)
        if found.first < 0:
            return None
        cdef Py_ssize_t index
        result = []
        for item in variable_list:
            if isinstance(item, str):
                item = self.variable_index(item)
            elif not isinstance(item, int):
                raise ValueError("Expected integer or string for variable")
            index = item
            if index < 0 or index >= <Py_ssize_t>found.second.size():
                raise IndexError("Variable index out of range.")
            result.append(found.second[index])
        return result

    def lookup_variables(self, float x, float y, variable_list) -> list[float] | None:
        """Returns the values of a set of variables at a specific pixel position.

        Args:
            x: The x coordinate of the image position to lookup.
            y: The y coordinate of the image position to lookup.
            variable_list: The variables to lookup specified by their name.

        Returns:
            A list of the values found or None if nothing is found.
        """
        self._checked()
        cdef vector[string] names
        for item in variable_list:
            names.push_back(item.encode("utf-8"))
        cdef vector[float] values
        # The pointer is taken after the names, whose encoding may run Python code.
        if not self._held().lookupVariables(x, y, names, values):
            return None
        return values
