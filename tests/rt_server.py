"""A stand-in for a DIC application in real-time mode, on loopback only.

It accepts the client's connections, reads the one-byte requests ("S", "P",
"A") and sends frames: an 8-byte header (message type, payload length, both
unsigned 32-bit little-endian) and the payload. Frames go out whole,
coalesced or cut into pieces, as a test or benchmark directs. Every blocking
call has a time-out, and closing the server closes every connection.
"""
import socket
import struct
import time

TIMEOUT = 5.0
SERVER_ERROR, DATA_SET, ANALOG_DATA = 0, 3, 6


def frame(message_type, payload, length=None):
    """One frame; `length` overrides the payload length written in the header."""
    if isinstance(payload, str):
        payload = payload.encode("utf-8")
    return struct.pack("<II", message_type, len(payload) if length is None else length) + payload


class FakeServer:
    def __init__(self):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.listener.settimeout(TIMEOUT)
        self.port = self.listener.getsockname()[1]
        self.connections = []

    def accept(self):
        """The next client connection, with writes sent at once (no Nagle delay)."""
        connection, _ = self.listener.accept()
        connection.settimeout(TIMEOUT)
        connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.connections.append(connection)
        return connection

    def close(self):
        for connection in self.connections:
            connection.close()
        self.listener.close()

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()


def send_in_pieces(connection, data, cuts, pause=0.05):
    """Sends `data` cut at the offsets `cuts`, pausing between pieces so that
    the client reads each piece on its own."""
    edges = [0, *cuts, len(data)]
    for begin, end in zip(edges, edges[1:]):
        connection.sendall(data[begin:end])
        time.sleep(pause)


def read_requests(connection, count):
    """The next `count` request bytes the client sent."""
    received = b""
    while len(received) < count:
        chunk = connection.recv(count - len(received))
        if not chunk:
            break
        received += chunk
    return received
