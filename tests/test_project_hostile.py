"""Hostile project archives: external entities, entity expansion, members
that inflate beyond reason or cost far more than their bytes, and named
pipes are refused without reading local files, filling memory or waiting;
real projects still open. Each case runs in a child under an alarm and an
address-space limit; entities point at a named pipe, which blocks whoever
opens it, so a read would hang the child."""
import functools
import os
import re
import zipfile
from zipfile import ZIP_BZIP2, ZIP_DEFLATED, ZIP_LZMA, ZIP_STORED

import lxml.etree as etree
import numpy as np
import pytest

from child import run_bounded
from project_archives import (DECLARATION, group, members, packed, raw_archive, stored_members, write_archive,
                              zip_bomb)
from raruded.rorivo.rorivo import ProjectFile

# Inflated whole, a bomb would not fit in the children's 256 MiB of headroom.
BOMB = 384 << 20
HEADROOM = 256 << 20

LOAD = """
from raruded.rorivo.rorivo import ProjectFile
try:
    files = ProjectFile(sys.argv[1]).get_data_files()
    print("loaded", files[:1], len(files))
except ValueError as error:
    print("refused", error.__context__)
print(growth() >> 20)
"""


def load_in_a_child(path, headroom=HEADROOM):
    """(first output line, growth of the child's peak memory in MiB)."""
    outcome, growth, _ = run_bounded(LOAD, headroom, args=[path])
    return outcome, int(growth)


@functools.cache
def bomb(method, size=BOMB):
    """A member's compressed bytes and CRC that inflate to `size` blanks."""
    return packed(method, size)


@pytest.fixture
def pipe(tmp_path):
    path = tmp_path / "secret"
    os.mkfifo(path)
    return str(path)


@pytest.mark.parametrize("document, outcome", [
    ('<!DOCTYPE project [<!ENTITY x SYSTEM "{pipe}">]><project><files><datafile>&x;</datafile></files></project>',
     "refused The project document uses entities"),
    ('<!DOCTYPE project [<!ENTITY x SYSTEM "file://{pipe}">]><project>&x;</project>',
     "refused The project document uses entities"),
    ('<!DOCTYPE project [<!ENTITY % p SYSTEM "{pipe}"> %p;]><project/>', "refused The project document uses entities"),
    ('<!DOCTYPE project SYSTEM "{pipe}"><project><files><datafile>&x;</datafile></files></project>',
     "refused The project document uses entities"),
    ('<!DOCTYPE project SYSTEM "{pipe}"><project><files><datafile>a</datafile></files></project>', "loaded ['a'] 1"),
    ('<project xmlns:xi="http://www.w3.org/2001/XInclude"><files><datafile>b<xi:include href="{pipe}" parse="text"/>'
     '</datafile></files></project>', "loaded ['b'] 1"),
], ids=["external-entity", "file-url", "parameter-entity", "external-dtd-entity", "external-dtd", "xinclude"])
def test_external_references_are_never_followed(tmp_path, pipe, document, outcome):
    path = write_archive(tmp_path / "p.z3o", {"project.xml": DECLARATION + "\n" + document.format(pipe=pipe)})
    assert load_in_a_child(path)[0] == outcome


def test_entity_expansion_is_refused(tmp_path):
    laughs = "".join(f'<!ENTITY l{k} "{f"&l{k - 1};" * 10}">' for k in range(1, 10))
    document = f'<!DOCTYPE project [<!ENTITY l0 "lol">{laughs}]><project><files><datafile>&l9;</datafile></files></project>'
    path = write_archive(tmp_path / "p.z3o", {"project.xml": document})
    outcome, growth = load_in_a_child(path)
    assert outcome.startswith("refused") and growth < 50


def steps_document(steps):
    """A project document of `steps` steps as the application writes it: a
    data file, a deformed image and a start-point guess each."""
    rows = [f"<datafile>results/step_{k:06d}.out</datafile>" for k in range(steps)]
    rows += [f"<deformed>images/def_{k:06d}.tif</deformed>" for k in range(steps)]
    guesses = "".join(f'<guess img="images/def_{k:06d}.tif" score="-1" type="user">{1000.5 + k} 800.25 1 0 0 1</guess>'
                      for k in range(steps))
    return (f'<project dir="/p"><files_3d zor="files"><reference>images/ref.tif</reference>{"".join(rows)}</files_3d>'
            f'<projectaois zor="projectaois"><startpoint zor="s" ref_img="/p/images/ref.tif">{guesses}</startpoint>'
            "</projectaois></project>").encode()


