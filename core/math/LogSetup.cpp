/*
 * Initialises the logger, then logs one info record, which shows only when maxSeverity admits
 * info.
 */
#include "LogSetup.h"

void init_plog_h_core(plog::Severity maxSeverity, plog::IAppender* appender) {
    plog::init(maxSeverity, appender);
    LOG_INFO << "Init plog";
}

void init_plog_all_statically_message_only_console_cerr(plog::Severity maxSeverity) {
    static plog::ConsoleAppender<plog::MessageOnlyFormatter> appender;
    init_plog_h_core(maxSeverity, &appender);
}
