# TeskDataSetReader: turns a source (".out" files, directories, glob patterns,
# HDF5 files, project files) into a sorted list of data-set names and loads any
# of them on request.

# Extensions of the files a source may name, in the order they are tested.
cdef tuple SOURCE_EXTENSIONS = (".z3o", ".r2a", ".h5", ".out")


cdef list accepted_entries(object source):
    """The files, directories and pattern matches of `source` that name data."""
    if isinstance(source, str):
        source = [source]
    accepted = []
    for entry in source:
        if not isinstance(entry, str):
            raise TypeError(f"Source entries must be str, not {type(entry).__name__}")
        if os.path.isfile(entry):
            if os.path.splitext(entry)[1] in SOURCE_EXTENSIONS:
                accepted.append(entry)
        elif os.path.isdir(entry):
            accepted.append(entry)
        else:
            accepted.extend(match for match in glob.glob(entry)
                            if os.path.splitext(match)[1] in SOURCE_EXTENSIONS)
    return accepted


cdef int warn_skipped(str source, list groups) except -1:
    """One warning for what `source` names but the reader skips, as groups of
    (reason, names); a group without names is left out."""
    said = [reason + ": " + ", ".join(names) for reason, names in groups if names]
    if said:
        warnings.warn(source + " skips " + "; ".join(said))
    return 0


cdef object entry_in(str h5_file_name, str directory, str data_file):
    """The name of a project's data file as an entry of `h5_file_name`, or
    None when it names another file."""
    parts = split_hdf5_name(data_file)
    if parts is None or os.path.abspath(os.path.join(directory, parts[0])) != h5_file_name:
        return None
    return h5_file_name + ":out:" + parts[1]


cdef object file_in(str directory, str data_file):
    """The path of a project's data file when it lies in `directory` itself
    (not in a subfolder), else None."""
    path = os.path.abspath(os.path.join(directory, data_file))
    return path if os.path.dirname(path) == directory else None


