"""Opening, listing, editing and saving a project of n steps (a data file, a
deformed image and a start-point guess per step, an analog-data member of n
rows) against the peer a user would write by hand: zipfile reading
"project.xml", lxml parsing it with the same parser options, lxml
serialising it and zipfile writing the archive with the analog member carried
over, to a temporary file that is synced and renamed over the target, whose
folder is synced then, as ours does. zipfile carries a member only by inflating and deflating it again, to
the same bytes; ours copies its compressed bytes, and also counts the markup
of the document it opens. The round trip of ours also lists the data files and start points,
replaces every data file and changes the guess of the last step, work the
peer does not do; a row at four times the size shows that no step grows
faster than the project."""

import os
import tempfile
import zipfile

import lxml.etree as etree

from timing import is_tiny, median_seconds, print_row
from raruded.rorivo.rorivo import AOIPolygon, ProjectFile


def make_project(path, steps):
    project = ProjectFile(path)
    project.set_reference_image("images/ref.tif")
    project.set_data_files([f"results/step_{k:06d}.out" for k in range(steps)])
    project.set_deformed_images([f"images/def_{k:06d}.tif" for k in range(steps)])
    name = project.add_startpoint()
    for k in range(min(steps, 50)):
        project.set_startpoint_guess(name, f"images/def_{k:06d}.tif", (1000.5 + k, 800.25), (1, 0), (0, 1))
    # The guesses of the other steps in one go: set one by one they would
    # make building the fixture, not the benchmark, quadratic.
    point = project.root.find("projectaois/startpoint")
    for k in range(50, steps):
        guess = etree.SubElement(point, "guess", img=f"images/def_{k:06d}.tif", score="-1", type="user")
        guess.text = f"{1000.5 + k} 800.25 1 0 0 1"
    project.set_aoi_polygon_masks([AOIPolygon([10.0, 10.0, 2000.0, 10.0, 2000.0, 1500.0])], 2048, 1536)
    project.root.find("files_3d").append(etree.fromstring('<csvfile type="qintor">prj:/analog/run.csv</csvfile>'))
    project.save_project()
    table = "time,force\n" + "".join(f"{k * 0.1:.1f},{k * 1.5:.3f}\n" for k in range(steps))
    with zipfile.ZipFile(path, "a", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("pfs/analog/run.csv", table)


def ours_open(path):
    return ProjectFile(path)


def ours_round_trip(path):
    project = ProjectFile(path)
    files = project.get_data_files()
    points = project.get_startpoints()
    project.set_data_files([name.replace(".out", "_s.out") for name in files])
    project.set_startpoint_guess(points[0], f"images/def_{len(files) - 1:06d}.tif", (1.5, 2.5), (1, 0), (0, 1))
    project.save_project()


def peer_open(path):
    with zipfile.ZipFile(path) as archive:
        parser = etree.XMLParser(remove_blank_text=True, resolve_entities=False, load_dtd=False, no_network=True)
        return etree.fromstring(archive.read("project.xml"), parser)


def peer_save(root, path):
    document = etree.tostring(root, encoding="utf-8", xml_declaration=True, pretty_print=True,
                              doctype="<!DOCTYPE projml>")
    descriptor, temporary = tempfile.mkstemp(dir=os.path.dirname(path))
    with os.fdopen(descriptor, "wb") as sink:
        with zipfile.ZipFile(sink, "w") as archive, zipfile.ZipFile(path) as old:
            archive.writestr("project.xml", document)
            for info in old.infolist():
                if info.filename != "project.xml":
                    carried = zipfile.ZipInfo(info.filename, info.date_time)
                    carried.compress_type = info.compress_type
                    with old.open(info) as source, archive.open(carried, "w") as copy:
                        while chunk := source.read(1 << 20):
                            copy.write(chunk)
        sink.flush()
        os.fsync(sink.fileno())
    os.replace(temporary, path)
    folder = os.open(os.path.dirname(path), os.O_RDONLY | os.O_DIRECTORY)
    try:
        os.fsync(folder)
    finally:
        os.close(folder)


def main():
    steps, repeats = (100, 3) if is_tiny() else (10_000, 7)
    with tempfile.TemporaryDirectory() as folder:
        for n in (steps, 4 * steps):
            ours_path, peer_path = f"{folder}/ours_{n}.z3o", f"{folder}/peer_{n}.z3o"
            make_project(ours_path, n)
            with open(ours_path, "rb") as source, open(peer_path, "wb") as copy:
                copy.write(source.read())
            opened = ours_open(ours_path)
            root = peer_open(peer_path)
            peer_round_trip = median_seconds(lambda: peer_save(peer_open(peer_path), peer_path), repeats)
            if n == steps:
                print_row(f"project_open_{n}", median_seconds(lambda: ours_open(ours_path), repeats),
                          median_seconds(lambda: peer_open(peer_path), repeats))
                print_row(f"project_save_{n}", median_seconds(opened.save_project, repeats),
                          median_seconds(lambda: peer_save(root, peer_path), repeats))
            print_row(f"project_round_trip_{n}", median_seconds(lambda: ours_round_trip(ours_path), repeats),
                      peer_round_trip)


if __name__ == "__main__":
    main()
