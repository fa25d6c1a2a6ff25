"""Writes ".out" data-set images for the tests, straight from the file layout
and without the library, so the library's codec is checked from outside.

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

# Type codes of TeskDataVariableType used by the fixtures.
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
    out = [u32(AOI_START), u32(DATA_TYPE), u32(0xA0110002), u32(VARIABLE_COUNT), u32(len(aoi.variables)),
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


def grid(rows, columns, names, first=0.0, correlation=True):
    """An AOI whose variable k holds first + 100 k + point index; with a
    Correlation variable "sigma" (all points valid) after the named ones."""
    size = rows * columns
    variables = [Variable(name, first + 100 * k + np.arange(size, dtype=np.float32), description=name + " desc")
                 for k, name in enumerate(names)]
    if correlation:
        variables.append(Variable("sigma", np.zeros(size, dtype=np.float32), CORRELATION, "sigma desc"))
    return Aoi(rows, columns, variables)


def data_set(aois, name=None, **kwargs):
    """A TeskDataSet decoded from image(aois, **kwargs)."""
    from raruded.rorivo.rorivo import TeskDataSet

    result = TeskDataSet()
    result.load_from_data(image(aois, **kwargs), name)
    return result


def world_grid(rows, columns, x0=0.0, y0=0.0, with_displacement=True):
    """A flat AOI with X = x0 + column and Y = y0 + row (GlobalCoordinate),
    U = 0.5 and V = -0.25 (GlobalDisplacement), T = 2 X + 3 Y + 1 (Strain) and
    all points valid."""
    row, column = np.mgrid[0:rows, 0:columns].astype(np.float32)
    x, y = x0 + column.ravel(), y0 + row.ravel()
    variables = [Variable("X", x, GLOBAL_COORDINATE), Variable("Y", y, GLOBAL_COORDINATE)]
    if with_displacement:
        variables += [Variable("U", np.full(x.size, 0.5), GLOBAL_DISPLACEMENT),
                      Variable("V", np.full(x.size, -0.25), GLOBAL_DISPLACEMENT)]
    variables += [Variable("T", 2 * x + 3 * y + 1, STRAIN), Variable("sigma", np.zeros(x.size), CORRELATION)]
    return Aoi(rows, columns, variables)


def image_grid(rows, columns, x0=10.0, y0=20.0, step=5.0):
    """An AOI on an image grid: x = x0 + step column and y = y0 + step row
    (PixelCoordinate), T = 2 x + 3 y + 1 (Strain, described as "temperature")
    and all points valid."""
    row, column = np.mgrid[0:rows, 0:columns].astype(np.float32)
    x, y = x0 + step * column.ravel(), y0 + step * row.ravel()
    return Aoi(rows, columns, [Variable("T", 2 * x + 3 * y + 1, STRAIN, "temperature"),
                               Variable("sigma", np.zeros(x.size), CORRELATION),
                               Variable("x", x, PIXEL_COORDINATE), Variable("y", y, PIXEL_COORDINATE)])


def metadata(file_image):
    """The JSON metadata block of a ".out" image, which is its last block."""
    import json

    at = file_image.rfind(u32(METADATA))
    size, = struct.unpack(">I", file_image[at + 4:at + 8])
    assert at >= 0 and at + 8 + size == len(file_image)
    return json.loads(file_image[at + 8:])