@cython.annotation_typing(False)
class TeskDataSetReader:
    """Holds a set of TeskDataSet from a source.

    The reader holds all data sets of a supported source: directories with out files, HDF5 files,
    project files and glob patterns. A project source is replaced by the directory or HDF5 file
    that holds its data. The class is iterable over all data sets of the source.
    """

    out_directory: str | None = None
    h5_file_path: str | None = None
    dataset_list: list[str] = []

    def __init__(self, source: str | list[str] | tuple[str]) -> None:
        """Initializes the instance from a supported source.

        Args:
            source: A valid source of TeskDataSet: a directory of out files, an HDF5 file (".h5"), a project
                file (".z3o", ".r2a"), an out file, a glob pattern, or a list of these. A name that is not an
                existing file or directory is read as a glob pattern, so "[", "*" and "?" in it are pattern
                characters: pass a path holding them through glob.escape ("run [1]/*.out" matches nothing,
                glob.escape("run [1]") + "/*.out" the files of that folder).

        Raises:
            ValueError: "Cannot find any valid files": nothing the source names is a supported file, a
                directory or a pattern matching one; "... does not contain an 'out' group." for such an HDF5
                file; "Could not process ..." for a project that cannot be read.
            NameError: "Cannot open ...": an HDF5 file that h5py cannot open.
            TypeError: An entry of the list is not a str.
        """
        self.__reset()
        accepted = accepted_entries(source)
        if len(accepted) == 1:
            self.__load_one(os.path.abspath(accepted[0]))
        elif accepted:
            self.__load_several(accepted)
        else:
            raise ValueError("Cannot find any valid files")

    def __load_one(self, path):
        if os.path.isdir(path):
            self.load_from_directory(path)
            return
        extension = os.path.splitext(path)[1]
        if extension in (".z3o", ".r2a"):
            self.load_from_project(path)
        elif extension == ".h5":
            self.load_from_hdf5(path)
        elif extension == ".out":
            self.dataset_list.append(path)
        else:
            self.__reset()
            raise NameError("Unknown file type: " + path)

    def __load_several(self, accepted):
        # Each entry stands for the data sets of its own kind, so that a
        # directory or an HDF5 file is never listed as a data-set name.
        names = []
        for entry in accepted:
            if os.path.isfile(entry) and os.path.splitext(entry)[1] == ".out":
                names.append(entry)
            else:
                names.extend(TeskDataSetReader(entry).dataset_list)
        first = accepted[0]
        self.out_directory = first if os.path.isdir(first) else os.path.dirname(first)
        names.sort()
        self.dataset_list = names

    def __reset(self) -> None:
        self.out_directory = None
        self.h5_file_path = None
        self.dataset_list = []
        self.__prefetch = EntryPrefetch()
        self.__positions = NamePositions()

    # Data sets read ahead belong to this object alone: copies and pickles of a
    # reader carry its names and read their own.
    def __getstate__(self):
        state = dict(self.__dict__)
        state.pop("_TeskDataSetReader__prefetch", None)
        state.pop("_TeskDataSetReader__positions", None)
        return state

    def __setstate__(self, state):
        self.__dict__.update(state)
        self.__prefetch = EntryPrefetch()
        self.__positions = NamePositions()

    def get_data_source(self) -> str | None:
        """Returns the dataset source."""
        cdef str source = self.h5_file_path or self.out_directory or None
        return source

    def get_dataset_list(self) -> list[str]:
        """Returns the list of all dataset in the source."""
        cdef list names = self.dataset_list
        return names

    def dataset(self, str dataset_name not None: str) -> TeskDataSet:
        """Returns the TeskDataSet with the specified name.

        Args:
            dataset_name: The dataset name as in the get_dataset_list().

        Returns:
            A TeskDataSet for the data file.
        """
        position = self.__position(dataset_name)
        if position < 0:
            raise ValueError(dataset_name + " not in dataset")
        return self.__load(dataset_name, position)

    def __position(self, name):
        """Where `name` stands in the list, -1 when it is not listed."""
        names = self.dataset_list
        if type(names) is not list:  # another sequence put in its place: searched as before
            return names.index(name) if name in names else -1
        cdef NamePositions positions = getattr(self, "_TeskDataSetReader__positions", None)
        if positions is None:
            positions = self.__positions = NamePositions()
        return positions.find(names, name)

    def __load(self, name, Py_ssize_t position):
        cdef EntryPrefetch prefetch = getattr(self, "_TeskDataSetReader__prefetch", None)
        data = None if prefetch is None else prefetch.take(name, self.dataset_list, position)
        if data is None:
            data = TeskDataSet()
            data.load(name)
        return data

    @cython.embedsignature(False)
    def __getitem__(self, idx: int) -> TeskDataSet:
        """TeskDataSetReader.__getitem__(self, int idx: int) -> TeskDataSet"""
        exact_argument(idx, int, "idx")
        if idx >= len(self.dataset_list):
            raise IndexError
        name = self.dataset_list[idx]
        cdef TeskDataSet data
        # A name taken from the list needs no search of it, unless a subclass
        # decides what dataset does.
        if type(self).dataset is TeskDataSetReader.dataset:
            data = self.__load(name, idx if idx >= 0 else idx + len(self.dataset_list))
        else:
            data = self.dataset(name)
        return data

    def load_from_hdf5(self, str h5_file_name not None: str) -> None:
        """Loads all available dataset in an HDF5 file.

        Args:
            h5_file_name: The path to the HDF5 file.
        """
        self.__reset()
        # Listing needs no write access; only regular files are opened, as
        # anything else could block the open.
        try:
            if not os.path.isfile(h5_file_name):
                raise FileNotFoundError(h5_file_name)
            h5_source = h5py.File(h5_file_name, "r")
        except Exception:
            raise NameError("Cannot open " + h5_file_name + ".")
        try:
            group = out_group(h5_source)
            if group is None:
                raise ValueError(h5_file_name + " does not contain an 'out' group.")
            path = os.path.abspath(h5_file_name)
            names, unloadable = [], []
            for key in group.keys():
                name = path + ":out:" + key
                # A key holding ":out:" would make the name read as a file path.
                (names if split_hdf5_name(name) == [path, key] else unloadable).append(name)
        finally:
            h5_source.close()
        warn_skipped(path, [("entries whose key holds ':out:', which no data-set name can reach", unloadable)])
        names.sort()
        self.h5_file_path = path
        self.dataset_list = names

    def load_from_directory(self, str directory not None: str) -> None:
        """Loads all available dataset in a directory.

        Args:
            directory: The path to the directory.
        """
        self.__reset()
        if not os.path.exists(directory):
            raise NameError("Cannot find path '" + directory + "'.")
        path = os.path.abspath(directory)
        names = [os.path.join(path, file) for file in os.listdir(path) if file.endswith(".out")]
        names.sort()
        self.out_directory = path
        self.dataset_list = names

    def load_from_project(self, str project not None: str) -> None:
        """Loads all available dataset in a project.

        Args:
            project: The path to the Tesk-3D project file.
        """
        self.__reset()
        try:
            if not os.path.isfile(project):
                raise FileNotFoundError("No project file at " + project)
            project_file = ProjectFile(project)
            project = os.path.abspath(project)
            data_files = project_file.get_data_files()
        except Exception:
            raise ValueError("Could not process " + project)
        if not data_files:
            return
        # Names are resolved against the project's directory; the first data
        # file decides the kind of source, and only data sets of that source
        # are listed.
        directory = os.path.dirname(project)
        first = split_hdf5_name(data_files[0])
        if first is not None:
            h5_file_name = os.path.abspath(os.path.join(directory, first[0]))
            names = {file: entry_in(h5_file_name, directory, file) for file in data_files}
            self.load_from_hdf5(h5_file_name)
            missing_reason = "data files not found among the entries of " + h5_file_name
            outside_reason = "data files that are not entries of " + h5_file_name + ", the only HDF5 file read"
        else:
            names = {file: file_in(directory, file) for file in data_files}
            self.load_from_directory(directory)
            missing_reason = 'data files not found among the ".out" files of ' + directory
            outside_reason = ("data files outside " + directory +
                              ", the only directory read (its subfolders are not)")
        found = set(self.dataset_list).intersection(names.values())
        warn_skipped(project, [
            (missing_reason, [file for file in data_files if names[file] is not None and names[file] not in found]),
            (outside_reason, [file for file in data_files if names[file] is None])])
        listed = list(found)
        listed.sort()
        self.dataset_list = listed
