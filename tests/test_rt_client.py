"""RTClient against a fake server on loopback: requests, frame assembly,
dispatch to handlers, the ends of a listener and the clean-up of threads and
sockets. Every wait has a time-out, and a SIGALRM bounds each test as a whole."""
import gc
import os
import queue
import signal
import socket
import threading
import time

import numpy as np
import pytest

from argument_errors import check_type_error
from child import run_bounded
from outfile import grid, image
from raruded.rorivo.rorivo import RTClient, RTClientMessageType
from rt_server import ANALOG_DATA, DATA_SET, SERVER_ERROR, TIMEOUT, FakeServer, frame, read_requests, send_in_pieces

MODULE = "raruded.rorivo.rorivo"
LIMIT = 2 ** 31 - 1  # the longest data file
NOT_CONNECTED = "Real time client is not connected."
CLOSED_MID_FRAME = "Connection closed by the server in the middle of a message."


def payload(first=0.0, rows=2, columns=3):
    """A ".out" image of one AOI whose variable "U" holds first + point index."""
    return image([grid(rows, columns, ["U"], first=first)])


@pytest.fixture(autouse=True)
def bounded():
    def stop(*_):
        raise TimeoutError("test took too long")

    previous = signal.signal(signal.SIGALRM, stop)
    signal.setitimer(signal.ITIMER_REAL, 30)
    yield
    signal.setitimer(signal.ITIMER_REAL, 0)
    signal.signal(signal.SIGALRM, previous)


@pytest.fixture
def listener_errors(monkeypatch):
    """Exceptions that ended a listener thread, instead of tracebacks on stderr."""
    errors = []
    monkeypatch.setattr(threading, "excepthook", lambda hook: errors.append(hook.exc_value))
    return errors


@pytest.fixture
def server():
    with FakeServer() as fake:
        yield fake


@pytest.fixture
def client(server, listener_errors):
    rt = RTClient("127.0.0.1", server.port)
    yield rt
    rt.disconnect()
    assert (rt.thread, rt.socket, rt.running) == (None, None, False)


class Inbox:
    """Handlers for both message kinds that queue what they are given."""

    def __init__(self, client, kinds=(RTClientMessageType.DATA, RTClientMessageType.ANALOG_DATA)):
        self.calls = queue.Queue()
        for kind in kinds:
            client.register_handler(kind, lambda i, message, kind=kind: self.calls.put((kind, i, message)))

    def next(self):
        return self.calls.get(timeout=TIMEOUT)

    def data(self):
        kind, i, data = self.next()
        assert kind is RTClientMessageType.DATA
        return i, data.file_name(), data.get_values(["U"])["U"].tolist()

    def empty_after(self, seconds=0.1):
        time.sleep(seconds)
        return self.calls.empty()


def connected(client, server):
    client.connect()
    return server.accept()


def ended(client):
    """Waits for the listener to end; the client is then cleaned up."""
    client.thread.join(TIMEOUT)
    assert not client.thread.is_alive()
    assert (client.running, client.socket) == (False, None)


def test_a_new_client_holds_its_address_and_nothing_else():
    rt = RTClient()
    assert vars(rt) == {"ip": socket.gethostname(), "port": 20020, "handlers": {}, "running": False,
                        "socket": None, "thread": None}
    assert RTClient.__module__ == MODULE
    assert [(m.name, m.value) for m in RTClientMessageType] == [("DATA", 0), ("ANALOG_DATA", 1)]
    assert RTClientMessageType.__module__ == MODULE
    assert RTClient.connect.__doc__.startswith("RTClient.connect(self)\n\nConnects to the server.")
    assert RTClient.__init__.__doc__.splitlines()[0] == (
        "RTClient.__init__(self, str ip: str = socket.gethostname(), int port: int = 20020) -> None")
    assert rt.disconnect() is None and rt.thread is None


class Text(str):
    pass


