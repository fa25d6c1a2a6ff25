"""The exports of the library, read back with independent readers: scipy's
MAT-file reader and writer, numpy's text reader and writer, and a plain STL
parser. The files come from the test program export_fixture (found through
KELPA_EXPORT_FIXTURE), which documents the data set it exports; the expected
arrays below are built from the same formulas in single precision."""
import io
import os
import subprocess

import numpy as np
import pytest
import scipy.io

FIXTURE = os.environ.get("KELPA_EXPORT_FIXTURE")
pytestmark = pytest.mark.skipif(
    not FIXTURE, reason="KELPA_EXPORT_FIXTURE is not set: it names the export_fixture program of the C++ test build")

f32 = np.float32


@pytest.fixture(scope="module")
def exports(tmp_path_factory):
    directory = tmp_path_factory.mktemp("exports")
    subprocess.run([FIXTURE, str(directory)], check=True)
    return directory


def grid(rows, columns):
    r, c = np.meshgrid(np.arange(rows), np.arange(columns), indexing="ij")
    return r.astype(f32), c.astype(f32), np.arange(rows * columns).reshape(rows, columns)


def plate():
    """AOI 0: (name, description, values) in variable order."""
    r, c, p = grid(4, 5)
    sigma = np.full((4, 5), f32(0.01))
    sigma.flat[0] = -1
    exx = (p - 7).astype(f32) * f32(1.1e-5)
    exx.flat[3] = np.nan
    return [("x", "x [px]", f32(100) + f32(10) * c), ("y", "y [px]", f32(200) + f32(10) * r),
            ("X", "X [mm]", f32(1.5) * c), ("Y", "Y [mm]", f32(2.25) * r), ("Z", "Z [mm]", np.zeros_like(r)),
            ("U", "U [mm]", f32(0.1) * r), ("V", "V [mm]", f32(0.01) * c),
            ("W", "W [mm]", np.full_like(r, 0.5)), ("sigma", "sigma [mm]", sigma), ("e xx [%]", "exx", exx)]


def second():
    """AOI 1."""
    r, c, p = grid(3, 2)
    return [("x", "x [px]", f32(100) + f32(10) * c), ("y", "y [px]", f32(200) + f32(10) * r),
            ("x_c", "x_c [mm]", f32(0.5) * c), ("y_c", "y_c [mm]", f32(0.5) * r),
            ("u_c", "u_c [mm]", np.full_like(r, 0.125)), ("v_c", "v_c [mm]", np.full_like(r, -0.125)),
            ("sigma", "sigma [mm]", np.full_like(r, f32(0.02))), ("1st", "first", f32(1000.5) * p.astype(f32)),
            ("Fläche", "area", f32(1e-7) * p.astype(f32)), ("X", "x again", p.astype(f32) + f32(0.25))]


PLATE_MATLAB_NAMES = ["x", "y", "X", "Y", "Z", "U", "V", "W", "sigma", "e_xx____"]
SECOND_MATLAB_NAMES = ["x_0", "y_0", "x_c", "y_c", "u_c", "v_c", "sigma_0", "x1st", "Fl_che", "X_0"]


def savemat_bytes(matrices):
    out = io.BytesIO()
    scipy.io.savemat(out, dict(matrices), format="4")
    return out.getvalue()


def check_mat(path, expected):
    loaded = scipy.io.loadmat(path)
    assert [k for k in loaded if not k.startswith("__")] == [name for name, _ in expected]
    for name, values in expected:
        assert loaded[name].dtype == np.float32 and loaded[name].shape == values.shape, name
        np.testing.assert_array_equal(loaded[name], values, err_msg=name)
    # scipy's own level-4 writer gives the same bytes for the same matrices.
    assert path.read_bytes() == savemat_bytes(expected)


def test_mat_file_reads_back_with_scipy(exports):
    values = [v for _, _, v in plate()] + [v for _, _, v in second()]
    check_mat(exports / "plate.mat", list(zip(PLATE_MATLAB_NAMES + SECOND_MATLAB_NAMES, values)))


def test_deformed_mat_file_appends_deformed_positions(exports):
    aoi = {name: v for name, _, v in plate()}
    expected = list(zip(PLATE_MATLAB_NAMES, [v for _, _, v in plate()]))
    expected += [("Xp", aoi["X"] + aoi["U"]), ("Yp", aoi["Y"] + aoi["V"]), ("Zp", aoi["Z"] + aoi["W"])]
    expected += list(zip(SECOND_MATLAB_NAMES, [v for _, _, v in second()]))
    expected += [(name, np.zeros((3, 2), f32)) for name in ("Xp_0", "Yp_0", "Zp_0")]  # AOI 1 has no Y, Z, U
    check_mat(exports / "plate_deformed.mat", expected)


