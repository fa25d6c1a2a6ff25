# TeskDataSetIO: a reader and a writer made from it, kept in step, so that
# processed data sets go back into the source they came from.

@cython.annotation_typing(False)
class TeskDataSetIO:
    """Holds a pair of a TeskDataSetReader and a TeskDataSetWriter.

    The class provides the functionality of both. The writer is made from the reader: by default,
    the writer will overwrite the data in the reader source.
    """

    dataset_reader: TeskDataSetReader | None = None
    dataset_writer: TeskDataSetWriter | None = None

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
        reader = TeskDataSetReader(source)
        self.dataset_writer = TeskDataSetWriter(reader=reader)
        self.dataset_reader = reader

    @cython.embedsignature(False)
    def __getitem__(self, idx: int) -> TeskDataSet:
        """TeskDataSetIO.__getitem__(self, int idx: int) -> TeskDataSet"""
        exact_argument(idx, int, "idx")
        if self.dataset_reader is None:
            # Also ends iteration over a pair without a reader.
            raise IndexError("TeskDataSetIO has no reader")
        if idx >= len(self.dataset_reader.get_dataset_list()):
            raise IndexError
        cdef TeskDataSet data = self.dataset_reader[idx]
        return data

    def reset(self) -> None:
        """Resets the state of the reader and writer."""
        if self.dataset_reader is not None:
            self.dataset_reader._TeskDataSetReader__reset()
        if self.dataset_writer is not None:
            self.dataset_writer.reset()

    def set_reader(self, reader: TeskDataSetReader) -> None:
        """Sets the reader, and a writer that writes into its source.

        Args:
            reader: A TeskDataSetReader
        """
        # The writer is made first: a reader it refuses leaves the pair as it was.
        writer = TeskDataSetWriter(reader=reader)
        self.dataset_reader = reader
        self.dataset_writer = writer

    def __follow_reader(self):
        """A new writer for the reader's current source, keeping the prefix."""
        reader = self.dataset_reader
        prefix = None if self.dataset_writer is None else self.dataset_writer.output_prefix
        has_source = reader.out_directory or reader.h5_file_path
        self.dataset_writer = TeskDataSetWriter(reader=reader if has_source else None, output_prefix=prefix)

    def get_data_source(self) -> str | None:
        """Returns the data source."""
        if self.dataset_reader is None:
            return None
        cdef str source = self.dataset_reader.get_data_source()
        return source

    def get_dataset_list(self) -> list[str] | None:
        """Returns the list of all dataset in the source."""
        if self.dataset_reader is None:
            return None
        cdef list names = self.dataset_reader.get_dataset_list()
        return names

    def load_from_hdf5(self, str h5_file_name not None: str) -> None:
        """Loads all available dataset in an HDF5 file.

        Args:
            h5_file_name: The path to the HDF5 file.
        """
        if self.dataset_reader is not None:
            try:
                self.dataset_reader.load_from_hdf5(h5_file_name)
            finally:
                self.__follow_reader()

    def load_from_directory(self, str directory not None: str) -> None:
        """Loads all available dataset in a directory.

        Args:
            directory: The path to the directory.
        """
        if self.dataset_reader is not None:
            try:
                self.dataset_reader.load_from_directory(directory)
            finally:
                self.__follow_reader()

    def load_from_project(self, str project not None: str) -> None:
        """Loads all available dataset in a project.

        Args:
            project: The path to the Tesk-3D project file.
        """
        if self.dataset_reader is not None:
            try:
                self.dataset_reader.load_from_project(project)
            finally:
                self.__follow_reader()

    def dataset(self, str dataset_id not None: str) -> TeskDataSet:
        """Returns the TeskDataSet with the specified name.

        Args:
            dataset_id: The dataset name as in the get_dataset_list().

        Returns:
            A TeskDataSet for the data file; None without a reader.

        Raises:
            ValueError: "... not in dataset" for a name that is not listed, and
                the errors of TeskDataSet.load for a file or entry it cannot read.
        """
        if self.dataset_reader is None:
            return None
        cdef TeskDataSet data = self.dataset_reader.dataset(dataset_id)
        return data

    def set_output(self, str output_dest not None: str) -> None:
        """Sets the output destination.

        Args:
            output_dest: The output destination. It can be either a directory or an HDF5 file.
        """
        if self.dataset_writer is not None:
            self.dataset_writer.set_output(output_dest)

    def set_output_prefix(self, str output_prefix not None: str) -> None:
        """Sets a string to be used as prefix when saving data

        Args:
            output_prefix: The prefix
        """
        if self.dataset_writer is not None:
            self.dataset_writer.set_output_prefix(output_prefix)

    def save(self, TeskDataSet data not None: TeskDataSet) -> str | None:
        """Saves a TeskDataSet

        Args:
            data: The dataset to save

        Returns:
            The name of the output written, as TeskDataSetWriter.save returns
            it; None without a writer.

        Raises:
            FileExistsError: when this writer has already written that output.
            NameError: when the data set has no file name, no output is set,
                or no index can be taken from the data set's name.
            OSError: "Unable to save file: ..." when the output cannot be written.
        """
        if self.dataset_writer is None:
            return None
        cdef str output = self.dataset_writer.save(data)
        return output