@pytest.mark.parametrize("arguments, name, expected, given", [
    (dict(port=True), "port", "int", "bool"),
    (dict(port=20020.0), "port", "int", "float"),
    (dict(ip=None), "ip", "str", "NoneType"),
    (dict(ip=Text("127.0.0.1")), "ip", "str", "Text"),
])
def test_construction_takes_exactly_a_str_and_an_int(arguments, name, expected, given):
    with pytest.raises(TypeError) as caught:
        RTClient(**arguments)
    check_type_error(caught.value, name, expected, given)


def test_requests_reach_the_server_as_single_bytes_only_while_connected(client, server):
    with pytest.raises(ConnectionError, match=NOT_CONNECTED):
        client.request_start_data_streaming()
    connection = connected(client, server)
    client.request_start_data_streaming()
    client.request_analog_data_while_streaming()
    client.request_stop_data_streaming()
    assert read_requests(connection, 3) == b"SAP"
    thread, sock = client.thread, client.socket
    client.connect()  # already connected: nothing changes
    assert (client.thread, client.socket) == (thread, sock)
    client.disconnect()
    for request in (client.request_start_data_streaming, client.request_stop_data_streaming,
                    client.request_analog_data_while_streaming):
        with pytest.raises(ConnectionError, match=NOT_CONNECTED):
            request()
    assert connection.recv(10) == b""  # nothing more was sent, and the client closed


SEND_BOUND = 3.0  # how long a request waits for a server that has stopped reading


def stalled(client, server):
    """A connection whose buffers hold only some thousand requests, and whose
    server reads nothing until the test says so."""
    server.listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    connection = connected(client, server)
    client.socket.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 4096)
    return connection


def test_a_request_waits_a_bounded_time_for_room_and_is_never_lost(client, server):
    connection = stalled(client, server)
    # The server stops reading: requests go until the buffers are full, then
    # one waits for the bound and fails, sent not at all.
    sent = 0
    while True:
        started = time.monotonic()
        try:
            client.request_start_data_streaming()
        except ConnectionError as error:
            waited, message = time.monotonic() - started, str(error)
            break
        sent += 1
        assert sent < 1_000_000, "the buffers never filled"
    assert message == ("Real time request 'S' not sent: the server has not made room for it in 3 seconds "
                          "(it is not reading the requests sent before).")
    assert SEND_BOUND <= waited < SEND_BOUND + 2 and client.running
    assert read_requests(connection, sent) == b"S" * sent
    connection.settimeout(0.2)
    with pytest.raises(TimeoutError):
        connection.recv(1)
    connection.settimeout(TIMEOUT)

    # A server that pauses for less than the bound gets every request, in order.
    received = []
    reader = threading.Thread(target=lambda: (time.sleep(0.5), received.append(read_requests(connection, 2 * sent))))
    reader.start()
    for _ in range(sent):
        client.request_analog_data_while_streaming()
        client.request_stop_data_streaming()
    reader.join(TIMEOUT)
    assert received == [b"AP" * sent]

    # A disconnect ends a waiting request at once.
    threading.Timer(0.5, client.disconnect).start()
    started = time.monotonic()
    with pytest.raises(ConnectionError, match=NOT_CONNECTED):
        for _ in range(1_000_000):
            client.request_start_data_streaming()
    assert time.monotonic() - started < SEND_BOUND


def test_a_failed_connect_leaves_the_client_not_connected():
    with FakeServer() as gone:
        port = gone.port
    rt = RTClient("127.0.0.1", port)
    with pytest.raises(ConnectionRefusedError):
        rt.connect()
    assert rt.socket is not None and not rt.running and rt.thread is None
    with pytest.raises(ConnectionError, match=NOT_CONNECTED):
        rt.request_start_data_streaming()
    rt.disconnect()
    assert rt.socket is None


def test_a_with_block_disconnects_and_lets_its_exception_through(server, listener_errors):
    with pytest.raises(KeyError):
        with RTClient("127.0.0.1", server.port) as rt:
            assert rt.thread is None  # entering does not connect
            connected(rt, server)
            raise KeyError("body")
    assert (rt.running, rt.socket, rt.thread) == (False, None, None)


