"""A project of n steps (a data file, a deformed image and a start-point
guess per step, an analog-data member of n rows) opened, saved, listed and
edited by ours and by the peer a user would write by hand, on the same
document, each call doing the same work to the same resulting document:

- open: zipfile reading "project.xml" and lxml parsing it with the same
  parser options (ours also counts the markup of the document it opens);
- save: lxml serialising the tree and zipfile writing the archive with the
  analog member carried over, to a temporary file that is synced and renamed
  over the target, whose folder is synced then, as ours does. Both copy the
  member's compressed bytes: zipfile has no call for it, so the peer writes
  the member's local header and bytes itself and hands zipfile the record
  for its central directory;
- round trip: open and save, both as above;
- get_data_files: the text of each "datafile" of each file group;
- get_startpoints: the names that the XPath "//projectaois/startpoint" finds
  (each start-point tag whose list sits under the root), the meaning ours
  gives;
- set_data_files: every data file renamed, lxml removing the old entries and
  appending new ones with SubElement in place;
- set_startpoint_guess: the guess for the last step's image changed, lxml
  taking the reference image from a compiled XPath "files_3d/reference[1]",
  which stops at the first match as ours does (findtext would look through
  every child of the group for a second one), the start point by its name
  and the image's last guess from the end;
- first_guess: the first set_startpoint_guess after opening, for the image
  of the middle step, against lxml taking the documented steps literally:
  the reference image by `find` and the XPath "//files_3d/reference/text()",
  the start points by the XPaths "//projectaois/<tag>", the start point by
  its name and the guess as the last of the children whose "img" matches.

The documents are compared after the edits. A row at four times the size
shows that no operation grows faster than the project."""

import copy
import os
import shutil
import struct
import tempfile
import zipfile

import lxml.etree as etree

from timing import interleaved_medians, is_tiny, print_row
from raruded.rorivo.rorivo import AOIPolygon, ProjectFile


