# RTClient: the connection to a DIC application in real-time mode. Requests go
# out from the caller's thread; a listener thread reads the frames
# (rt_frames.pxi) and calls the handlers. Nothing is locked: every shared
# attribute is read or written in one step, and each listener works only on
# the socket it was started with.

from posix.time cimport CLOCK_MONOTONIC, clock_gettime, timespec

cdef enum:
    # How long a request waits for a server that has stopped reading.
    SEND_TIMEOUT_SECONDS = 3


cdef double monotonic_seconds() noexcept:
    cdef timespec now
    clock_gettime(CLOCK_MONOTONIC, &now)
    return now.tv_sec + now.tv_nsec * 1e-9


cdef int send_request(object client, bytes request) except -1:
    """Sends the one-byte `request` on the client's non-blocking socket: at
    once, or once the server has read enough to make room for it. A request is
    one byte, so it goes whole or not at all; when it cannot go within
    SEND_TIMEOUT_SECONDS, ConnectionError says so and nothing was sent."""
    connection = client.socket
    if not connection or not client.running:
        raise ConnectionError("Real time client is not connected.")
    cdef double deadline = monotonic_seconds() + SEND_TIMEOUT_SECONDS
    poller = None
    while True:
        try:
            connection.send(request)
            return 0
        except BlockingIOError:
            pass  # the send buffer is full: the server is not reading
        if monotonic_seconds() >= deadline:
            raise ConnectionError(f"Real time request {request.decode()!r} not sent: the server has not "
                                  f"made room for it in {SEND_TIMEOUT_SECONDS} seconds (it is not reading "
                                  "the requests sent before).")
        if poller is None:
            poller = select.poll()
            poller.register(connection, select.POLLOUT)
        poller.poll(WAIT_MILLISECONDS)
        if not listening(client, connection):
            raise ConnectionError("Real time client is not connected.")


@cython.annotation_typing(False)
class RTClient:
    """Implements a real time server client.

    This class connects to a Tesk-3D/Tesk-2D instance working in real-time mode and forwards the
    desired data to the connected handlers.
    """

    @cython.embedsignature(False)
    def __init__(self, str ip not None: str = socket.gethostname(), port: int = 20020) -> None:
        """RTClient.__init__(self, str ip: str = socket.gethostname(), int port: int = 20020) -> None

        Initializes the instance from a supported source.

        Args:
            ip: IP address to connect Tesk-3D/Tesk-2D instance working in realtime mode.
            port: port to connect to Tesk-3D/Tesk-2D instance working in realtime mode.
        """
        exact_argument(port, int, "port")
        self.ip = ip
        self.port = port
        self.handlers = {}
        self.running = False
        self.socket = None
        self.thread = None

    def __enter__(self):
        return self

    def __exit__(self, type, value, traceback):
        self.disconnect()

    def register_handler(self, message_type: RTClientMessageType, handler: Callable) -> None:
        """Register handler for different message type.

        Example:
            client.register_handler(RTClientMessageType.DATA, lambda data_i, data_set: print(data_i))

        Args:
            message_type: Message type to handle.
            handler: Function to handle the specified message type.
        """
        self.handlers[message_type] = handler

    def connect(self):
        """Connects to the server."""
        if self.running:
            return
        listener = self.thread
        if listener and listener is not threading.current_thread():
            # A listener still ending must not call handlers beside the new one.
            listener.join()
        self.__cleanup()
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.socket.connect((self.ip, self.port))
        self.socket.setblocking(False)
        self.running = True
        self.thread = threading.Thread(target=self.__listen, daemon=True)
        self.thread.start()

    def disconnect(self):
        """Disconnects from the server."""
        connection, listener = self.socket, self.thread
        self.running = False
        if connection:
            try:
                # Wakes the listener; the socket is closed only once it is done with it.
                connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass  # never connected, reset, or already closed by the listener
        # A handler calling disconnect runs on the listener: that thread ends
        # after the handler, and the next connect or disconnect joins it.
        if listener and listener is not threading.current_thread():
            listener.join()
            self.thread = None
        self.__cleanup()

    def request_start_data_streaming(self):
        """Request start streaming TeskDataSet files."""
        send_request(self, b"S")

    def request_stop_data_streaming(self):
        """Request stop streaming TeskDataSet files."""
        send_request(self, b"P")

    def request_analog_data_while_streaming(self):
        """Request streaming analog data (in JSON format) along with data files."""
        send_request(self, b"A")

    def __cleanup(self):
        self.running = False
        connection = self.socket
        if connection:
            connection.close()
            self.socket = None

    def __listen(self):
        connection = self.socket
        try:
            receive_frames(self, connection)
        finally:
            if self.socket is connection:
                self.__cleanup()
            else:
                # A handler has connected anew: that connection is not ours to end.
                connection.close()

    @cython.embedsignature(False)
    def __process_data(self, message: bytes | str, message_type: int, data_set_i: int) -> int:
        """RTClient.__process_data(self, message: bytes | str, int message_type: int, int data_set_i: int) -> int"""
        exact_argument(message_type, int, "message_type")
        exact_argument(data_set_i, int, "data_set_i")
        if message_type == 3:
            data = TeskDataSet()
            data.load_from_data(message, "data_" + format(data_set_i, "05d") + "_0.out")
            if RTClientMessageType.DATA in self.handlers:
                self.handlers[RTClientMessageType.DATA](data_set_i, data)
            return data_set_i + 1
        if message_type == 6:
            if RTClientMessageType.ANALOG_DATA in self.handlers:
                self.handlers[RTClientMessageType.ANALOG_DATA](data_set_i, message.decode("utf-8"))
            return data_set_i
        if message_type == 0:
            raise Exception("Error from server: {}".format(message.decode("utf-8")))
        raise Exception("Unknown message type, exiting.")
