"""Writes ".out" data-set images straight from the file layout, without the
library: the main job makes its sample steps with it, and the tests use it to
check the library's codec from outside.

Tags, counts and string lengths are big-endian u32; strings are UTF-16
big-endian (an empty one is the length word FFFFFFFF alone); values are raw
little-endian float32 blocks preceded by their count.
"""
import struct
from dataclasses import dataclass, field

import numpy as np

MAGIC = b"\xa2ZOL"
VERSION = b"1.00"

AOI_COUNT, REFERENCE, DEFORMED, METADATA = 0xA0000002, 0xA0000003, 0xA0000004, 0xA0000005
AOI_START, VARIABLE_COUNT, ROWS, COLUMNS, DATA_TYPE, TITLE = (
    0xA0000101, 0xA0000103, 0xA0000104, 0xA0000105, 0xA0000110, 0xA0000111)
VARIABLE_START, VARIABLE_TYPE, VARIABLE_NAME, VARIABLE_DESCRIPTION, VALUES = (
    0xA0000201, 0xA0000202, 0xA0000203, 0xA0000204, 0xA0201001)
GRID_AOI = 0xA0110002  # data type 2: a grid of rows x columns points, what the analyses work on

# Type codes of TeskDataVariableType.
PIXEL_COORDINATE, GLOBAL_COORDINATE, GLOBAL_DISPLACEMENT, STRAIN, CORRELATION, UNKNOWN = 0, 1, 3, 4, 5, 6


def u32(value):
    return struct.pack(">I", value)


def text(value):
    if not value:
        return u32(0xFFFFFFFF)
    units = value.encode("utf-16-be")
    return u32(len(units)) + units


@dataclass
class Variable:
    name: str
    values: np.ndarray  # rows x columns values, row-major
    type: int = UNKNOWN
    description: str = ""


@dataclass
class Aoi:
    rows: int
    columns: int
    variables: list = field(default_factory=list)
    title: str = ""


def aoi_block(aoi):
    out = [u32(AOI_START), u32(DATA_TYPE), u32(GRID_AOI), u32(VARIABLE_COUNT), u32(len(aoi.variables)),
           u32(ROWS), u32(aoi.rows), u32(COLUMNS), u32(aoi.columns)]
    if aoi.title:
        out += [u32(TITLE), text(aoi.title)]
    for v in aoi.variables:
        values = np.asarray(v.values, dtype="<f4").ravel()
        out += [u32(VARIABLE_START), u32(VARIABLE_TYPE), u32(0xA0201001 + v.type),
                u32(VARIABLE_NAME), text(v.name), u32(VARIABLE_DESCRIPTION), text(v.description),
                u32(VALUES), u32(values.size), values.tobytes()]
    return b"".join(out)


def image(aois, reference="", deformed="", metadata=b"null"):
    """The file image of a data set. Variables should be given in the order the
    reader puts them in (world coordinates and displacements, strains, unknown,
    correlation, image coordinates), so that the image is also what the
    library writes back."""
    return b"".join([MAGIC, VERSION, u32(AOI_COUNT), u32(len(aois)), u32(REFERENCE), text(reference),
                     u32(DEFORMED), text(deformed)] + [aoi_block(a) for a in aois] +
                    [u32(METADATA), u32(len(metadata)), metadata])
