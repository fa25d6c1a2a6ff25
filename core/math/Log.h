#pragma once

// A small record logger: severities, records built by streaming, appenders and
// a process-wide logger that exists only after init. Before init a log
// statement costs one pointer test and builds nothing.

#include <atomic>
#include <chrono>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace plog {

enum Severity { none = 0, fatal = 1, error = 2, warning = 3, info = 4, debug = 5, verbose = 6 };

const char* severityToString(Severity severity);

class Record {
public:
    Record(Severity severity, const char* function, int line);

    template <class T>
    Record& operator<<(const T& value) {
        message_ << value;
        return *this;
    }

    Severity getSeverity() const { return severity_; }
    std::chrono::system_clock::time_point getTime() const { return time_; }
    std::thread::id getTid() const { return tid_; }
    int getLine() const { return line_; }
    const char* getFunc() const { return function_; }
    std::string getMessage() const { return message_.str(); }

private:
    Severity severity_;
    std::chrono::system_clock::time_point time_;
    std::thread::id tid_;
    int line_;
    const char* function_;
    std::ostringstream message_;
};

class IAppender {
public:
    virtual ~IAppender() = default;
    virtual void write(const Record& record) = 0;
};

// The message text alone on a line.
struct MessageOnlyFormatter {
    static std::string format(const Record& record) { return record.getMessage() + "\n"; }
};

// Writes formatted records to standard error; workers log concurrently, so
// each record is written whole under a lock.
class ConsoleAppenderBase : public IAppender {
public:
    ConsoleAppenderBase();
    bool isTerminal() const { return isTerminal_; }

protected:
    void writeText(const std::string& text);

private:
    bool isTerminal_;
    std::mutex mutex_;
};

template <class Formatter>
class ConsoleAppender : public ConsoleAppenderBase {
public:
    void write(const Record& record) override { writeText(Formatter::format(record)); }
};

class Logger {
public:
    explicit Logger(Severity maxSeverity) : maxSeverity_(maxSeverity) {}

    Severity getMaxSeverity() const { return maxSeverity_.load(std::memory_order_relaxed); }
    void setMaxSeverity(Severity severity) { maxSeverity_.store(severity, std::memory_order_relaxed); }
    bool checkSeverity(Severity severity) const { return severity <= getMaxSeverity(); }

    Logger& addAppender(IAppender* appender);
    void write(const Record& record);

private:
    std::atomic<Severity> maxSeverity_;
    std::mutex mutex_;
    std::vector<IAppender*> appenders_;
};

// The process-wide logger, null until the first init.
Logger* get();

// The first call creates the logger with maxSeverity; later calls only add
// their appender. A null appender adds none.
Logger& init(Severity maxSeverity, IAppender* appender = nullptr);

inline bool isEnabled(Severity severity) {
    const Logger* logger = get();
    return logger && logger->checkSeverity(severity);
}

// Collects one record and hands it to the logger when the statement ends.
class Capture {
public:
    Capture(Severity severity, const char* function, int line) : record_(severity, function, line) {}
    ~Capture();
    Record& record() { return record_; }

private:
    Record record_;
};

}  // namespace plog

// The record's function name is the full signature of the calling function.
#define KELPA_LOG(severity)                 \
    if (!::plog::isEnabled(severity)) {     \
    } else                                  \
        ::plog::Capture(severity, __PRETTY_FUNCTION__, __LINE__).record()

#define LOG_FATAL KELPA_LOG(::plog::fatal)
#define LOG_ERROR KELPA_LOG(::plog::error)
#define LOG_WARNING KELPA_LOG(::plog::warning)
#define LOG_INFO KELPA_LOG(::plog::info)
#define LOG_DEBUG KELPA_LOG(::plog::debug)
#define LOG_VERBOSE KELPA_LOG(::plog::verbose)