def test_data_and_analog_frames_reach_their_handlers_with_names_and_indexes(client, server, listener_errors):
    first = Inbox(client, [RTClientMessageType.DATA])  # replaced by the next registration
    inbox = Inbox(client)
    connection = connected(client, server)
    connection.sendall(frame(DATA_SET, payload(0)))
    connection.sendall(frame(DATA_SET, payload(10)))
    connection.sendall(frame(ANALOG_DATA, '{"force": 1.5}'))
    connection.sendall(frame(DATA_SET, payload(20)))
    connection.sendall(frame(ANALOG_DATA, b""))
    assert inbox.data() == (0, "data_00000_0.out", [0, 1, 2, 3, 4, 5])
    assert inbox.data() == (1, "data_00001_0.out", [10, 11, 12, 13, 14, 15])
    assert inbox.next() == (RTClientMessageType.ANALOG_DATA, 2, '{"force": 1.5}')
    assert inbox.data() == (2, "data_00002_0.out", [20, 21, 22, 23, 24, 25])
    assert inbox.next() == (RTClientMessageType.ANALOG_DATA, 3, "")
    assert first.calls.empty() and client.running and listener_errors == []


def test_data_sets_count_without_a_data_handler_and_analog_without_one_is_skipped(client, server, listener_errors):
    inbox = Inbox(client, [RTClientMessageType.ANALOG_DATA])
    connection = connected(client, server)
    connection.sendall(frame(DATA_SET, payload()) + frame(DATA_SET, payload()) + frame(ANALOG_DATA, "a"))
    assert inbox.next() == (RTClientMessageType.ANALOG_DATA, 2, "a")
    client.handlers.clear()
    inbox = Inbox(client, [RTClientMessageType.DATA])
    connection.sendall(frame(ANALOG_DATA, b"\xff\xfe not UTF-8") + frame(DATA_SET, payload(7)))
    assert inbox.data() == (2, "data_00002_0.out", [7, 8, 9, 10, 11, 12])
    assert listener_errors == []


def test_coalesced_and_split_frames_are_each_handled_once_in_order(client, server):
    inbox = Inbox(client)
    connection = connected(client, server)
    connection.sendall(frame(DATA_SET, payload(0)) + frame(ANALOG_DATA, "between") + frame(DATA_SET, payload(1)))
    assert [inbox.next()[:2] for _ in range(3)] == [
        (RTClientMessageType.DATA, 0), (RTClientMessageType.ANALOG_DATA, 1), (RTClientMessageType.DATA, 1)]
    # 4 header bytes, then the other 4 and part of the payload, then the rest.
    split = frame(DATA_SET, payload(5))
    send_in_pieces(connection, split[:-3], [4, 20])
    assert inbox.empty_after()
    connection.sendall(split[-3:])
    assert inbox.data() == (2, "data_00002_0.out", [5, 6, 7, 8, 9, 10])


def test_frames_larger_than_one_read_and_runs_longer_than_the_buffer_arrive_whole(client, server, listener_errors):
    inbox = Inbox(client)
    connection = connected(client, server)
    large = payload(0.5, 400, 700)  # 1.1 MB: more than one read holds
    small = [payload(k, 60, 100) for k in range(50)]  # 24 kB each, 1.2 MB in all
    stream = frame(DATA_SET, large) + b"".join(frame(DATA_SET, p) for p in small) + frame(DATA_SET, large)
    send_in_pieces(connection, stream, range(99_991, len(stream), 99_991), pause=0)
    got = [inbox.next() for _ in range(52)]
    assert [i for _, i, _ in got] == list(range(52))
    values = [data.get_values(["U"])["U"] for _, _, data in got]
    expected = [np.arange(280_000, dtype=np.float32) + 0.5, *(np.arange(6000) + k for k in range(50))]
    for value, want in zip(values, expected + expected[:1]):
        np.testing.assert_array_equal(value, want)
    assert listener_errors == [] and client.running


