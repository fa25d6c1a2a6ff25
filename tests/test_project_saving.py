"""Saving a project archive: the document written, and a save that fails or
is killed leaves the old archive untouched and nothing beside it; links and
modes as the library's file replacement keeps them. Which other members a
save carries is tested in test_project_carrying.py."""
import errno
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import time
import zipfile
from pathlib import Path

import pytest

from child import WAIT_SECONDS, assert_nothing_left_beside, child_environment, run_bounded, run_python, start_python
from data_files import data_image
from project_archives import group, members, rich_archive, write_project
import raruded.rorivo.rorivo as rorivo
from raruded.rorivo.rorivo import ProjectFile, TeskDataSet


def test_the_document_is_stamped_with_the_time_of_the_save(tmp_path):
    # Zip stamps a member with its local time in steps of two seconds.
    started = time.time() - 2
    ProjectFile(str(tmp_path / "p.z3o")).save_project()
    with zipfile.ZipFile(tmp_path / "p.z3o") as archive:
        stamp = time.mktime(archive.getinfo("project.xml").date_time + (0, 0, -1))
    assert started <= stamp <= time.time()


STALLED_SAVE = """
import sys, time, zipfile
import raruded.rorivo.rorivo as rorivo

class Stalled(zipfile.ZipFile):
    # Writes the document, then waits to be killed.
    def writestr(self, *args, **kwargs):
        super().writestr(*args, **kwargs)
        print("writing", flush=True)
        time.sleep(60)

rorivo.ZipFile = Stalled
project = rorivo.ProjectFile(sys.argv[1])
project.set_data_files(["new"])
project.save_project(sys.argv[2])
"""


@pytest.mark.parametrize("target", ["p.z3o", "copy.z3o"], ids=["in-place", "save-as"])
def test_a_save_killed_while_it_writes_leaves_nothing_beside_the_project(tmp_path, target):
    # Killed saves used to leave "p.z3o.tmp.<pid>.<hex>" behind.
    path = rich_archive(tmp_path / "p.z3o")
    before = (tmp_path / "p.z3o").read_bytes()
    saving = start_python(STALLED_SAVE, path, tmp_path / target)
    try:
        assert saving.stdout.readline() == b"writing\n"
        saving.send_signal(signal.SIGKILL)
        assert saving.wait(60) == -signal.SIGKILL
    finally:
        saving.kill()
    assert_nothing_left_beside(tmp_path / target, kept=["p.z3o"])
    assert (tmp_path / "p.z3o").read_bytes() == before and not (tmp_path / "copy.z3o").exists()


SAVE_UNDER_A_FILE_SIZE_LIMIT = """
import resource, signal, sys
from raruded.rorivo.rorivo import ProjectFile, TeskDataSet
from data_files import data_image
project = ProjectFile(sys.argv[1])
project.set_data_files([f"step_{k:05d}.out" for k in range(10_000)])
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
resource.setrlimit(resource.RLIMIT_FSIZE, (64 << 10, resource.RLIM_INFINITY))
try:
    project.save_project()
except OSError as error:
    print(type(error).__name__, error.errno)
"""


def test_a_write_that_fails_part_way_leaves_the_old_archive(tmp_path):
    # A file size limit makes the write fail part way, as a full disk would.
    path = rich_archive(tmp_path / "p.z3o")
    before = (tmp_path / "p.z3o").read_bytes()
    done = run_python(SAVE_UNDER_A_FILE_SIZE_LIMIT, args=[path])
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["OSError", "27"]  # EFBIG
    assert (tmp_path / "p.z3o").read_bytes() == before and os.listdir(tmp_path) == ["p.z3o"]


@pytest.mark.parametrize("make, error", [
    (lambda d: str(d / "missing" / "p.z3o"), FileNotFoundError),
    (lambda d: (d / "dir.z3o").mkdir() or str(d / "dir.z3o"), IsADirectoryError),
    (lambda d: os.mkfifo(d / "pipe.z3o") or str(d / "pipe.z3o"), OSError),
], ids=["missing-directory", "directory", "pipe"])
def test_targets_that_cannot_be_replaced(tmp_path, make, error):
    target = make(tmp_path)
    before = sorted(os.listdir(tmp_path))
    project = ProjectFile(str(tmp_path / "p.z3o"))
    with pytest.raises(error) as caught:
        project.save_project(target)
    assert caught.value.filename == os.path.realpath(target)
    assert sorted(os.listdir(tmp_path)) == before


@pytest.mark.skipif(os.geteuid() == 0, reason="the superuser may write any file")
def test_a_read_only_project_stays_protected(tmp_path):
    path = write_project(tmp_path / "p.z3o")
    os.chmod(path, 0o444)
    with pytest.raises(PermissionError):
        ProjectFile(path).save_project()


