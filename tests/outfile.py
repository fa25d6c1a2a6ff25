"""Data-set fixtures for the tests: ".out" images written straight from the
file layout by examples/out_image.py, without the library, so the library's
codec is checked from outside."""
import sys
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "examples"))
from out_image import *  # noqa: E402,F401,F403  (the layout writer and its constants)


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
