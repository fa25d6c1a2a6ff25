# TeskDataSetWriter: stores data sets in a directory or an HDF5 file under
# names derived from each data set's own file name.

# Base name, index and camera digit of a data file's name ("spec-0012_1.out").
cdef str INDEXED_NAME = r"^([\S]+)[\-_]([0-9]+)_([0-9])"


cdef tuple indexed_name(str file_name):
    """(base name, index) of a data file's own name, or None. The camera digit
    is matched but not kept: every output is written as camera 0."""
    found = re.findall(INDEXED_NAME, os.path.basename(file_name))
    if len(found) != 1 or len(found[0]) != 3:
        return None
    return found[0][:2]


@cython.annotation_typing(False)
class TeskDataSetWriter:
    """Writes TeskDataSet to a specified output.

    Offers convenience methods to write a set of data sets. The output directory or HDF5 file set
    here applies to every data set saved through it.
    """

    output_dest: str | None = None
    output_prefix: str | None = None
    dest_is_h5: bool = False

    def __init__(self, reader: TeskDataSetReader | None = None, str output_dest: str | None = None,
                 str output_prefix: str | None = None) -> None:
        """Initializes the instance to a supported output.

        Args:
            reader: A TeskDataSetReader
            output_dest: A directory or HDF5 file to save the data
            output_prefix: A prefix that will be applied to every out file name or the HDF5 file name
        """
        self.__plain_dest = None
        self.__written = set()
        if reader:
            self.set_reader(reader)
        elif output_dest:
            self.set_output(output_dest)
        self.set_output_prefix(output_prefix)

    def __is_hdf5(self, file_name) -> None:
        return split_hdf5_name(file_name)

    def __set_destination(self, plain_dest, is_h5):
        self.__plain_dest = plain_dest
        self.dest_is_h5 = is_h5
        self.__update_h5_destination()

    def __update_h5_destination(self) -> None:
        # Always derived from the destination as set, so a prefix is applied once.
        plain = self.__plain_dest
        if self.dest_is_h5 and self.output_prefix is not None and plain is not None:
            self.output_dest = os.path.join(os.path.dirname(plain),
                                            self.output_prefix + "_" + os.path.basename(plain))
        else:
            self.output_dest = plain

    def reset(self) -> None:
        """Resets the state of the writer"""
        self.output_dest = None
        self.output_prefix = None
        self.dest_is_h5 = False
        self.__plain_dest = None
        self.__written = set()

    def set_reader(self, reader: TeskDataSetReader) -> None:
        """Sets a TeskDataSetReader.

        The TeskDataSetWriter will overwrite the data in the reader.

        Args:
            reader: A TeskDataSetReader that will specify the output for this writer.
        """
        if reader.out_directory:
            self.__set_destination(reader.out_directory, False)
        elif reader.h5_file_path:
            self.__set_destination(reader.h5_file_path, True)
        else:
            raise AttributeError("TeskDatasetReader needs to be initialized")

    def set_output(self, str output_dest not None: str) -> None:
        """Sets the output destination.

        Args:
            output_dest: The output destination. It can be either a directory or an HDF5 file.
        """
        if os.path.isdir(output_dest):
            self.__set_destination(os.path.abspath(output_dest), False)
        elif os.path.splitext(output_dest)[1] == ".h5":
            self.__set_destination(os.path.abspath(output_dest), True)
        else:
            raise AttributeError("Only HDF5 files and directories can be used as output destination")

    def set_output_prefix(self, str output_prefix: str | None) -> None:
        """Sets a string to be used as prefix when saving data

        Args:
            output_prefix: The prefix
        """
        if output_prefix is not None and ("/" in output_prefix or os.sep in output_prefix):
            raise ValueError("The prefix '" + output_prefix + "' must not hold a path separator.")
        self.output_prefix = output_prefix
        self.__update_h5_destination()

    def save(self, TeskDataSet data not None: TeskDataSet) -> str:
        """Saves a TeskDataSet

        Args:
            data: The dataset to save

        Returns:
            The name of the output written: a ".out" file in the output
            directory, named from the data set's base name and index, or the
            entry "FILE.h5:out:INDEX" of the output HDF5 file.

        Raises:
            FileExistsError: when this writer has already written that output,
                for this or another data set: a second camera's file, or another
                base name with the same index.
            NameError: "A filename is required" for a data set without a file
                name, "An output destination should have been set by now", or
                "Could not get index from name".
            OSError: "Unable to save file: ..." when the output cannot be written.
        """
        file_name = data.file_name()
        if file_name is None:
            raise NameError("A filename is required")
        if self.output_dest is None:
            raise NameError("An output destination should have been set by now")
        entry = self.__is_hdf5(file_name)
        if entry is not None:
            # An entry is named after its HDF5 file and its key.
            parts = (os.path.basename(os.path.splitext(entry[0])[0]), entry[1])
        else:
            parts = indexed_name(file_name)
        if parts is None or not parts[0] or not parts[1]:
            raise NameError("Could not get index from name")
        base, index = parts
        if self.dest_is_h5:
            output = self.output_dest + ":out:" + index
            written = (os.path.abspath(self.output_dest), index)
        else:
            stem = base + "-" + index + "_0"
            if "/" in stem or os.sep in stem:
                raise NameError("Could not get index from name")
            prefix = "" if self.output_prefix is None else self.output_prefix + "_"
            output = os.path.join(self.output_dest, prefix + stem + ".out")
            written = os.path.abspath(output)
        # Names drop the camera digit and, in an HDF5 file, the base name too:
        # a second data set that maps to an output already written is refused
        # rather than replacing the first.
        if written in self.__written:
            raise FileExistsError("This writer has already written " + output +
                                  "; another data set maps to the same output.")
        try:
            data.save(output)
        except Exception:
            raise OSError("Unable to save file: " + output)
        self.__written.add(written)
        return output