def test_a_link_stays_a_link(tmp_path):
    (tmp_path / "real").mkdir()
    real = write_project(tmp_path / "real" / "p.z3o", group("files", ("datafile", "old")), {"keep.txt": "kept"})
    link = tmp_path / "link.z3o"
    link.symlink_to(real)
    project = ProjectFile(str(link))
    project.set_data_files(["new"])
    project.save_project()
    assert link.is_symlink() and ProjectFile(real).get_data_files() == ["new"]
    assert members(real)["keep.txt"] == b"kept"


def test_file_modes(tmp_path):
    path = write_project(tmp_path / "p.z3o")
    os.chmod(path, 0o640)
    ProjectFile(path).save_project()
    assert stat.S_IMODE(os.stat(path).st_mode) == 0o640
    old_mask = os.umask(0o027)
    try:
        ProjectFile(str(tmp_path / "new.z3o")).save_project()
    finally:
        os.umask(old_mask)
    assert stat.S_IMODE(os.stat(tmp_path / "new.z3o").st_mode) == 0o640


class InterruptedArchive(zipfile.ZipFile):
    """Writes the document, then is interrupted, as by Ctrl-C."""

    def writestr(self, *args, **kwargs):
        super().writestr(*args, **kwargs)
        raise KeyboardInterrupt


def test_an_interrupted_save_leaves_the_old_archive(tmp_path, monkeypatch):
    path = rich_archive(tmp_path / "p.z3o")
    before = (tmp_path / "p.z3o").read_bytes()
    project = ProjectFile(path)
    project.set_data_files(["new"])
    monkeypatch.setattr(rorivo, "ZipFile", InterruptedArchive)
    with pytest.raises(KeyboardInterrupt):
        project.save_project()
    assert (tmp_path / "p.z3o").read_bytes() == before and os.listdir(tmp_path) == ["p.z3o"]


def test_a_long_name_beside_which_the_temporary_file_must_fit(tmp_path):
    path = str(tmp_path / ("é" * 125 + ".z3o"))  # 254 bytes, near the limit of a file name
    ProjectFile(path).save_project()
    ProjectFile(path).save_project()
    assert os.listdir(tmp_path) == [os.path.basename(path)]


def save_data_set(path):
    data_set = TeskDataSet()
    data_set.load(str(Path(path).with_name("source.out")))
    data_set.save(str(path))


@pytest.mark.skipif(os.geteuid() != 0, reason="only root can give a link to another user")
@pytest.mark.parametrize("save, error", [(lambda path: ProjectFile(str(path)).save_project(), PermissionError),
                                         # A data set's save says only that it failed, and the log why.
                                         (save_data_set, OSError)], ids=["project", "data-set"])
def test_another_users_link_in_a_shared_folder_is_not_followed(tmp_path, save, error):
    # A link that "nobody" put in a shared folder used to make the saver
    # replace the file it named, whatever its owner.
    mine = rich_archive(tmp_path / "mine.z3o")
    before = (tmp_path / "mine.z3o").read_bytes()
    shared = tmp_path / "shared"
    shared.mkdir()
    os.chmod(shared, 0o1777)
    (shared / "source.out").write_bytes(data_image(1))
    link = shared / "x.z3o"
    link.symlink_to(mine)
    # The link becomes user "nobody"'s, as if "nobody" had made it.
    os.lchown(link, 65534, 65534)
    with pytest.raises(error, match=re.escape(str(link))):
        save(link)
    assert (tmp_path / "mine.z3o").read_bytes() == before
    assert sorted(os.listdir(shared)) == ["source.out", "x.z3o"]
    assert sorted(os.listdir(tmp_path)) == ["mine.z3o", "shared"]
    # The superuser's own link there is followed.
    os.lchown(link, 0, 0)
    save(link)
    assert (tmp_path / "mine.z3o").read_bytes() != before


def test_a_link_loop_is_refused_with_its_name(tmp_path):
    loop = tmp_path / "loop.z3o"
    loop.symlink_to("loop.z3o")
    with pytest.raises(OSError) as caught:
        ProjectFile(str(loop)).save_project()
    assert (caught.value.errno, caught.value.filename) == (errno.ELOOP, str(loop))


SAVE_TRACED = """
import sys
from raruded.rorivo.rorivo import ProjectFile
ProjectFile(sys.argv[1]).save_project()
"""


