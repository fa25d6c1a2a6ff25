"""The main job: import the module and show what it offers."""

import raruded.rorivo.rorivo as rorivo

print("tensor types:", [t.name for t in rorivo.TensorType])
print("variable types:", len(rorivo.TeskDataVariableType))