def rows_text(aoi, delimiter, keep=None):
    """The rows numpy.savetxt writes with %g; NaN as 0 as the export writes it."""
    table = np.column_stack([np.nan_to_num(v.ravel(), nan=0.0) for _, _, v in aoi])
    if keep is not None:
        table = table[keep]
    out = io.StringIO()
    np.savetxt(out, table, fmt="%g", delimiter=delimiter)
    return out.getvalue()


def quoted(entries):
    return ", ".join(f' "{e}"' for e in entries)


def test_comma_separated_text_matches_numpy(exports):
    text = (exports / "plate.csv").read_text(encoding="utf-8")
    header = quoted(name for name, _, _ in plate())
    assert text == header + "\n" + rows_text(plate(), ",") + "\n" + rows_text(second(), ",") + "\n"
    # numpy's reader gives back the values to printf's six digits.
    block = text.split("\n\n")[0].splitlines()[1:]
    read = np.loadtxt(block, delimiter=",")
    expected = np.column_stack([np.nan_to_num(v.ravel(), nan=0.0) for _, _, v in plate()])
    np.testing.assert_allclose(read, expected, rtol=5e-6)


def test_skip_blanked_and_space_separated_text(exports):
    skipped = (exports / "plate_skip.csv").read_text(encoding="utf-8")
    keep = np.arange(1, 20)  # point 0 has correlation -1
    header = quoted(name for name, _, _ in plate())
    assert skipped == header + "\n" + rows_text(plate(), ",", keep) + "\n" + rows_text(second(), ",") + "\n"
    spaced = (exports / "plate.txt").read_text(encoding="utf-8")
    assert spaced == rows_text(plate(), " ") + "\n" + rows_text(second(), " ") + "\n"
    assert np.loadtxt(spaced.split("\n\n")[1].splitlines()).shape == (6, 10)


def test_tecplot_headers_and_zones(exports):
    lines = (exports / "plate.dat").read_text(encoding="utf-8").split("\n")
    assert lines[0] == 'TITLE = "Tesk-3D Data: def_0005.tif"'
    assert lines[1] == "VARIABLES = " + quoted(d for _, d, _ in plate())
    assert lines[2] == "ZONE I=5, J=4, F=POINT"
    assert "\n".join(lines[3:23]) + "\n" == rows_text(plate(), ",")
    assert lines[23] == ""
    assert lines[24] == "VARIABLES = " + quoted(d for _, d, _ in second())
    assert lines[25] == "ZONE I=2, J=3, F=POINT"
    np.testing.assert_allclose(np.loadtxt(lines[26:32], delimiter=","),
                               np.column_stack([v.ravel() for _, _, v in second()]), rtol=5e-6)
    assert lines[32:] == ["", ""]


def read_stl(path):
    """(name, facets as 3 x 3 vertex arrays, normals) of an ASCII STL file."""
    lines = path.read_text(encoding="ascii").splitlines()
    name = lines[0].removeprefix("solid ")
    assert lines[-1] == "endsolid " + name
    facets, normals, vertices = [], [], []
    for line in lines[1:-1]:
        words = line.split()
        if words[:2] == ["facet", "normal"]:
            normals.append([float(w) for w in words[2:]])
        elif words[0] == "vertex":
            vertex = [float(w) for w in words[1:]]
            # Each number is a single-precision value written to round-trip exactly.
            assert all(float(f32(v)) == v for v in vertex), line
            vertices.append(vertex)
        elif words == ["endfacet"]:
            assert len(vertices) == 3
            facets.append(vertices)
            vertices = []
        else:
            assert words in (["outer", "loop"], ["endloop"]), line
    return name, np.array(facets), np.array(normals)


def area(facets):
    a, b, c = facets[:, 0], facets[:, 1], facets[:, 2]
    return 0.5 * np.linalg.norm(np.cross(b - a, c - a), axis=1).sum()


def test_stl_surface_of_the_plate(exports):
    # 4 x 5 grid: 12 cells, two triangles each, less the one that needs
    # point 0, which is invalid. AOI 1 has no world coordinates.
    name, facets, normals = read_stl(exports / "plate.stl")
    assert name == "plate.stl"
    assert facets.shape == (23, 3, 3)
    assert (normals == 0).all()
    assert (facets[:, :, 2] == 0).all()
    cell = 1.5 * 2.25
    assert area(facets) == pytest.approx(12 * cell - cell / 2, rel=1e-12)

    _, deformed, _ = read_stl(exports / "plate_deformed.stl")
    assert deformed.shape == (23, 3, 3)
    assert (deformed[:, :, 2] == 0.5).all()
    # (c, r) -> (1.5 c + 0.1 r, 2.25 r + 0.01 c) scales areas by its determinant.
    assert area(deformed) == pytest.approx((12 - 0.5) * (1.5 * 2.25 - 0.1 * 0.01), rel=1e-6)