def make_project(path, steps):
    project = ProjectFile(path)
    project.set_reference_image("images/ref.tif")
    project.set_data_files([f"results/step_{k:06d}.out" for k in range(steps)])
    project.set_deformed_images([f"images/def_{k:06d}.tif" for k in range(steps)])
    name = project.add_startpoint()
    for k in range(steps):
        project.set_startpoint_guess(name, f"images/def_{k:06d}.tif", (1000.5 + k, 800.25), (1, 0), (0, 1))
    project.set_aoi_polygon_masks([AOIPolygon([10.0, 10.0, 2000.0, 10.0, 2000.0, 1500.0])], 2048, 1536)
    project.root.find("files_3d").append(etree.fromstring('<csvfile type="qintor">prj:/analog/run.csv</csvfile>'))
    project.save_project()
    table = "time,force\n" + "".join(f"{k * 0.1:.1f},{k * 1.5:.3f}\n" for k in range(steps))
    with zipfile.ZipFile(path, "a", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("pfs/analog/run.csv", table)


def ours_open(path):
    return ProjectFile(path)


def ours_round_trip(path):
    ProjectFile(path).save_project()


def peer_open(path):
    with zipfile.ZipFile(path) as archive:
        parser = etree.XMLParser(remove_blank_text=True, resolve_entities=False, load_dtd=False, no_network=True,
                                 huge_tree=True)
        return etree.fromstring(archive.read("project.xml"), parser)


def copy_member(source, info, archive):
    """Copies member `info` of the zipfile `source` into `archive`, open for
    writing, as it is stored: a local header with its CRC and sizes, its
    compressed bytes, and its record in the central directory."""
    source.fp.seek(info.header_offset)
    header = source.fp.read(30)
    name_length, extra_length = struct.unpack("<HH", header[26:30])
    source.fp.seek(name_length + extra_length, os.SEEK_CUR)
    carried = copy.copy(info)
    carried.flag_bits &= ~0x08  # the sizes are in the header: no data descriptor follows
    carried.header_offset = archive.fp.tell()
    archive.fp.write(carried.FileHeader())
    left = info.compress_size
    while left:
        chunk = source.fp.read(min(left, 1 << 20))
        if not chunk:
            raise SystemExit(f"{info.filename} runs past the end of its archive")
        archive.fp.write(chunk)
        left -= len(chunk)
    archive.filelist.append(carried)
    archive.NameToInfo[carried.filename] = carried
    archive.start_dir = archive.fp.tell()


def peer_save(root, path):
    document = etree.tostring(root, encoding="utf-8", xml_declaration=True, pretty_print=True,
                              doctype="<!DOCTYPE projml>")
    descriptor, temporary = tempfile.mkstemp(dir=os.path.dirname(path))
    with os.fdopen(descriptor, "wb") as sink:
        with zipfile.ZipFile(sink, "w") as archive, zipfile.ZipFile(path) as old:
            archive.writestr("project.xml", document)
            for info in old.infolist():
                if info.filename != "project.xml":
                    copy_member(old, info, archive)
        sink.flush()
        os.fsync(sink.fileno())
    os.replace(temporary, path)
    folder = os.open(os.path.dirname(path), os.O_RDONLY | os.O_DIRECTORY)
    try:
        os.fsync(folder)
    finally:
        os.close(folder)


def members(path):
    """Each member's name, compression and bytes, checked against its CRC."""
    with zipfile.ZipFile(path) as archive:
        return {info.filename: (info.compress_type, archive.read(info)) for info in archive.infolist()}


def peer_data_files(root):
    return [entry.text for tag in ("files", "files_3d", "files_2d") if (group := root.find(tag)) is not None
            for entry in group.iterchildren("datafile")]


def peer_startpoints(root):
    return [point.get("zor") for tag in ("startpoint", "startpoint_3d", "startpoint_2d")
            if root.find("projectaois/" + tag) is not None for point in root.xpath("//projectaois/" + tag)]


def peer_set_data_files(root, names):
    group = root.find("files_3d")
    for old in group.findall("datafile"):
        group.remove(old)
    for name in names:
        etree.SubElement(group, "datafile").text = name


FIRST_REFERENCE = etree.XPath("files_3d/reference[1]")


def peer_set_startpoint_guess(root, name, image, position, du, dv):
    reference = FIRST_REFERENCE(root)[0].text
    point = next(p for p in root.find("projectaois").iterchildren("startpoint") if p.get("zor") == name)
    guess = next(g for g in point.iterchildren("guess", reversed=True) if g.get("img") == image)
    guess.set("score", "-1")
    guess.set("type", "ref" if image == reference else "user")
    guess.text = " ".join(str(value) for value in (*position, *du, *dv))


def peer_first_guess(root, name, image, position, du, dv):
    for tag in ("files", "files_3d", "files_2d"):
        if root.find(tag + "/reference") is not None:
            reference = str(root.xpath("//" + tag + "/reference/text()")[0])
            break
    if name not in peer_startpoints(root):
        raise SystemExit(f"{name} is not stored")
    point = next(p for p in root.find("projectaois").iterchildren("startpoint") if p.get("zor") == name)
    guess = None
    for candidate in point.iterchildren("guess"):
        if candidate.get("img") == image:
            guess = candidate
    guess.set("score", "-1")
    guess.set("type", "ref" if image == reference else "user")
    guess.text = " ".join(str(value) for value in (*position, *du, *dv))


def first_guess_row(ours_path, peer_path, n, repeats):
    """The first guess of each of `repeats` projects opened beforehand, which
    are freed only after the timing."""
    guess = ("startpoint_3d", f"images/def_{n // 2:06d}.tif", (1.5, 2.5), (1, 0), (0, 1))
    projects = [ProjectFile(ours_path) for _ in range(repeats)]
    roots = [peer_open(peer_path) for _ in range(repeats)]
    done = []

    def ours():
        done.append(projects.pop())
        done[-1].set_startpoint_guess(*guess)

    def peer():
        done.append(roots.pop())
        peer_first_guess(done[-1], *guess)

    print_row(f"first_guess_{n}", *interleaved_medians([ours, peer], repeats))


def operation_rows(ours_path, peer_path, n, repeats):
    project, root = ProjectFile(ours_path), peer_open(peer_path)
    name = project.get_startpoints()[0]
    image = f"images/def_{n - 1:06d}.tif"
    renamed = [entry.replace(".out", "_s.out") for entry in project.get_data_files()]
    guess = (name, image, (1.5, 2.5), (1, 0), (0, 1))
    rows = [
        ("get_data_files", project.get_data_files, lambda: peer_data_files(root), repeats),
        ("get_startpoints", project.get_startpoints, lambda: peer_startpoints(root), repeats),
        ("set_data_files", lambda: project.set_data_files(renamed), lambda: peer_set_data_files(root, renamed),
         repeats),
        # A call takes microseconds: more runs steady the median.
        ("set_startpoint_guess", lambda: project.set_startpoint_guess(*guess),
         lambda: peer_set_startpoint_guess(root, *guess), 20 * repeats),
    ]
    for label, ours, peer, runs in rows:
        if ours() != peer():
            raise SystemExit(f"{label} of {n} steps: ours and the peer answer differently")
        print_row(f"{label}_{n}", *interleaved_medians([ours, peer], runs))
    if etree.tostring(project.root) != etree.tostring(root):
        raise SystemExit(f"the documents of {n} steps differ after the edits")


def main():
    steps, repeats = (100, 3) if is_tiny() else (10_000, 7)
    with tempfile.TemporaryDirectory() as folder:
        for n in (steps, 4 * steps):
            ours_path, peer_path = f"{folder}/ours_{n}.z3o", f"{folder}/peer_{n}.z3o"
            make_project(ours_path, n)
            shutil.copyfile(ours_path, peer_path)
            if n == steps:
                opened, root = ours_open(ours_path), peer_open(peer_path)
                print_row(f"project_open_{n}", *interleaved_medians(
                    [lambda: ours_open(ours_path), lambda: peer_open(peer_path)], repeats))
                print_row(f"project_save_{n}", *interleaved_medians(
                    [opened.save_project, lambda: peer_save(root, peer_path)], repeats))
                if members(ours_path) != members(peer_path):
                    raise SystemExit(f"the archives of {n} steps differ after the saves")
            print_row(f"project_round_trip_{n}", *interleaved_medians(
                [lambda: ours_round_trip(ours_path), lambda: peer_save(peer_open(peer_path), peer_path)], repeats))
            first_guess_row(ours_path, peer_path, n, repeats)
            operation_rows(ours_path, peer_path, n, repeats)


if __name__ == "__main__":
    main()
