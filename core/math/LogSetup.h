#pragma once

#include "Log.h"

// Sends the library's records to standard error as bare messages. The Python
// module calls this once at import with severity error.
void init_plog_all_statically_message_only_console_cerr(plog::Severity maxSeverity);

// The same with an appender supplied by the caller; a null appender adds none.
void init_plog_h_core(plog::Severity maxSeverity, plog::IAppender* appender);
