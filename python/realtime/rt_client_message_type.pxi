class RTClientMessageType(Enum):
    """Kinds of messages an RTClient hands to its handlers (not the codes on the wire)."""
    DATA = 0
    ANALOG_DATA = 1
