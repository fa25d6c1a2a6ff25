# An area of interest drawn as a polygon with holes, with the subset and step
# sizes of its correlation. It only holds and checks values; ProjectFile reads
# and writes it as a polygon mask of the project document.

@cython.annotation_typing(False)
class AOIPolygon:
    """Implements a polygon with cutouts used to define AOIs."""

    outline: list[float] | None = None
    cutouts: list[list[float]]
    subset_size: int = 29
    step_size: int = 7

    def __init__(self, list outline: list[float] | None = None) -> None:
        # Each polygon owns its cut-out list: a class-level list would be
        # shared by every polygon.
        self.cutouts = []
        if outline is not None:
            self.set_outline(outline)

    def set_outline(self, list outline not None: list[float]) -> None:
        """Sets the polygon outline."""
        check_even_length(outline)
        self.outline = outline

    def set_cutouts(self, list cutouts not None: list[list[float]]) -> None:
        """Sets the polygon cutouts."""
        # A new list rather than emptying the old one, which may be the very
        # argument (polygon.set_cutouts(polygon.cutouts)).
        self.cutouts = []
        for cutout in cutouts:
            self.add_cutout(cutout)

    def add_cutout(self, list cutout not None: list[float]) -> None:
        """Adds a cutout to the polygon."""
        check_even_length(cutout)
        self.cutouts.append(cutout)

    @cython.embedsignature(False)
    def set_subset_size(self, subset_size: int) -> None:
        """AOIPolygon.set_subset_size(self, int subset_size: int) -> None

Sets the subset size for the AOI."""
        exact_argument(subset_size, int, "subset_size")
        if subset_size % 2 == 0:
            raise ValueError("The subset size should be an odd number")
        if subset_size > 151 or subset_size < 9:
            raise ValueError("The subset size should be between 9 and 151")
        self.subset_size = subset_size

    @cython.embedsignature(False)
    def set_step_size(self, step_size: int) -> None:
        """AOIPolygon.set_step_size(self, int step_size: int) -> None

Sets the step size for the AOI."""
        exact_argument(step_size, int, "step_size")
        if step_size > 30 or step_size < 1:
            raise ValueError("The step size should be between 1 and 30")
        self.step_size = step_size


cdef int check_even_length(list coordinates) except -1:
    """A flat x, y list holds whole points."""
    if len(coordinates) % 2:
        raise ValueError("The size of the list is not even")
    return 0
