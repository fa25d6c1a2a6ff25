"""The real-time client receiving data frames over loopback, against the
plainest client a user could write for the same stream: a blocking socket in
the calling thread that reads each header and payload with MSG_WAITALL and
decodes the payload with TeskDataSet.load_from_data. Both decode every frame
into a new data set; ours also runs its listener thread and handler call.

The server is a child process, so the CPU times are the client's alone. Rows,
seconds per frame: wall time (frames/s = 1 / it) and CPU time for 1,000 frames
of a 1 MB data set, and wall time for one 50 MB frame, which the peer reads in
a single call: a ratio near 1 there is linear time. (Per byte, the 50 MB frame
costs both sides about twice the 1 MB one: fresh memory and caches, not the
stream.)"""

import os

# Idle BLAS threads spinning after numpy's start would blur the CPU rows.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import pathlib
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from outfile import grid, image
from raruded.rorivo.rorivo import RTClient, RTClientMessageType, TeskDataSet
from rt_server import DATA_SET, frame
from timing import is_tiny, print_row

# Serves `connections` clients one after the other: waits for the start
# request, sends the frame `count` times, then waits for the client to close.
SERVER = """
import socket, sys
frame, count, connections = open(sys.argv[1], "rb").read(), int(sys.argv[2]), int(sys.argv[3])
with socket.create_server(("127.0.0.1", 0)) as listener:
    listener.settimeout(60)
    print(listener.getsockname()[1], flush=True)
    for _ in range(connections):
        connection, _ = listener.accept()
        with connection:
            connection.settimeout(60)
            assert connection.recv(1) == b"S"
            for _ in range(count):
                connection.sendall(frame)
            while connection.recv(65536):
                pass
"""


class Server:
    def __init__(self, folder, payload, count, connections):
        path = pathlib.Path(folder) / f"frame{len(payload)}"
        path.write_bytes(frame(DATA_SET, payload))
        self.process = subprocess.Popen([sys.executable, "-c", SERVER, str(path), str(count), str(connections)],
                                        stdout=subprocess.PIPE, text=True)
        self.port = int(self.process.stdout.readline())

    def close(self):
        self.process.wait(timeout=60)


def ours(port, count):
    """(wall, CPU) seconds for `count` frames through RTClient."""
    done, received = threading.Event(), [0]

    def handler(index, data_set):
        received[0] += 1
        if received[0] == count:
            done.set()

    client = RTClient("127.0.0.1", port)
    client.register_handler(RTClientMessageType.DATA, handler)
    client.connect()
    wall, cpu = time.perf_counter(), time.process_time()
    client.request_start_data_streaming()
    if not done.wait(120):
        sys.exit(f"only {received[0]} of {count} frames arrived")
    wall, cpu = time.perf_counter() - wall, time.process_time() - cpu
    client.disconnect()
    return wall, cpu


def peer(port, count):
    with socket.create_connection(("127.0.0.1", port)) as connection:
        connection.settimeout(None)  # MSG_WAITALL waits only on a blocking socket
        wall, cpu = time.perf_counter(), time.process_time()
        connection.sendall(b"S")
        for index in range(count):
            header = connection.recv(8, socket.MSG_WAITALL)
            length = int.from_bytes(header[4:], "little")
            TeskDataSet().load_from_data(connection.recv(length, socket.MSG_WAITALL), f"data_{index:05d}_0.out")
        return time.perf_counter() - wall, time.process_time() - cpu


def measure(folder, payload, count, repeats):
    """Median (wall, CPU) seconds per frame of ours and of the peer."""
    server = Server(folder, payload, count, 2 * repeats)
    runs = {"ours": [], "peer": []}
    for _ in range(repeats):
        runs["ours"].append(ours(server.port, count))
        runs["peer"].append(peer(server.port, count))
    server.close()
    return {side: tuple(statistics.median(r[k] for r in results) / count for k in (0, 1))
            for side, results in runs.items()}


def main():
    tiny = is_tiny()
    count, repeats = (5, 1) if tiny else (1000, 3)
    small = image([grid(32 if tiny else 256, 256, ["U", "V", "W"])])
    large = image([grid(64 if tiny else 1768, 1768, ["U", "V", "W"])])
    with tempfile.TemporaryDirectory() as folder:
        frames = measure(folder, small, count, repeats)
        one_large = measure(folder, large, 1, repeats)
    label = f"{len(small) / 1e6:.0f}MB" if not tiny else f"{len(small) // 1000}kB"
    large_label = f"{len(large) / 1e6:.0f}MB" if not tiny else f"{len(large) // 1000}kB"
    print_row(f"realtime_{label}_frame_wall", frames["ours"][0], frames["peer"][0])
    print_row(f"realtime_{label}_frame_cpu", frames["ours"][1], frames["peer"][1])
    print_row(f"realtime_{large_label}_frame_wall", one_large["ours"][0], one_large["peer"][0])


if __name__ == "__main__":
    main()