def lying_member(method, declared):
    return lambda folder: raw_archive(folder / "p.z3o", [("project.xml", method, bomb(method), declared)])


def element_bomb(folder):
    # 240 MB of empty elements from some 240 KB.
    size = 240 << 20
    data = packed(ZIP_DEFLATED, size, b"<a/>", b"<project>", b"</project>")
    return raw_archive(folder / "p.z3o", [("project.xml", ZIP_DEFLATED, data, size)])


def attribute_bomb(folder):
    # Two million elements of two attributes each, 32 MB deflated 90 times:
    # 17 tags and attributes for each byte stored.
    rng = np.random.default_rng(1)
    values = np.where(rng.random(2_000_000) < 0.1, rng.integers(0, 10, 2_000_000), 1)
    document = b"<project>" + b"".join(b'<a b="%d" c="2"/>' % value for value in values) + b"</project>"
    with zipfile.ZipFile(folder / "p.z3o", "w", ZIP_DEFLATED, compresslevel=9) as archive:
        archive.writestr("project.xml", document)
    return str(folder / "p.z3o")


def compressed_size_beyond_the_archive(folder):
    # 200 MB of blanks from 200 KB, which claim to be 3 MB compressed.
    data = packed(ZIP_DEFLATED, 200 << 20, b" ", b"<project>", b"</project>")
    return raw_archive(folder / "p.z3o", [("project.xml", ZIP_DEFLATED, data, 200 << 20, 3 << 20)])


def deflated_steps(folder):
    document = steps_document(160_000)
    with zipfile.ZipFile(folder / "p.z3o", "w", ZIP_DEFLATED) as archive:
        archive.writestr("project.xml", document)
    return str(folder / "p.z3o")


@pytest.mark.parametrize("make, outcome", [
    (lying_member(ZIP_BZIP2, 1000),
     "refused The member project.xml is compressed by a method whose inflation cannot be bounded (12)"),
    (lying_member(ZIP_LZMA, 1000),
     "refused The member project.xml is compressed by a method whose inflation cannot be bounded (14)"),
    (lying_member(ZIP_DEFLATED, 1000), "refused Bad CRC-32 for file 'project.xml'"),
    (element_bomb, f"refused The member project.xml inflates more than 100 times ({240 << 20} bytes from "),
    (attribute_bomb, "refused The project document holds more than 4000000 tags and attributes"),
    (compressed_size_beyond_the_archive, f"refused The member project.xml inflates more than 100 times ({200 << 20} "),
], ids=["bzip2-declaring-1000-bytes", "lzma-declaring-1000-bytes", "deflate-declaring-1000-bytes", "element-bomb",
        "attribute-bomb", "compressed-size-beyond-the-archive"])
def test_documents_cost_no_more_than_their_archive_allows(tmp_path, make, outcome):
    path = make(tmp_path)
    assert os.path.getsize(path) < 40 << 20
    refused, growth = load_in_a_child(path)
    assert refused.startswith(outcome) and growth < 100


def equals_in_names(folder, compression):
    """A document of 250,000 images whose names hold sixty "=" each, which
    count as markup: 31 million tags and attributes in 48 MB, stored by
    zipfile with `compression`. Returns (its path, its size)."""
    project = ProjectFile(str(folder / "p.z3o"))
    project.set_data_files([f"step_{k:06d}{'=' * 60}.out" for k in range(250_000)])
    project.set_deformed_images([f"def_{k:06d}{'=' * 60}.tif" for k in range(250_000)])
    document = etree.tostring(project.root)
    return write_archive(folder / "p.z3o", {"project.xml": document}, compression), len(document)


@pytest.mark.parametrize("compression", [ZIP_STORED, ZIP_DEFLATED], ids=["stored", "deflated"])
def test_markup_is_bounded_by_the_bytes_of_the_document(tmp_path, compression):
    # A stored document used to escape the bound of 8 per byte stored, which
    # it can never exceed. Now one tag or attribute per 10 bytes of the
    # document is allowed, compressed or not, above 4 million.
    path, size = equals_in_names(tmp_path, compression)
    assert size // 10 > 4_000_000
    outcome, growth = load_in_a_child(path)
    assert outcome == f"refused The project document holds more than {size // 10} tags and attributes"
    assert growth < 100


def test_a_stored_element_bomb_costs_no_more_than_its_bytes_allow(tmp_path):
    # 24 MB of empty elements stored: six million elements, whose tree
    # peaked at 33 times the bytes. Within the bound, 16 MB of them open.
    path = write_archive(tmp_path / "p.z3o", {"project.xml": b"<project>" + b"<a/>" * (6 << 20) + b"</project>"})
    outcome, growth = load_in_a_child(path)
    assert outcome == "refused The project document holds more than 4000000 tags and attributes" and growth < 100
    path = write_archive(tmp_path / "p.z3o", {"project.xml": b"<project>" + b"<a/>" * 3_999_000 + b"</project>"})
    assert load_in_a_child(path, 1 << 30)[0] == "loaded [] 0"


