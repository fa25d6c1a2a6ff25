# TeskDataSet: owns one kelpa::TeskDataSet and remembers the file name it was
# loaded from or is to be saved to. Every load that replaces the AOIs moves
# `generation` on, which retires the views handed out before; while an HDF5
# load or save lets other threads run, the set and its views refuse them.

from cython.operator cimport dereference as deref
from libc.stdint cimport int32_t
from libcpp cimport bool
from libc.string cimport memcpy
from libcpp.optional cimport optional
from libcpp.pair cimport pair
from libcpp.string cimport string
from libcpp.vector cimport vector

cimport cython

cimport kelpa_analysis
cimport kelpa_data


cdef int raise_while_streaming() except -1:
    raise RuntimeError("This TeskDataSet is being loaded from or saved to an HDF5 file; it can be used again "
                       "once that has returned.")


@cython.no_gc
cdef class TeskDataSet:
    """Holds all the Tesk data in a data file.

    This is the main data class. It has access and can modify all the different AOIs in a dataset. It is
    an iterable class that returns all TeskData for each AOI in the dataset.
    """

    cdef kelpa_data.TeskDataSet* thisptr
    cdef object stored_file_name
    cdef size_t generation
    # While an HDF5 load or save moves the set in pieces. The entry's reads and
    # writes let other threads run meanwhile: none of them may use the set,
    # least of all free the AOIs being written out, until that call returns.
    cdef bint streaming

    def __cinit__(self, other=None):
        if not other:
            self.thisptr = new kelpa_data.TeskDataSet()
            return
        if type(other) is not TeskDataSet:
            raise TypeError("other is not a TeskDataSet")
        self.thisptr = new kelpa_data.TeskDataSet(deref((<TeskDataSet>other).thisptr))
        self.stored_file_name = (<TeskDataSet>other).stored_file_name

    def __dealloc__(self):
        del self.thisptr

    cdef kelpa_data.TeskDataSet* _held(self) except NULL:
        if self.streaming:
            raise_while_streaming()
        return <kelpa_data.TeskDataSet*>held_pointer(self, self.thisptr)

    cdef int _start_streaming(self) except -1:
        # Checked again: Python code since _checked() may have let another
        # thread start a load or save.
        if self.streaming:
            raise_while_streaming()
        self.streaming = True
        return 0

    cdef kelpa_data.TeskDataSet* _checked(self) except NULL:
        self.__check_thisptr()
        return self._held()

    def __check_thisptr(self):
        self._held()

    cdef vector[kelpa_data.TeskData*] _aois(self):
        cdef vector[kelpa_data.TeskData*] aois
        cdef size_t i
        for i in range(self.thisptr.numData()):
            aois.push_back(self.thisptr.data(i))
        return aois

    cdef void _replaced(self, object file_name) noexcept:
        """After a successful load: the old AOIs are gone."""
        self.generation += 1
        self.stored_file_name = file_name

    # --- The set and its AOIs

    def copy(self) -> TeskDataSet:
        """Returns a copy of this."""
        self._checked()
        return TeskDataSet(self)

    cdef list _variable_columns(self, int column):
        """Per distinct variable name, in first-seen order: its name (0),
        description (1) or type code (2), as the first AOI holding it has it."""
        self._checked()
        seen = set()
        result = []
        cdef int v
        cdef kelpa_data.TeskData* aoi
        for aoi in self._aois():
            for v in range(aoi.numVariables()):
                name = aoi.varName(v).decode("utf-8")
                if name in seen:
                    continue
                seen.add(name)
                if column == 0:
                    result.append(name)
                elif column == 1:
                    result.append(aoi.varDescription(v).decode("utf-8"))
                else:
                    result.append(aoi.varTypeInt(v))
        if column == 2:
            # After the walk: the enum is a module global a script may replace.
            result = [TeskDataVariableType(code) for code in result]
        return result

    def variables(self) -> list[str]:
        """Returns a list of variables."""
        return self._variable_columns(0)

    def variable_descriptions(self) -> list[str]:
        """Returns a list of variables descriptions."""
        return self._variable_columns(1)

    def variables_types(self) -> list[TeskDataVariableType]:
        """Returns a list of the variables types."""
        return self._variable_columns(2)

    def file_name(self) -> str | None:
        """Returns TeskDataSet file name or None if empty."""
        self._checked()
        return self.stored_file_name

    def set_file_name(self, str file_name) -> None:
        """Sets the file name of this TeskDataSet."""
        self._checked()
        self.stored_file_name = file_name

    def reference_image(self) -> str:
        """Returns the reference image file name."""
        return self._checked().referenceImage().decode("utf-8")

    def set_reference_image(self, str file_name) -> None:
        """Sets the reference image file name."""
        cdef kelpa_data.TeskDataSet* data_set = self._checked()
        data_set.setReference(file_name.encode("utf-8"))

    def deformed_image(self) -> str:
        """Returns the deformed image file name."""
        return self._checked().deformedImage().decode("utf-8")

    def set_deformed_image(self, str file_name) -> None:
        """Sets the deformed image file name."""
        cdef kelpa_data.TeskDataSet* data_set = self._checked()
        data_set.setDeformed(file_name.encode("utf-8"))

    def num_data(self) -> int:
        """Returns the number of AOI in the dataset."""
        return self._checked().numData()

    def data(self, int n) -> TeskData:
        """Returns the data for the requested AOI.

        Args:
            n: The index of the AOI to access.

        Returns:
            A TeskData object for the selected AOI in the dataset.
        """
        cdef kelpa_data.TeskDataSet* data_set = self._checked()
        check_index(n, data_set.numData())
        cdef TeskData view = TeskData(None, yes_create_the_object_i_know_what_i_do=True)
        view.thisptr = data_set.data(n)
        view.source = self
        view.generation = self.generation
        return view

    def matrix_size(self) -> int:
        """Returns the combined size of all AOIs."""
        self._checked()
        return stacked_size(self._aois())

    def __getitem__(self, int key):
        return self.data(key)

    # --- Files, bytes and HDF5

    def load_from_data(self, bytes buffer, str file_name) -> None:
        """Loads data from a byte array into this object.

        Args:
            buffer: The memory buffer data to load from.
            file_name: Dataset file name.
        """
        cdef kelpa_data.TeskDataSet* data_set = self._checked()
        if buffer is None:
            raise TypeError("expected bytes, NoneType found")
        # decode leaves the set as it was when it fails.
        if not data_set.decode(buffer, len(buffer), False):
            raise ValueError("Unable to decode memory buffer")
        self._replaced(file_name)

    def load(self, str file_name) -> None:
        """Loads a Tesk-3D data file into this object.

        Args:
            file_name: The file to load. Can be the path to an out file or a dataset in an HDF5 file
                named 'path/to/file.h5:out:index'; a path ending ".h5" without ':out:index' is read as an
                out file, and fails as one.

        Raises:
            NameError: "Unable to find file: ... or file is corrupted": an out file that is missing,
                unreadable or no valid data file.
            OSError: The HDF5 file cannot be opened or an entry of it cannot be read.
            ValueError: The HDF5 file has no such entry in group 'out', or an entry that cannot be decoded
                or costs more to read than its size warrants.
            RuntimeError: Another thread is loading or saving this data set through HDF5.

        A failed load leaves the data set, its AOIs and their views as they were.
        """
        cdef kelpa_data.TeskDataSet* data_set = self._checked()
        hdf5_name = self.__is_hdf5(file_name)
        if hdf5_name is None:
            load_out_file(data_set, file_name)
        elif type(self).load_from_data is not TeskDataSet.load_from_data:
            # A subclass that says what loading an image means is given the image.
            self.load_from_data(read_hdf5(hdf5_name[0], hdf5_name[1]), file_name)
        else:
            self._load_hdf5(data_set, hdf5_name[0], hdf5_name[1], file_name)
            return
        self._replaced(file_name)

    cdef int _load_hdf5(self, kelpa_data.TeskDataSet* data_set, str path, str index, str file_name) except -1:
        hdf5 = open_hdf5(path, "r")
        try:
            self._load_entry(data_set, out_entry(hdf5, path, index), file_name)
        finally:
            hdf5.close()
        return 0

    cdef int _load_entry(self, kelpa_data.TeskDataSet* data_set, object entry, str file_name) except -1:
        """Replaces the content with the image of `entry`, which image_entry accepted."""
        self._start_streaming()
        try:
            decode_entry(data_set, entry, file_name)
            # At once: closing the file lets other threads run, and their
            # views of the replaced AOIs must see that they are out of date.
            self._replaced(file_name)
        finally:
            self.streaming = False
        return 0

    def save(self, str file_name=None) -> None:
        """Saves the TeskDataSet to an out file or HDF5 dataset.

        Args:
            file_name: The name of the file to save this TeskDataSet. To save in an hdf5 file, the file name
                should follow the format 'path/to/file.h5:out:index', where index is the dataset index.
                Without ':out:index', even a name ending ".h5" is written as an out file (an existing HDF5
                file there is refused rather than replaced). None saves under the name the set was loaded
                from or last saved to.

        Raises:
            NameError: No file name is given and the set has none.
            ValueError: The HDF5 index is empty or holds '/', or the set cannot be encoded.
            OSError: The file cannot be written; the file that was there is left whole.
            RuntimeError: Another thread is loading or saving this data set through HDF5.
        """
        cdef kelpa_data.TeskDataSet* data_set = self._checked()
        if file_name is None:
            file_name = self.stored_file_name
            if file_name is None:
                raise NameError("A file name is required")
        hdf5_name = self.__is_hdf5(file_name)
        if hdf5_name is not None:
            check_hdf5_index(file_name, hdf5_name[1])
            self._start_streaming()
            try:
                write_hdf5(data_set, hdf5_name[0], hdf5_name[1])
            finally:
                self.streaming = False
        else:
            save_out_file(data_set, file_name)

    def export_raw(self) -> bytes:
        """Returns the raw data of the TeskDataSet in the Tesk-3D format."""
        return encoded_bytes(self._checked())

    def __is_hdf5(self, file_name):
        return split_hdf5_name(file_name)

    # --- Values across all AOIs

    def get_values(self, variables) -> np.ndarray:
        """Returns a numpy array for the variables for all AOIs.

        The triangulation() function returns indices into this array.

        Args:
            variables: List of variable names.

        Returns:
            A numpy structured array with one record per point of all AOIs, in AOI order.
        """
        self._checked()
        fields = value_fields(variables)
        return stacked_values(self._aois(), fields)  # AOIs taken after the names' Python code

    def set_values(self, variables) -> None:
        """Sets the values for an existing variable in the dataset.

        Args:
            variables: Dictionary or numpy structured array of variables with the values to set
        """
        self._checked()
        if isinstance(variables, np.ndarray):
            names = variables.dtype.names
        elif isinstance(variables, dict):
            names = variables.keys()
        else:
            raise ValueError("Expected dict or numpy structured array.")
        # Everything is converted, looked up and checked before the first
        # write. The columns and names run Python code, which may load the set
        # anew, so the AOI pointers are taken after them.
        cdef numpy.ndarray column
        held = []
        encoded = []
        for name in names:
            held.append(value_column(variables[name]))
            encoded.append(utf8_name(name))
        cdef vector[kelpa_data.TeskData*] aois = self._aois()
        cdef vector[int] indexes = variable_indexes(aois, encoded)
        cdef Py_ssize_t total = stacked_size(aois)
        cdef vector[Column] columns
        for column in held:
            check_size(total, column.shape[0])
            columns.push_back(column_of(column))
        copy_from_columns(aois, indexes, columns)

    def triangulation(self, int sub_sample=1) -> np.ndarray | None:
        """Returns a triangulation for the dataset.

        Args:
            sub_sample: The grid step, 1 to 4: only every sub_sample-th row and column of each AOI is used.

        Returns:
            An int32 array with one row of three indexes into the get_values() records per triangle, or None
            when there is no triangle.
        """
        cdef kelpa_data.TeskDataSet* data_set = self._checked()
        if sub_sample < 1 or sub_sample > 4:
            raise ValueError(f"sub_sample must be in range [1,4], got {sub_sample}")
        cdef vector[int] corners = data_set.triangulation(sub_sample)
        cdef Py_ssize_t count = corners.size() // 3
        if count == 0:
            return None
        result = np.zeros((count, 3), dtype=np.int32)
        cdef int[:, ::1] rows = result
        memcpy(&rows[0, 0], corners.data(), 3 * count * sizeof(int))
        return result

    def range(self, str variable) -> tuple[double, double]:
        """Returns the range of values for a variable.

        Args:
            variable: The name or description of the variable.

        Returns:
            The minimum and maximum of the variable over the valid points of all AOIs.

        Raises:
            ValueError: "Error in calculating range for '...'.": no AOI holds the variable, or no valid point
                of it holds a number.
        """
        cdef kelpa_data.TeskDataSet* data_set = self._checked()
        cdef optional[pair[double, double]] found = data_set.range(variable.encode("utf-8"))
        if not found.has_value():
            raise ValueError("Error in calculating range for '" + variable + "'.")
        return found.value().first, found.value().second

    def sum_range(self, str variable_0, str variable_1) -> tuple[double, double]:
        """Returns the range of the sum of two variables.

        Args:
            variable_0: The name or description of the first variable.
            variable_1: The name or description of the second variable.

        Returns:
            The minimum and maximum of the point-wise sum over the valid points of all AOIs.
        """
        cdef kelpa_data.TeskDataSet* data_set = self._checked()
        cdef string name_0 = variable_0.encode("utf-8")
        cdef string name_1 = variable_1.encode("utf-8")
        cdef optional[pair[double, double]] found = data_set.sum_range(name_0, name_1)
        if not found.has_value():
            raise ValueError("Error in calculating range for the sum of variables '" + variable_0 + "' and '"
                             + variable_1 + "'.")
        return found.value().first, found.value().second

    def add_variables(self, variables) -> list[str]:
        """Adds new variables to every AOI contained in the dataset.

        Args:
            variables: Name to description dictionary of the variables to add.

        Returns:
            The names given to the new variables, in the order of the dictionary.
        """
        self._checked()
        return [self.add_variable(name, variables[name]) for name in variables]

    # The signature is written out: `values` is declared vector[float] for
    # callers, but taken untyped so numpy arrays are copied as a block.
    @cython.embedsignature(False)
    def add_variable(self, str variable_name, str variable_description,
                     variable_type=TeskDataVariableType.Unknown, values=[]) -> str:
        """TeskDataSet.add_variable(self, str variable_name, str variable_description, variable_type=TeskDataVariableType.Unknown, vector[float] values=[]) -> str

Adds a variable to all AOIs in the dataset.

Args:
    variable_name: The name of the new variable; a suffix makes it unique in every AOI.
    variable_description: The description of the new variable.
    variable_type: The type of the new variable.
    values: Empty (all values 0), or the values of all AOIs stacked as get_values() stacks them.

Returns:
    The name the variable was given, the same in every AOI."""
        cdef numpy.ndarray column = value_column(values)
        cdef kelpa_data.TeskDataSet* data_set = self._checked()
        cdef int type_code = 0
        cdef string name, description
        if data_set.numData():
            # Before the AOIs are taken: reading the type runs Python code.
            type_code = variable_type.value
            name = kelpa_data.storableText(variable_name.encode("utf-8"))
            description = variable_description.encode("utf-8")
        cdef vector[kelpa_data.TeskData*] aois = self._aois()
        cdef Py_ssize_t total = stacked_size(aois)
        if column.shape[0]:
            check_size(total, column.shape[0])
        if aois.empty():
            return ""
        name = unique_variable_name(aois, name)
        cdef vector[int] indexes
        cdef vector[Column] columns
        try:
            for aoi in aois:
                if column.shape[0]:  # every value is written below
                    indexes.push_back(aoi.addVariableUnfilled(type_code, name, description))
                else:
                    indexes.push_back(aoi.addVariable(type_code, name, description))
        except MemoryError:
            # Out of memory part way: no AOI keeps a variable, let alone unfilled values.
            for k in range(indexes.size()):
                aois[k].deleteVariable(indexes[k])
            raise
        if column.shape[0]:
            columns.push_back(column_of(column))
            copy_from_columns(aois, indexes, columns)
        return name.decode("utf-8")


    # --- Analyses

    def transform(self, RigidTransformation rigid_trnasformation not None, bint displacement_only=False) -> None:
        """Applies a transformation to all AOIs in he dataset.

        The world coordinates X, Y, Z, the displacements U, V, W and the uncertainties SIGMA_X, SIGMA_Y,
        SIGMA_Z of the valid points are rewritten, and the transformation is recorded in the dataset's
        metadata.

        Args:
            rigid_trnasformation: The transformation to apply.
            displacement_only: If True, only the deformed state moves: U, V, W become T(p + d) - p.

        Raises:
            ValueError: No AOI has the variables the transformation needs, or it is not finite.
        """
        cdef kelpa_data.TeskDataSet* data_set = self._checked()
        if not kelpa_analysis.applyTransformation(data_set[0], rigid_trnasformation._held()[0], displacement_only,
                                                  kelpa_data.CsDataSystemType.World3D):
            raise ValueError("No AOI was transformed: none has the variables the transformation needs, "
                             "or the transformation is not finite.")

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
        self._checked()
        for aoi in self:
            found = aoi.at_global_xy(x, y, variable_list, use_tree)
            if found is not None:
                return checked_list(found)
        return None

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
        for aoi in self:
            found = aoi.lookup_variables(x, y, variable_list)
            if found is not None:
                return checked_list(found)
        return None

    # --- Analyses

    def compute_strain(self, int window_size=15, tensor_type=TensorType.LagrangeStrainTensor,
                       bool compute_principal_strain=True, bool reuse_variables=True, bool compute_tresca=False,
                       bool compute_von_mises=False, bool output_gradient=False,
                       bool add_size_to_decription=True) -> None:
        """Computes the strain over all AOIs in the dataset.

        Args:
            window_size: Side of the square smoothing window in grid points; at least 3, an even size
                is raised by one.
            tensor_type: The strain measure, a TensorType member (TensorType.HenckyStrainTensor); a string
                or a number fails with AttributeError "... object has no attribute 'value'".
            compute_principal_strain: Also compute the principal strains "e1", "e2" and their direction
                "gamma".
            reuse_variables: Overwrite the strain variables of the same name that the AOIs already have.
            compute_tresca: Also compute the Tresca strain "e_tresca".
            compute_von_mises: Also compute the von Mises strain "e_vonmises".
            output_gradient: Also output the smoothed displacement gradient "fxx", "fxy", "fyx", "fyy".
            add_size_to_decription: Add the window size to the descriptions of the strain variables.

        Raises:
            ValueError: The strain could not be computed; AOIs completed before keep their results.
        """
        cdef kelpa_analysis.StrainComputationSettings settings
        settings.windowSize = window_size
        settings.computePrincipalStrain = compute_principal_strain
        settings.reuseVariables = reuse_variables
        settings.computeTresca = compute_tresca
        settings.computeVonMises = compute_von_mises
        settings.outputGradient = output_gradient
        settings.addSizeToDescription = add_size_to_decription
        self._checked()
        settings.tensorType = <kelpa_analysis.TensorType><int32_t>enum_code(tensor_type, "kelpa::TensorType")
        if not kelpa_analysis.computeStrain(self._held(), settings, NULL):
            raise ValueError("Error in calculating strain.")

    def compute_curvature(self, int window_size=15, bint compute_principal_curvature=True, bint reuse_vars=True,
                          bint weighted_filter=True) -> None:
        """Computes the curvature over all AOIs in the dataset.

        Adds (or rewrites) the variables "cxx", "cyy" and "cxy", and with principal curvatures "c1", "c2" and
        "gamma_c": the coefficients of the quadratic height surface fitted around each point of the deformed
        surface (X + U, Y + V, Z + W). Points where no fit is possible hold NaN.

        Args:
            window_size: The side of the square window of grid points fitted around each point; odd, at least 3.
            compute_principal_curvature: If true, the principal curvatures and their direction are added too.
            reuse_vars: If true, curvature variables of these names from an earlier run are rewritten.
            weighted_filter: If true, window points are weighted by their distance from the centre.
        """
        cdef kelpa_data.TeskDataSet* data_set = self._checked()
        if not kelpa_analysis.computeCurvature(deref(data_set), window_size, compute_principal_curvature, reuse_vars,
                                               weighted_filter, NULL):
            raise ValueError("Error in calculating curvature.")

    def smooth(self, str variable, int window_size=15, bint weighted=True) -> None:
        """Applies smoothing to a variable

        Replaces the variable at each valid point by the centre value of the plane fitted to the valid points of
        the window around it. Blanked points, and points whose window holds no plane, keep their values.

        Args:
            variable: The name or description of the variable.
            window_size: The side of the square window of grid points; odd, at least 3.
            weighted: If true, window points are weighted by their distance from the centre.

        Raises:
            ValueError: "Error in smooth variable.": a grid AOI lacks the variable or the correlation
                values, or the window size is not odd from 3 to 65535.
        """
        cdef kelpa_data.TeskDataSet* data_set = self._checked()
        cdef string name = variable.encode("utf-8")
        if not kelpa_analysis.smoothVariable(deref(data_set), name, window_size, weighted, NULL):
            raise ValueError("Error in smooth variable.")


cdef string unique_variable_name(vector[kelpa_data.TeskData*]& aois, const string& base) except *:
    """`base`, or `base` with the first suffix "_1", "_2", ... that no AOI uses."""
    cdef string candidate = base
    cdef int suffix = 0
    cdef kelpa_data.TeskData* aoi
    cdef bint taken = True
    while taken:
        taken = False
        for aoi in aois:
            taken = taken or aoi.findVariable(candidate) >= 0
        if taken:
            suffix += 1
            candidate = base + b"_" + str(suffix).encode()
    return candidate


cdef list checked_list(object found):
    """An AOI's answer, which must be exactly a list."""
    if type(found) is not list:
        raise TypeError(f"Expected list, got {type(found).__name__}")
    return found
