# The file name that belongs to a data set under another extension, for ".out"
# files and for entries of HDF5 files alike.

cimport kelpa_math


@cython.annotation_typing(False)
def change_file_extension(str full_file_name not None: str, str extension not None: str) -> str:
    """Returns the Tesk data file name with the requested extension.

    Changes the file extension to the requested one. File names of both out files and datasets
    saved in HDF5 files are supported.

    Args:
        full_file_name: The file name of the Tesk data file. Also supports H5 name encoding
        extension: The desired file extension

    Returns:
        The file name with the requested extension
    """
    cdef optional[string] changed = kelpa_math.changeFileExtension(full_file_name.encode("utf-8"),
                                                                   extension.encode("utf-8"))
    if not changed.has_value():
        raise ValueError("Error in changing the extension for '" + full_file_name + "' to '" +
                         extension + "'.")
    return changed.value().decode("utf-8")
