import raruded.rorivo.rorivo as rorivo


def test_enums_have_their_members_in_order():
    assert [m.value for m in rorivo.TeskDataVariableType] == list(range(20))
    assert rorivo.TeskDataVariableType(6) is rorivo.TeskDataVariableType.Unknown
    assert [m.name for m in rorivo.TensorType] == [
        "LagrangeStrainTensor", "HenckyStrainTensor", "EulerStrainTensor",
        "LogarithmicEulerTensor", "EngineeringStrain", "BiotStrainTensor"]
    assert rorivo.AngleType.Deg.value == 1
    assert rorivo.TensorType.LagrangeStrainTensor != 0
    assert rorivo.TensorType.__module__ == "raruded.rorivo.rorivo"


def test_deprecation_flag_is_set_at_import():
    assert rorivo.__warn_deprecated__ is True
