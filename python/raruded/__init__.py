"""Result data of digital image correlation: the extension module is ``raruded.rorivo.rorivo``."""