def test_a_project_of_160000_steps_still_opens(tmp_path):
    # Deflated some 18 times, with 1.4 million tags and attributes.
    loaded, growth = load_in_a_child(deflated_steps(tmp_path), headroom=1 << 30)
    assert loaded == "loaded ['results/step_000000.out'] 160000" and growth < 512


def test_an_oversized_document_is_refused_before_it_is_inflated(tmp_path):
    size = 300 << 20
    head = b"<project>" + group("files", ("datafile", "a")).encode()
    path = zip_bomb(tmp_path / "p.z3o", "project.xml", size, head=head, tail=b"</project>")
    assert os.path.getsize(path) < size / 100
    outcome, growth = load_in_a_child(path)
    assert outcome.startswith(f"refused The member project.xml inflates more than 100 times ({size} bytes from ")
    assert growth < 50


def test_elements_nested_deeper_than_the_parser_reads_are_refused(tmp_path):
    path = write_archive(tmp_path / "p.z3o", {"project.xml": f"<project>{'<a>' * 100_000}{'</a>' * 100_000}</project>"})
    outcome, _ = load_in_a_child(path)
    assert outcome.startswith("refused") and "depth" in outcome.lower()


TABLE = """
from raruded.rorivo.rorivo import ProjectFile
try:
    table = ProjectFile(sys.argv[1]).get_analog_data_csv()
    print("read", len(table["header"]), len(table[table["header"][0]]))
except ValueError as error:
    print("refused", error.__context__)
print(growth() >> 20)
"""


def table_archive(folder, method, data, size):
    document = f'<project>{group("files", """<csvfile type="qintor">prj:/analog.csv</csvfile>""")}</project>'
    return raw_archive(folder / "p.z3o", [("project.xml", ZIP_STORED, packed(ZIP_STORED, len(document), b"x",
                                                                             document.encode()), len(document)),
                                          ("pfs/analog.csv", method, data, size)])


def deflated_table(folder, text, compresslevel=None):
    """A project whose table t.csv holds `text`, deflated as zipfile does."""
    with zipfile.ZipFile(folder / "p.z3o", "w", ZIP_DEFLATED, compresslevel=compresslevel) as archive:
        archive.writestr("project.xml", '<project><files><csvfile type="qintor">t.csv</csvfile></files></project>')
        archive.writestr("t.csv", text)
    return str(folder / "p.z3o")


def short_rows(folder):
    # A header of 1,000 columns, then 100,000 rows of one field, each filled
    # up with None: 10^8 cells from 200 KB.
    text = ",".join(f"c{k}" for k in range(1_000)).encode() + b"\n" + b"x\n" * 100_000
    return table_archive(folder, ZIP_STORED, packed(ZIP_STORED, len(text), b"x", text), len(text))


def wide_row(folder):
    # One line of 8 million commas: the csv module would make it a row of
    # 8 million fields before anything saw how many.
    text = b"time,force\n" + b"," * (8 << 20) + b"\n"
    return table_archive(folder, ZIP_STORED, packed(ZIP_STORED, len(text), b"x", text), len(text))


def numbers(folder):
    # 200,000 rows of 8 columns, deflated some 3 times.
    text = "t,a,b,c,d,e,f,g\n" + "".join(f"{k * 1e-3:.3f}" + "".join(f",{(k * 7919 + c * 104729) % 100003 / 7.0:.6f}"
                                                                       for c in range(7)) + "\n"
                                         for k in range(200_000))
    return deflated_table(folder, text)


def two_character_cells(folder):
    # 150,000 rows of 100 cells of two characters, one cell per 3 bytes: 45 MB
    # that plain zipfile deflates some 70 times; mostly cells equal to the one
    # above, which take its string: 15 million slots, 140 MB.
    grid = np.full((150_000, 100, 3), ord(","), np.uint8)
    grid[..., 0] = ord("a")
    grid[..., 1] = np.where(np.random.default_rng(1).random((150_000, 100)) < 0.01, ord("c"), ord("b"))
    grid[:, -1, 2] = ord("\n")
    return deflated_table(folder, ",".join(f"c{k}" for k in range(100)).encode() + b"\n" + grid.tobytes())


