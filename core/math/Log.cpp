/*
 * Implements the logger. init creates one process-wide Logger under a mutex and publishes it
 * through an atomic pointer, and each Capture hands its record to it when destroyed. The Logger
 * drops records above its maximum severity and passes the rest to each appender in turn under its
 * lock.
 */
#include "Log.h"

#include <cstdio>
#include <memory>

#include <unistd.h>

namespace plog {

namespace {
// Stored with release after construction and read with acquire, so a thread that sees the pointer
// also sees a constructed Logger.
std::atomic<Logger*> g_logger{nullptr};
std::mutex g_initMutex;
}  // namespace

const char* severityToString(Severity severity) {
    switch (severity) {
    case fatal: return "FATAL";
    case error: return "ERROR";
    case warning: return "WARN";
    case info: return "INFO";
    case debug: return "DEBUG";
    case verbose: return "VERB";
    // Covers none and any value outside the enumeration.
    default: return "NONE";
    }
}

Record::Record(Severity severity, const char* function, int line)
    : severity_(severity),
      time_(std::chrono::system_clock::now()),
      tid_(std::this_thread::get_id()),
      line_(line),
      function_(function) {}

ConsoleAppenderBase::ConsoleAppenderBase() : isTerminal_(isatty(fileno(stderr)) != 0) {}

void ConsoleAppenderBase::writeText(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

Logger& Logger::addAppender(IAppender* appender) {
    std::lock_guard<std::mutex> lock(mutex_);
    appenders_.push_back(appender);
    return *this;
}

void Logger::write(const Record& record) {
    // Filtered before locking, so records above the threshold never wait on other threads' writes.
    if (!checkSeverity(record.getSeverity())) return;
    std::lock_guard<std::mutex> lock(mutex_);
    for (IAppender* appender : appenders_) appender->write(record);
}

Logger* get() { return g_logger.load(std::memory_order_acquire); }

Logger& init(Severity maxSeverity, IAppender* appender) {
    std::lock_guard<std::mutex> lock(g_initMutex);
    Logger* logger = g_logger.load(std::memory_order_acquire);
    if (!logger) {
        // Lives until the process ends, like the records' appenders.
        logger = new Logger(maxSeverity);
        g_logger.store(logger, std::memory_order_release);
    }
    if (appender) logger->addAppender(appender);
    return *logger;
}

Capture::~Capture() {
    if (Logger* logger = get()) logger->write(record_);
}

}  // namespace plog