def unknown(type_code):
    return frame(type_code, b"x"), Exception, "Unknown message type, exiting."


@pytest.mark.parametrize("sent, error_type, message", [
    (frame(SERVER_ERROR, "busy"), Exception, "Error from server: busy"),
    *(unknown(code) for code in (1, 2, 4, 5, 7, 0xFFFFFFFF)),
    (frame(DATA_SET, b""), ValueError, "Unable to decode memory buffer"),
    (frame(DATA_SET, b"not an out image"), ValueError, "Unable to decode memory buffer"),
    (frame(SERVER_ERROR, b"\xff"), UnicodeDecodeError, "'utf-8' codec can't decode byte 0xff"),
    (frame(DATA_SET, b"", length=0xFFFFFFF7), ConnectionError,
     f"Message of {0xFFFFFFF7} bytes is longer than the limit of {LIMIT} bytes, exiting."),
    (frame(ANALOG_DATA, b"", length=LIMIT + 1), ConnectionError,
     f"Message of {LIMIT + 1} bytes is longer than the limit of {LIMIT} bytes, exiting."),
])
def test_a_bad_frame_ends_the_listener_with_its_error(client, server, listener_errors, sent, error_type, message):
    inbox = Inbox(client)
    connection = connected(client, server)
    connection.sendall(sent + frame(DATA_SET, payload()))  # the frame after it is dropped
    ended(client)
    [error] = listener_errors
    assert type(error) is error_type and str(error).startswith(message)
    assert inbox.calls.empty()
    with pytest.raises(ConnectionError, match=NOT_CONNECTED):
        client.request_start_data_streaming()


# The client in a child under an address-space bound of 256 MiB more than it
# holds: the server announces a long data set and sends its first 16 MiB.
PART_OF_A_LONG_FRAME = """
import fcntl, struct, termios, threading, time
from raruded.rorivo.rorivo import RTClient
from rt_server import DATA_SET, FakeServer

def unread(connection, request):
    return struct.unpack("i", fcntl.ioctl(connection.fileno(), request, b"\\0" * 4))[0]

errors = []
threading.excepthook = lambda hook: errors.append(hook.exc_value)
with FakeServer() as server:
    client = RTClient("127.0.0.1", server.port)
    client.connect()
    connection = server.accept()
    connection.sendall(struct.pack("<II", DATA_SET, int(sys.argv[1])))
    piece = bytes(1 << 20)
    for _ in range(16):
        connection.sendall(piece)
    # Until the listener has read all of it.
    deadline = time.monotonic() + 10
    while unread(connection, termios.TIOCOUTQ) or unread(client.socket, termios.FIONREAD):
        assert time.monotonic() < deadline
        time.sleep(0.01)
    print(client.running, client.thread.is_alive(), errors, growth() >> 20)
    connection.close()
    client.thread.join(10)
    print(client.running, client.thread.is_alive(), [str(e) for e in errors])
"""


@pytest.mark.parametrize("length", [(1 << 30) + 1, LIMIT])
def test_a_long_frame_is_taken_in_and_held_only_as_far_as_it_arrived(length):
    reading, ended, _ = run_bounded(PART_OF_A_LONG_FRAME, 256 << 20, args=[str(length)])
    running, alive, errors, growth = reading.split(" ", 3)
    assert (running, alive, errors) == ("True", "True", "[]")
    assert int(growth) < 48  # MiB, for 16 MiB received
    assert ended == f"False False [{CLOSED_MID_FRAME!r}]"