def unwired_channels(folder):
    # A data-acquisition table: 40,000 rows of time, force and 30 channels
    # that read 0, 2.9 MB that zipfile deflates some 12 times.
    rows = (f"{k * 0.005:.3f},{1000 * np.sin(k / 2000) + k % 7 * 0.01:.2f}" + ",0" * 30 + "\n" for k in range(40_000))
    header = ",".join(["time", "force", *(f"ch{k:02d}" for k in range(1, 31))])
    return deflated_table(folder, header + "\n" + "".join(rows))


def idle_channels(rows, value):
    """A table of `rows` rows at 1 kHz: a time column and 80 idle channels
    that read `value`, as data-acquisition systems record them."""
    def make(folder):
        text = (",".join(["time", *(f"ch{k:02d}" for k in range(1, 81))]) + "\n"
                + "".join(f"{k / 1000:.3f}" + f",{value}" * 80 + "\n" for k in range(rows)))
        return deflated_table(folder, text)
    return make


def wide_table(columns):
    """A table of `columns` names, then rows of as many empty fields: the
    table and the dicts the reader builds per row used to go uncounted, and
    the read of a million columns (2.3 MB) passed its budget by a half."""
    def make(folder):
        text = ",".join(f"c{k}" for k in range(columns)) + "\n" + ("," * (columns - 1) + "\n") * 200
        return deflated_table(folder, text)
    return make


