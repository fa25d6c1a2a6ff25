"""Hostile project archives: external entities, entity expansion and members
that inflate beyond reason are refused without reading local files or
filling memory. Each load runs in a child with an alarm; entities point at a
named pipe, which blocks whoever opens it, so a read would hang the child."""
import os

import pytest

from child import run_python
from project_archives import DECLARATION, group, write_archive, zip_bomb

LOAD_IN_A_CHILD = """
import signal, sys
signal.alarm(20)

def high_water_mark():
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith("VmHWM:")) * 1024

from raruded.rorivo.rorivo import ProjectFile
before = high_water_mark()
try:
    project = ProjectFile(sys.argv[1])
    print("loaded", project.get_data_files())
except ValueError as error:
    print("refused", error.__context__)
print((high_water_mark() - before) >> 20)
"""


def load_in_a_child(path):
    """(first output line, growth of the child's peak memory in MiB)."""
    done = run_python(LOAD_IN_A_CHILD, args=[path])
    assert done.returncode == 0, done.stderr
    outcome, growth = done.stdout.splitlines()
    return outcome, int(growth)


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
    ('<!DOCTYPE project SYSTEM "{pipe}"><project><files><datafile>a</datafile></files></project>', "loaded ['a']"),
    ('<project xmlns:xi="http://www.w3.org/2001/XInclude"><files><datafile>b<xi:include href="{pipe}" parse="text"/>'
     '</datafile></files></project>', "loaded ['b']"),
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


def test_an_oversized_document_is_refused_before_it_is_inflated(tmp_path):
    size = 300 << 20
    head = b"<project>" + group("files", ("datafile", "a")).encode()
    path = zip_bomb(tmp_path / "p.z3o", "project.xml", size, head=head, tail=b"</project>")
    assert os.path.getsize(path) < size / 100
    outcome, growth = load_in_a_child(path)
    assert outcome == f"refused The member project.xml is too large to read ({size} bytes)" and growth < 50


@pytest.mark.parametrize("inner, reason", [("<a>" * 100_000 + "</a>" * 100_000, "depth"),
                                           ("x" * (20 << 20), "huge")], ids=["deep", "huge-text"])
def test_huge_trees_are_refused(tmp_path, inner, reason):
    path = write_archive(tmp_path / "p.z3o", {"project.xml": f"<project>{inner}</project>"})
    outcome, _ = load_in_a_child(path)
    assert outcome.startswith("refused") and reason in outcome.lower()
