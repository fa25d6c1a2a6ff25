# The server's side of the real-time connection as the listener reads it:
# frames of an 8-byte header (message type, payload length: unsigned 32-bit
# little-endian) followed by the payload. Small frames are assembled in one
# fixed buffer, many to a read; a large payload is read straight into the
# bytes object handed on, which grows as its bytes arrive. At a frame
# boundary the listener reads the header alone first, so a data set costs one
# copy out of the kernel.

from cpython.bytearray cimport PyByteArray_AS_STRING
from cpython.bytes cimport PyBytes_AS_STRING, _PyBytes_Resize
from cpython.ref cimport PyObject, Py_INCREF, Py_XDECREF
from libc.stdint cimport uint32_t
from libc.string cimport memcpy, memmove

cdef enum:
    FRAME_HEADER_LENGTH = 8
    # Bytes asked of one read, and the size of the assembly buffer.
    READ_SIZE = 1000000
    # A payload from this size on is read straight into its own bytes.
    DIRECT_READ_LENGTH = 1 << 16
    # What a payload's bytes take before they double as they fill.
    FIRST_PAYLOAD_CAPACITY = 1 << 20
    # How often an idle listener, or a request waiting for room to be sent,
    # looks at `running` again.
    WAIT_MILLISECONDS = 100


cdef uint32_t little_endian_u32(const unsigned char* at) noexcept:
    return at[0] | (<uint32_t>at[1] << 8) | (<uint32_t>at[2] << 16) | (<uint32_t>at[3] << 24)


cdef bint listening(object client, object connection):
    """Whether `connection` is still the one the client wants read: not after
    a clean-up or a new connect."""
    return client.running and client.socket is connection


cdef Py_ssize_t receive_into(object client, object connection, object poller, object target) except -1:
    """Reads what has arrived, at most len(target) bytes, into the writable
    buffer `target`, waiting for it if need be. 0 when the server has closed
    the connection or the client no longer listens."""
    while listening(client, connection):
        try:
            return connection.recv_into(target)
        except BlockingIOError:
            # poll, not select: select refuses descriptors above 1023.
            poller.poll(WAIT_MILLISECONDS)
    return 0


cdef object receive_payload(object client, object connection, object poller,
                            const unsigned char* first, Py_ssize_t buffered, Py_ssize_t length):
    """The payload of `length` bytes whose first `buffered` are at `first`,
    the rest read from `connection`; None when the stream ends before it is
    whole. Its bytes double as they fill, up to `length`: a header announces
    what the server means to send, not what arrives, so only what arrived
    takes memory."""
    cdef Py_ssize_t capacity = min(length, max(buffered, FIRST_PAYLOAD_CAPACITY))
    fresh = new_bytes(capacity)
    # Held by this reference alone, as growing the bytes in place needs.
    cdef PyObject* payload = <PyObject*>fresh
    Py_INCREF(fresh)
    fresh = None
    try:
        memcpy(PyBytes_AS_STRING(<object>payload), first, buffered)
        while buffered < length:
            if buffered == capacity:
                capacity = min(length, 2 * capacity)
                _PyBytes_Resize(&payload, capacity)
            received = receive_into(client, connection, poller, byte_array(
                PyBytes_AS_STRING(<object>payload) + buffered, capacity - buffered))
            if received == 0:
                return None
            buffered += received
        return <object>payload
    finally:
        Py_XDECREF(payload)


cdef int end_of_stream(object client, object connection, bint inside_frame) except -1:
    if inside_frame and listening(client, connection):
        raise ConnectionError("Connection closed by the server in the middle of a message.")
    return 0


cdef int receive_frames(object client, object connection) except -1:
    """Hands every frame from `connection`, in order, to the client's
    `__process_data` until the server closes the connection (at a frame
    boundary) or the client stops listening."""
    poller = select.poll()
    poller.register(connection, select.POLLIN)
    buffer = bytearray(READ_SIZE)
    view = memoryview(buffer)
    cdef unsigned char* data = <unsigned char*>PyByteArray_AS_STRING(buffer)
    # The bytes not yet handled are data[start:end], from a frame boundary on.
    cdef Py_ssize_t start = 0, end = 0, received, length, buffered
    cdef uint32_t message_type
    data_set_i = 0
    while True:
        while end - start >= FRAME_HEADER_LENGTH and listening(client, connection):
            message_type = little_endian_u32(data + start)
            length = little_endian_u32(data + start + 4)
            # Longer than a data file may be: a broken or hostile stream.
            if <size_t>length > kelpa_data.kMaxImageSize:
                raise ConnectionError(f"Message of {length} bytes is longer than the limit of "
                                      f"{kelpa_data.kMaxImageSize} bytes, exiting.")
            buffered = end - start - FRAME_HEADER_LENGTH
            if buffered < length and length < DIRECT_READ_LENGTH:
                break
            buffered = min(buffered, length)
            payload = receive_payload(client, connection, poller, data + start + FRAME_HEADER_LENGTH,
                                      buffered, length)
            start += FRAME_HEADER_LENGTH + buffered
            if payload is None:
                return end_of_stream(client, connection, True)
            data_set_i = client._RTClient__process_data(payload, message_type, data_set_i)
        if not listening(client, connection):
            return 0
        # Keep an incomplete frame at the front, so the buffer holds it whole.
        memmove(data, data + start, end - start)
        end -= start
        start = 0
        received = receive_into(client, connection, poller,
                                view[end:FRAME_HEADER_LENGTH] if end < FRAME_HEADER_LENGTH else view[end:])
        if received == 0:
            return end_of_stream(client, connection, end > 0)
        end += received
