"""A long series with several start points, as the library saves it: n images
(a data file and a deformed image each) and four start points with a guess
for every image, the guesses' numbers as a tracker reports them. Opened by
ours and parsed by the peer, lxml with the same parser options reading the
same bytes from the archive with zipfile, each side alone in a fresh process
(the sides in turn, medians); the rows end with the minor page faults of
each side's open, some 4 KiB each. The real size is 250,000 images (some
150 MB); `--images 1000000` gives the million-image series (580 MB, some
6 GB while it is made and 5 GB for each open)."""

import argparse
import os
import tempfile
import zipfile

import lxml.etree as etree

from timing import fresh_process_medians, in_fresh_process, is_tiny, print_row
from raruded.rorivo.rorivo import ProjectFile

START_POINTS = 4


def make_series(path, images):
    """Saves the series of `images` images at `path` through ProjectFile;
    the guesses go in through `root`, which costs no more than appending."""
    project = ProjectFile(path)
    project.set_reference_image("images/ref.tif")
    project.set_data_files([f"results/step_{k:07d}.out" for k in range(images)])
    project.set_deformed_images([f"images/def_{k:07d}.tif" for k in range(images)])
    for name in [project.add_startpoint() for _ in range(START_POINTS)]:
        project.set_startpoint_guess(name, "images/ref.tif", (1000.5, 800.25), (1, 0), (0, 1))
    for point in project.root.find("projectaois"):
        for k in range(images):
            guess = etree.SubElement(point, "guess", img=f"images/def_{k:07d}.tif", score="-1", type="user")
            guess.text = f"{1000.5 + k * 0.25} {800.25 - k * 0.125} 1.0025 -0.0013 0.0021 0.9975"
    project.save_project()


def ours_open(path):
    return ProjectFile(path)


def peer_open(path):
    with zipfile.ZipFile(path) as archive:
        parser = etree.XMLParser(remove_blank_text=True, resolve_entities=False, load_dtd=False, no_network=True,
                                 huge_tree=True)
        return etree.fromstring(archive.read("project.xml"), parser)


def main():
    arguments = argparse.ArgumentParser()
    arguments.add_argument("--tiny", action="store_true")
    arguments.add_argument("--images", type=int, default=250_000)
    images = 1_000 if is_tiny() else arguments.parse_args().images
    repeats = 1 if is_tiny() else 3
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "series.z3o")
        make_series(path, images)
        (ours, ours_faults), (peer, peer_faults) = fresh_process_medians(
            [in_fresh_process(ours_open, path), in_fresh_process(peer_open, path)], repeats)
        print_row(f"open_series_{images}x{START_POINTS}", ours, peer,
                  f"zipfile and lxml parsing the {os.path.getsize(path)} bytes", (ours_faults, peer_faults))


if __name__ == "__main__":
    main()
