"""Import and start-up of the extension module.

Tests that change the import state run in a child interpreter, so a crash or
a half-imported module cannot spoil the other tests.
"""
import csv
import enum
import importlib
import io
import sys
import typing
import zipfile

import h5py
import lxml.etree
import numpy
import pytest

from child import run_python
import raruded.rorivo.rorivo as rorivo

MODULE = "raruded.rorivo.rorivo"


def test_import_twice_gives_the_same_module_and_runs_start_up_once():
    again = importlib.import_module(MODULE)
    assert again is rorivo
    enums_before = (rorivo.AngleType, rorivo.TensorType, rorivo.TeskDataVariableType)
    rorivo.__warn_deprecated__ = False
    try:
        # Removing the entry does not make a second module: the create step
        # hands back the first one and the exec step returns at its guard.
        del sys.modules[MODULE]
        fresh = importlib.import_module(MODULE)
        assert fresh is rorivo
        assert importlib.reload(rorivo) is rorivo
        assert (rorivo.AngleType, rorivo.TensorType, rorivo.TeskDataVariableType) == enums_before
        assert rorivo.__warn_deprecated__ is False
    finally:
        sys.modules[MODULE] = rorivo
        rorivo.__warn_deprecated__ = True


def test_failed_import_reports_the_missing_module_and_can_be_retried():
    done = run_python(f"""
        import sys

        class Block:
            def find_spec(self, name, path=None, target=None):
                if name == "h5py":
                    raise ModuleNotFoundError("no h5py here", name="h5py")

        sys.meta_path.insert(0, Block())
        try:
            import {MODULE}
        except ModuleNotFoundError as error:
            print("failed:", error.name)
        sys.meta_path.pop(0)
        import {MODULE} as rorivo
        print(rorivo.AngleType.Deg.value, rorivo.__warn_deprecated__)
    """)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == ["failed: h5py", "1 True"]


def test_missing_numpy_fails_the_import_before_any_other_import():
    done = run_python(f"""
        import sys

        class Block:
            def find_spec(self, name, path=None, target=None):
                if name.split(".")[0] == "numpy":
                    raise ModuleNotFoundError("no numpy here", name=name)

        sys.meta_path.insert(0, Block())
        try:
            import {MODULE}
        except ImportError as error:
            print(type(error).__name__, str(error).startswith("numpy.core.multiarray failed to import"))
        print("h5py" in sys.modules, "lxml" in sys.modules)
    """)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == ["ImportError True", "False False"]


def test_import_is_silent_and_warning_free():
    # -W error turns the interpreter-version check and any binary-size
    # warning into an import failure; logging at error level drops the
    # logger's own start-up record.
    done = run_python(f"import {MODULE}", "-W", "error")
    assert (done.returncode, done.stdout, done.stderr) == (0, "", "")


def test_module_attributes_are_set_in_start_up_order():
    expected_order = [
        "csv", "glob", "os", "re", "select", "socket", "sys", "threading",
        "Enum", "TextIOWrapper", "Callable", "PyZipFile", "ZipFile", "h5py",
        "etree", "np", "TeskDataVariableType", "TensorType", "AngleType",
        "__warn_deprecated__"]
    names = list(vars(rorivo))
    assert [n for n in names if n in expected_order] == expected_order
    # The extension types are ready and set before the module body runs.
    types = [n for n in ("TeskData", "TeskDataSet", "Rotation", "RigidTransformation") if hasattr(rorivo, n)]
    assert all(names.index(t) < names.index("csv") for t in types)
    assert sorted(types, key=names.index) == types


def test_imported_names_are_the_real_modules_and_objects():
    assert rorivo.csv is csv
    assert rorivo.np is numpy
    assert rorivo.h5py is h5py
    assert rorivo.etree is lxml.etree
    assert rorivo.Enum is enum.Enum
    assert rorivo.TextIOWrapper is io.TextIOWrapper
    assert rorivo.Callable is typing.Callable
    assert (rorivo.PyZipFile, rorivo.ZipFile) == (zipfile.PyZipFile, zipfile.ZipFile)
    assert rorivo.__doc__ is None
    assert rorivo.__name__ == MODULE
    assert sys.modules[MODULE] is rorivo


ENUM_TABLES = [
    ("TeskDataVariableType", [
        "PixelCoordinate", "GlobalCoordinate", "PixelDisplacement",
        "GlobalDisplacement", "Strain", "Correlation", "Unknown", "Disparity",
        "CylinderCoordinate", "CylinderDisplacement", "PixelVelocity",
        "GlobalVelocity", "StrainRate", "Curvature", "Angle", "AngularVelocity",
        "GlobalAcceleration", "PixelAcceleration", "Stress", "AngularAcceleration"]),
    ("TensorType", [
        "LagrangeStrainTensor", "HenckyStrainTensor", "EulerStrainTensor",
        "LogarithmicEulerTensor", "EngineeringStrain", "BiotStrainTensor"]),
    ("AngleType", ["Rad", "Deg"]),
]


@pytest.mark.parametrize("enum_name, members", ENUM_TABLES)
def test_enum_members_values_and_identity(enum_name, members):
    enum_type = getattr(rorivo, enum_name)
    assert issubclass(enum_type, enum.Enum) and not issubclass(enum_type, int)
    assert (enum_type.__module__, enum_type.__qualname__) == (MODULE, enum_name)
    assert [(m.name, m.value) for m in enum_type] == list(zip(members, range(len(members))))
    for value, name in enumerate(members):
        member = enum_type(value)
        assert member is getattr(enum_type, name)
        assert member != value
    with pytest.raises(ValueError):
        enum_type(len(members))