def padded_table(folder, size, unit, head=b""):
    """A table of `head` and `unit` repeated, `size` bytes in all, deflated
    and padded after the end of the deflate stream (which readers never
    read) to a hundredth of its size: as small as the inflation limit lets
    the member be."""
    data, crc = packed(ZIP_DEFLATED, size, unit, head)
    return table_archive(folder, ZIP_DEFLATED, (data + bytes(max(0, size // 100 + 1 - len(data))), crc), size)


ASTRAL_CELL = "\U0001F600" + "a" * 131_000


def astral_cells(folder):
    # 1.55 MB of cells of an astral character and 131,000 ASCII ones, which
    # take 4 bytes a character; they used to cost 1.33 GiB.
    return padded_table(folder, 155_000_000, f"{ASTRAL_CELL},{ASTRAL_CELL}\n".encode(), b"a,b\n")


def endless_line(folder):
    # 1.55 MB of a line that never ends: it used to be read whole before the
    # csv module refused its field as too long.
    return padded_table(folder, 155_000_000, b"a", b"a\n")


def wide_header(folder):
    # 0.42 MB: 200,000 column names, then rows of one field, each filled up
    # with 199,999 None by a loop in DictReader; it used to take 25 s.
    return padded_table(folder, 42_000_000, b"x\n", ",".join(f"c{k}" for k in range(200_000)).encode() + b"\n")


def blank_lines(folder):
    # 2.67 MB of blank lines, which make no cells; they used to take 69 s.
    return padded_table(folder, 256 << 20, b"\n", b"a,b\n")


REFUSED = "refused Reading the table {} would take more than "


@pytest.mark.parametrize("make, outcome, most", [
    # 250 MiB of commas from 250 KB: refused by what its rows cost.
    (lambda folder: table_archive(folder, ZIP_DEFLATED, packed(ZIP_DEFLATED, 250 << 20, b",,,,,,,\n", b"a\n"),
                                  250 << 20), REFUSED.format("pfs/analog.csv"), 600),
    (lambda folder: table_archive(folder, ZIP_BZIP2, bomb(ZIP_BZIP2), 1000),
     "refused The member pfs/analog.csv is compressed by a method whose inflation cannot be bounded (12)", 50),
    # Missing fields of 32 bytes each: refused after some 8 million.
    (short_rows, REFUSED.format("pfs/analog.csv"), 600),
    (two_character_cells, "read 100 150000", 300),
    (wide_row, "refused A row of the table pfs/analog.csv holds more than 1048576 fields", 50),
    (numbers, "read 8 200000", 200),
    # Used to be refused, as more cells than four per byte in the archive.
    (unwired_channels, "read 32 40000", 50),
    # 3.6 MB in 28 KB, deflated 130 times: used to be refused as inflating
    # more than 100 times.
    (idle_channels(5_000, "0.000000"), "read 81 5000", 50),
    # 30 MB in 0.55 MB, costing 141 MB: used to be refused as costing more
    # than 160 times its archive, 128 MiB at the least.
    (idle_channels(180_000, "0"), "read 81 180000", 300),
    (wide_table(1_000_000), REFUSED.format("t.csv"), 600),
    (wide_table(300_000), REFUSED.format("t.csv"), 600),
    (astral_cells, REFUSED.format("pfs/analog.csv"), 600),
    (endless_line, REFUSED.format("pfs/analog.csv"), 800),
    (wide_header, REFUSED.format("pfs/analog.csv"), 600),
    (blank_lines, REFUSED.format("pfs/analog.csv"), 50),
], ids=["rows-of-commas", "bzip2-declaring-1000-bytes", "short-rows", "two-character-cells", "wide-row", "numbers",
        "unwired-channels", "idle-channels-5-s", "idle-channels-180-s", "a-million-columns", "300000-columns",
        "astral-cells", "endless-line", "wide-header", "blank-lines"])
def test_tables_cost_no_more_than_a_multiple_of_what_their_archive_stores(tmp_path, make, outcome, most):
    path = make(tmp_path)
    result, growth, _ = run_bounded(TABLE, 1 << 30, args=[path])
    assert result.startswith(outcome), result
    assert int(growth) < most, f"the read grew the child by {growth} MiB"
    budget = re.match(REFUSED.format(".*") + r"(\d+) bytes", result)
    # What a refused read took stays within the budget it names.
    assert budget is None or int(growth) << 20 <= int(budget[1]), f"{growth} MiB for {result}"


def numbers_beyond_the_floor(folder):
    # 560,000 rows of 16 channels of numbers such as -0.0123457 (62 MB),
    # 9 million cells: a long recording, which used to be refused as more
    # than 8 million cells taking more than 512 MiB.
    rows = 560_000
    codes = (np.arange(rows * 16, dtype=np.int64).reshape(rows, 16) * 7919) % 1_000_000
    grid = np.empty((rows, 16, 11), np.uint8)
    grid[..., :4] = np.frombuffer(b"-0.0", np.uint8)
    for place in range(6):
        grid[..., 4 + place] = ord("0") + codes // 10 ** (5 - place) % 10
    grid[..., 10] = ord(",")
    grid[:, -1, 10] = ord("\n")
    header = ",".join(f"ch{k:02d}" for k in range(16)).encode()
    return deflated_table(folder, header + b"\n" + grid.tobytes(), compresslevel=1)


def test_a_long_recording_reads(tmp_path):
    result, growth, _ = run_bounded(TABLE, 3 << 29, args=[numbers_beyond_the_floor(tmp_path)])
    assert result == "read 16 560000", result
    assert int(growth) < 1000, f"the read grew the child by {growth} MiB"


SAVE = """
from raruded.rorivo.rorivo import ProjectFile
project = ProjectFile(sys.argv[1])
project.set_data_files(["new"])
project.save_project()
project.save_project(sys.argv[2])
print(growth() >> 20)
"""


def test_members_are_carried_without_being_inflated(tmp_path):
    # A valid archive of a few kilobytes whose member inflates to 384 MiB.
    path = raw_archive(tmp_path / "p.z3o", [
        ("project.xml", ZIP_STORED, packed(ZIP_STORED, 10, b"x", b"<project/>"), 10),
        ("pfs/big.bin", ZIP_BZIP2, bomb(ZIP_BZIP2), BOMB)])
    assert os.path.getsize(path) < 4096
    before = stored_members(path)
    growth, _ = run_bounded(SAVE, HEADROOM, args=[path, tmp_path / "copy.z3o"])
    assert int(growth) < 50
    for saved in (path, tmp_path / "copy.z3o"):
        assert stored_members(saved)["pfs/big.bin"] == before["pfs/big.bin"]


PIPES = """
from raruded.rorivo.rorivo import ProjectCalibration, ProjectFile
pipe = sys.argv[1]
for what, call in [("ProjectFile", lambda: ProjectFile(pipe)), ("load", lambda: ProjectFile().load(pipe)),
                   ("ProjectCalibration", lambda: ProjectCalibration(pipe))]:
    try:
        call()
    except ValueError as error:
        print(what, error)
project = ProjectFile(sys.argv[2])
project.project_file = pipe
try:
    project.get_analog_data_csv()
except ValueError as error:
    print("get_analog_data_csv", error)
"""


def test_named_pipes_are_refused_without_waiting(tmp_path):
    pipe = tmp_path / "x.z3o"
    os.mkfifo(pipe)
    document = f'<project>{group("files", """<csvfile type="qintor">t.csv</csvfile>""")}</project>'
    path = write_archive(tmp_path / "p.z3o", {"project.xml": document, "t.csv": "a\n1\n"})
    lines = run_bounded(PIPES, args=[pipe, path])
    assert lines[:4] == [f"{what} Could not process {pipe}"
                         for what in ("ProjectFile", "load", "ProjectCalibration", "get_analog_data_csv")]
