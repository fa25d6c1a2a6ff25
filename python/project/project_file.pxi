# A project file (".z3o"): a zip archive whose member "project.xml" holds the
# project document. The open document lives in memory as an lxml tree (`root`);
# every getter and setter works on that tree and nothing reaches the disk until
# save_project. The tree work itself is in the files beside this one.

@cython.annotation_typing(False)
class ProjectFile:
    """Implements reading and writing some basic components of a Tesk-3D project."""

    root: etree._Element | None = None
    project_file: str | None = None
    startpoint_list: list[str] = []
    # The archives the open project was read from or saved to, newest first,
    # with the members each held then, from which saves carry its other members.
    __archives = ()
    # What lookups found in the open document (see DocumentIndex).
    __index = None

    def __init__(self, str source: str | None = None) -> None:
        """Opens the project file `source`, or makes a new project in memory
        when no file of that name exists; None gives an empty object.

        A mistyped name therefore gives a new, empty project rather than an
        error, and save_project() then creates that file: test
        os.path.exists(source) first where the project must exist.

        Raises:
            ValueError: "... is not a valid Tesk3D project file." for a name not
                ending ".z3o"; "Could not process ..." for a file that is no
                readable project.
        """
        # Each object owns its list: appending to the class-level one would
        # show in every project.
        self.startpoint_list = []
        if source is None:
            return
        check_project_file_name(source)
        if os.path.exists(source):
            self.load(source)
        else:
            self.create_project_file(source)

    def reset(self) -> None:
        """Forgets the open project: the object becomes empty."""
        self.root = None
        self.project_file = None
        self.startpoint_list = []
        self.__archives = ()
        self.__index = None

    def is_empty(self) -> bool:
        """True when no project is open."""
        return self.root is None

    def create_project_file(self, str file_name not None: str, str project_directory: str | None = None) -> None:
        """The file is only created in memory. Call save_project to save it.

        Args:
            file_name: The name of the project file; a name without extension
                gets ".z3o".
            project_directory: The project's directory, or None for the folder
                of file_name.

        Raises:
            ValueError: "... is not a valid Tesk3D project file." for an extension
                other than ".z3o"; the object is then empty.
        """
        self.reset()
        self.set_project_file_name(file_name)
        root = etree.Element("project")
        root.set("structure_version", "3")
        root.set("activeWorkspace", "main")
        if project_directory is None:
            project_directory = os.path.dirname(os.path.abspath(file_name))
        root.set("dir", project_directory)
        self.root = root

    def set_project_file_name(self, str file_name not None: str) -> None:
        """Names the project file; a name without extension gets ".z3o"."""
        extension = os.path.splitext(file_name)[1]
        if extension == "":
            file_name += ".z3o"
        elif extension != ".z3o":
            raise ValueError(file_name + " is not a valid Tesk3D project file.")
        self.project_file = file_name

    def load(self, str source not None: str) -> None:
        """Loads a project from a Tesk-3D project file.

        Args:
            source: The path of the project file, ending ".z3o".

        Raises:
            ValueError: "... is not a valid Tesk3D project file." for a name not
                ending ".z3o"; "Could not process ..." for a file that is missing
                or no readable project, with the first error as its cause. The
                object is then empty.
        """
        self.reset()
        check_project_file_name(source)
        try:
            root, known = read_project_archive(source)
        except Exception as error:
            raise ValueError("Could not process " + source) from error
        self.root = root
        self.project_file = source
        self.__archives = (known,)

    def save_project(self, str file_name: str | None = None) -> None:
        """Saves the project file

        Args:
            file_name: The file to save to, ".z3o" appended when it does not end
                so; None saves to the project's own file, which stays the
                project's file either way.

        Raises:
            AttributeError: "ProjectFile is not initialized" for an empty object.
            ValueError: naming the bound, for a project document an open would
                refuse (too much markup, nesting or too long a name, entities);
                nothing is written.
            BadZipFile: when the target holds a damaged member the project
                carries; nothing is written.
            PermissionError: when the target may not be written, or is a link in
                a sticky folder that neither the saver nor the folder's owner
                made.
            OSError: when the file cannot be written otherwise (a missing folder,
                a full disk). A failed save leaves the target as it was.

        Warns:
            UserWarning: for an archive passed over, and naming the members
                that no archive the project knows holds any more.
        """
        check_project_open(self)
        if self.project_file is None:
            raise AttributeError("ProjectFile is not initialized")
        cdef str target = self.project_file if file_name is None else file_name
        if not target.endswith(".z3o"):
            target += ".z3o"
        document = etree.tostring(self.root, encoding="utf-8", xml_declaration=True,
                                  pretty_print=True, doctype="<!DOCTYPE projml>")
        check_document_opens(self.root, document)
        self.__archives = save_project_archive(target, document, self.__archives)

    def get_data_files(self) -> list[str]:
        """Returns the data files of every file group."""
        check_project_open(self)
        return group_entry_texts(self.root, "datafile")

    def set_data_files(self, list data_files not None: list[str]) -> None:
        """Replaces the data files of the project."""
        check_project_open(self)
        replace_group_entries(self.root, "datafile", data_files)

    def get_deformed_images(self) -> list[str]:
        """Returns the deformed images of every file group."""
        check_project_open(self)
        return group_entry_texts(self.root, "deformed")

    def set_deformed_images(self, list deformed_images not None: list[str]) -> None:
        """Replaces the deformed images of the project."""
        check_project_open(self)
        replace_group_entries(self.root, "deformed", deformed_images)

    def get_reference_image(self) -> str | None:
        """Returns the reference image, or None when the project has none.

        Edits made through `root` are seen, except an element made a file
        group's reference (renamed, inserted, moved, put in place of another,
        appended inside one, or an empty reference given a text) among or
        inside the elements that stand before the reference this method last
        found, other than as its group's first child or the child just
        before it, or among the children of a group of an earlier tag other
        than as its first or last: seeing those would take the walk through
        the document that remembering the reference saves. Make such edits
        before the first lookup.
        """
        check_project_open(self)
        return first_reference_image(self.root, self.__document_index())

    def set_reference_image(self, str reference_image not None: str) -> None:
        """Sets the reference image of the project."""
        check_project_open(self)
        set_group_reference(self.root, reference_image)

    def get_project_calibration(self) -> ProjectCalibration:
        """Returns the calibration of the project."""
        check_project_open(self)
        calibration = ProjectCalibration()
        calibration.read_calibration(self.root)
        return calibration

    def set_project_calibration(self, ProjectCalibration project_calibration not None: ProjectCalibration) -> None:
        """Replaces the calibration of the project."""
        check_project_open(self)
        project_calibration.write_calibration(self.root)

    def get_startpoints(self) -> list[str]:
        """Returns the list of startpoints."""
        check_project_open(self)
        self.startpoint_list = stored_start_point_names(self.root)
        return self.startpoint_list

    def add_startpoint(self) -> str:
        """Adds a new startpoint."""
        check_project_open(self)
        if not self.startpoint_list:
            self.get_startpoints()
        name = new_start_point_name(self.startpoint_list)
        self.startpoint_list.append(name)
        return name

    def set_startpoint_guess(self, str start_point not None: str, str image_name not None: str,
                             position: tuple[float] | list[float],
                             du: tuple[float] | list[float],
                             dv: tuple[float] | list[float]) -> None:
        """Sets a startpoint guess for the image

        Args:
            start_point: The start point's name, from get_startpoints or
                add_startpoint.
            image_name: The image the guess is for.
            position: The start point's position in that image, two numbers.
            du: The u derivative there, two numbers.
            dv: The v derivative there, two numbers.

        Raises:
            AttributeError: "ProjectFile is not initialized", "The project does
                not have a reference image", or "The startpoint is not in the
                project. Use add_startpoint first".
            TypeError: when position, du or dv is no list or tuple of two
                numbers.
            ValueError: "Project does not contain directory parameter.". Each
                comes before the document is changed.

        Edits made through `root` are seen as get_reference_image says, and
        among a start point's guesses except a guess for `image_name` put,
        other than as the last child, among those this method has read (from
        the last guess back to the earliest of the images looked up): by an
        insert, a move, a rename to "guess" or a change of its "img".
        """
        check_project_open(self)
        arguments = (("position", position), ("du", du), ("dv", dv))
        for name, pair in arguments:
            if not isinstance(pair, (list, tuple)) or len(pair) != 2:
                raise TypeError(name + " must be a tuple or list of size 2")
        values = " ".join([number_list_text(pair, name) for name, pair in arguments])
        reference_image = self.get_reference_image()
        if reference_image is None:
            raise AttributeError("The project does not have a reference image")
        if not self.startpoint_list:
            self.get_startpoints()
        if start_point not in self.startpoint_list:
            raise AttributeError("The startpoint is not in the project. Use add_startpoint first")
        project_directory = self.root.get("dir")
        if project_directory is None:
            raise ValueError("Project does not contain directory parameter.")
        write_guess(self.root, self.__document_index(), start_point, reference_image,
                    os.path.join(project_directory, reference_image), image_name, values)

    def get_aoi_polygon_masks(self) -> list[AOIPolygon]:
        """Returns the list of AOIPolygon masks."""
        check_project_open(self)
        return stored_polygon_masks(self.root)

    @cython.embedsignature(False)
    def set_aoi_polygon_masks(self, list masks not None: list[AOIPolygon], width: int, height: int) -> None:
        """ProjectFile.set_aoi_polygon_masks(self, list masks: list[AOIPolygon], int width: int, int height: int) -> None

Sets the AOIPolygon masks

The reference image is found as get_reference_image finds it, with the same
edits through `root` unseen."""
        exact_argument(width, int, "width")
        exact_argument(height, int, "height")
        check_project_open(self)
        reference_image = self.get_reference_image()
        if reference_image is None:
            raise AttributeError("The project does not have a reference image")
        polygon_mask = new_polygon_mask(masks, width, height)
        aoi_node(self.root, reference_image).append(polygon_mask)

    def get_analog_data_csv(self) -> dict | None:
        """Returns the analog data csv as a dictionary.

        The dictionary has a key "header" that contains the CSV header and
        then a key for each element in the header. None when the project has
        no analog data.
        """
        check_project_open(self)
        if self.project_file is None:
            raise AttributeError("Project file is not initialized")
        member = analog_data_member(self.root)
        if member is None:
            return None
        try:
            return read_analog_table(self.project_file, member)
        except Exception as error:
            raise ValueError("Could not process " + self.project_file) from error

    def __document_index(self):
        """What lookups found in the open document, forgotten when `root`
        was replaced."""
        if self.__index is None or self.__index.root is not self.root:
            self.__index = DocumentIndex(self.root)
        return self.__index


cdef int check_project_open(object project) except -1:
    if project.is_empty():
        raise AttributeError("ProjectFile is not initialized")
    return 0


cdef int check_project_file_name(str name) except -1:
    if not name.endswith(".z3o"):
        raise ValueError(name + " is not a valid Tesk3D project file.")
    return 0