@pytest.mark.skipif(shutil.which("strace") is None, reason="strace traces the system calls")
def test_a_save_syncs_the_folder_after_the_rename(tmp_path):
    # A completed save could be lost in a power cut: the rename was never synced.
    path = rich_archive(tmp_path / "p.z3o")
    log = tmp_path.parent / (tmp_path.name + ".trace")
    done = subprocess.run(["strace", "-f", "-qq", "-o", str(log), "-e", "trace=openat,rename,renameat,renameat2,fsync",
                           sys.executable, "-c", SAVE_TRACED, path], capture_output=True, text=True,
                          timeout=WAIT_SECONDS, env=child_environment())
    assert done.returncode == 0, done.stderr
    calls = log.read_text().splitlines()
    renamed = next(k for k, call in enumerate(calls) if "rename" in call and f'"{path}"' in call)
    opened = (re.search(rf'openat\(AT_FDCWD, "{re.escape(str(tmp_path))}", O_RDONLY.*O_DIRECTORY.* = (\d+)$', call)
              for call in calls[renamed:])
    folder = next(found.group(1) for found in opened if found)
    assert any(re.search(rf"fsync\({folder}\) += 0$", call) for call in calls[renamed:])


REOPENED = """
import lxml.etree as etree
from raruded.rorivo.rorivo import AOIPolygon, ProjectFile
project = ProjectFile(sys.argv[1])
project.set_reference_image("ref.tif")
edit = sys.argv[2]
if edit == "outline":
    # Traced around a 10,000 x 10,000 px image: 300,000 vertices of sub-pixel
    # positions, 11 million characters.
    project.set_aoi_polygon_masks([AOIPolygon([k * 0.7071067811865476 % 10_000 for k in range(600_000)])],
                                  10_000, 10_000)
    assert len(project.root.find("projectaois/aoinode/polygonmask/polygon/outline").text) > 10_000_000
elif edit == "data file name":
    project.set_data_files(["n" * 10_000_001])
elif edit == "nested":
    element = project.root
    for _ in range(2047):
        element = etree.SubElement(element, "x")
elif edit == "attribute":
    project.root.set("note", "v" * 10_000_001)
elif edit == "over 256 MB":
    # As a series of a million images with several start points is; long
    # names keep the child's memory small (bench/bench_long_series.py opens
    # the series itself).
    project.set_data_files(["s" * 140_000] * 2_000)
before = etree.tostring(project.root)
project.save_project()
del project
project = ProjectFile(sys.argv[1])
print(etree.tostring(project.root) == before)
"""


@pytest.mark.parametrize("edit", ["outline", "data file name", "nested", "attribute", "over 256 MB"])
def test_what_a_save_writes_opens_again(tmp_path, edit):
    # Each used to be saved and then refused by every open: libxml2's bounds
    # without huge_tree, on the text of an element and on nesting (256), or
    # the 256 MB cap on a document.
    assert run_bounded(REOPENED, 2 << 30, args=[tmp_path / "p.z3o", edit])[0] == "True"


REFUSED = """
import lxml.etree as etree
from raruded.rorivo.rorivo import ProjectFile
project = ProjectFile(sys.argv[1])
edit = sys.argv[2]
if edit == "nested":
    element = project.root
    for _ in range(2048):
        element = etree.SubElement(element, "x")
elif edit == "name":
    project.root.append(etree.Element("n" * 10_000_001))
elif edit == "elements":
    for _ in range(4_100_000):
        etree.SubElement(project.root, "a")
elif edit == "entity":
    project.root.find("files").append(etree.Entity("amp2"))
try:
    project.save_project()
except ValueError as error:
    print(error)
"""


OVER_THE_BOUNDS = {"nested": "<x>" * 2048 + "</x>" * 2048, "name": "<" + "n" * 10_000_001 + "/>",
                   "elements": "<a/>" * 4_100_000, "entity": "<files>&amp2;</files>"}


@pytest.mark.parametrize("edit, refusal", [
    ("nested", "The project document nests elements more than 2048 deep"),
    ("name", "The project document cannot be opened again: Name too long: NCName, line "),
    ("elements", "The project document holds more than 4000000 tags and attributes"),
    ("entity", "The project document uses entities"),
])
def test_a_save_refuses_what_no_open_would_read(tmp_path, edit, refusal):
    path = rich_archive(tmp_path / "p.z3o")
    before = (tmp_path / "p.z3o").read_bytes()
    refused = run_bounded(REFUSED, 1 << 30, args=[path, edit])[0]
    assert refused.startswith(refusal)
    # The same document, written by zipfile, does not open.
    written = write_project(tmp_path / "written.z3o", OVER_THE_BOUNDS[edit])
    with pytest.raises(ValueError, match="^Could not process "):
        ProjectFile(written)
    assert (tmp_path / "p.z3o").read_bytes() == before
    assert_nothing_left_beside(tmp_path / "p.z3o", kept=["written.z3o"])
