# The library's logger severities and set-up (core/math/Log.h, LogSetup.h).

cdef extern from "math/Log.h" namespace "plog":
    cpdef enum Severity "plog::Severity":
        none
        fatal
        error
        warning
        info
        debug
        verbose

cdef extern from "math/LogSetup.h":
    void init_plog_all_statically_message_only_console_cerr(Severity maxSeverity)