def test_a_raising_handler_ends_the_listener_and_drops_the_buffered_frames(client, server, listener_errors):
    calls = []

    def handler(i, data):
        calls.append(i)
        raise KeyError("handler failed")

    client.register_handler(RTClientMessageType.DATA, handler)
    connection = connected(client, server)
    connection.sendall(frame(DATA_SET, payload()) * 2)
    ended(client)
    assert calls == [0] and [type(e) for e in listener_errors] == [KeyError]
    # A new connection starts a new run: indexes and names begin at 0 again.
    inbox = Inbox(client)
    connected(client, server).sendall(frame(DATA_SET, payload(3)))
    assert inbox.data() == (0, "data_00000_0.out", [3, 4, 5, 6, 7, 8])


@pytest.mark.parametrize("sent", [
    b"",  # at a frame boundary: a quiet end
    frame(DATA_SET, payload())[:4],
    frame(DATA_SET, payload())[:-1],
    frame(DATA_SET, payload(0, 400, 700))[:-1],  # inside a payload read straight into its bytes
], ids=["boundary", "header", "payload", "large payload"])
def test_the_server_closing_ends_the_listener(client, server, listener_errors, sent):
    connection = connected(client, server)
    connection.sendall(frame(ANALOG_DATA, "x") + sent)
    connection.close()
    ended(client)
    assert [str(e) for e in listener_errors] == ([CLOSED_MID_FRAME] if sent else [])
    assert all(type(e) is ConnectionError for e in listener_errors)


def test_a_handler_may_disconnect(client, server, listener_errors):
    calls = []

    def handler(i, data):
        calls.append(i)
        client.disconnect()

    client.register_handler(RTClientMessageType.DATA, handler)
    connection = connected(client, server)
    connection.sendall(frame(DATA_SET, payload()) * 3)
    listener = client.thread
    listener.join(TIMEOUT)
    assert not listener.is_alive() and calls == [0] and listener_errors == []
    assert (client.running, client.socket) == (False, None)
    # The listener that disconnected itself stays until the next connect or
    # disconnect joins it; a reconnect then starts a new run.
    assert client.thread is listener
    inbox = Inbox(client)
    connected(client, server).sendall(frame(DATA_SET, payload()))
    assert inbox.data()[:2] == (0, "data_00000_0.out")
    assert client.thread is not listener


def test_disconnect_waits_for_a_running_handler_and_stops_the_dispatch(client, server, listener_errors):
    entered, release, calls = threading.Event(), threading.Event(), []

    def handler(i, data):
        calls.append(i)
        entered.set()
        release.wait(TIMEOUT)

    client.register_handler(RTClientMessageType.DATA, handler)
    connection = connected(client, server)
    connection.sendall(frame(DATA_SET, payload()) * 3)
    assert entered.wait(TIMEOUT)
    threading.Timer(0.1, release.set).start()
    client.disconnect()
    assert release.is_set() and calls == [0] and listener_errors == []


def open_descriptors():
    return len(os.listdir("/proc/self/fd"))


def test_reconnecting_leaves_no_thread_or_socket_behind(server, listener_errors):
    rt = RTClient("127.0.0.1", server.port)
    threads, descriptors = threading.active_count(), open_descriptors()
    for k in range(30):
        connection = connected(rt, server)
        if k % 3 == 1:
            connection.close()  # the server ends this one first
            rt.thread.join(TIMEOUT)
        rt.disconnect()
        connection.close()
    server.connections.clear()
    gc.collect()
    assert (threading.active_count(), open_descriptors()) == (threads, descriptors)
    assert listener_errors == []


def test_a_connected_idle_client_does_not_spin(client, server):
    connected(client, server)
    before = time.process_time()
    time.sleep(0.5)
    assert time.process_time() - before < 0.1


@pytest.mark.parametrize("arguments, message", [
    ((b"", 6.0, 0), "Argument 'message_type' has incorrect type (expected int, got float)"),
    ((b"", 6, True), "Argument 'data_set_i' has incorrect type (expected int, got bool)"),
])
def test_process_data_takes_int_codes_and_indexes(arguments, message):
    with pytest.raises(TypeError) as caught:
        RTClient()._RTClient__process_data(*arguments)
    assert str(caught.value).startswith(message)
