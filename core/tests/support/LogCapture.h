#pragma once

// Test helper: routes the library's log records into memory so tests can
// check what an operation logged. The logger is process-wide and set up once,
// at verbose level, by the first LogCapture.

#include <mutex>
#include <utility>
#include <string>
#include <vector>

#include "math/Log.h"

namespace kelpa::test {

struct CapturedRecord {
    plog::Severity severity;
    std::string function;
    std::string message;
};

class MemoryAppender : public plog::IAppender {
public:
    void write(const plog::Record& record) override {
        std::lock_guard<std::mutex> lock(mutex_);
        records_.push_back({record.getSeverity(), record.getFunc(), record.getMessage()});
    }
    std::vector<CapturedRecord> take() {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(records_, {});
    }

private:
    std::mutex mutex_;
    std::vector<CapturedRecord> records_;
};

// Construct at the start of a test; records() gives what was logged since.
class LogCapture {
public:
    LogCapture() {
        static bool initialised = [] {
            plog::init(plog::verbose, &appender());
            return true;
        }();
        (void)initialised;
        appender().take();
    }

    std::vector<CapturedRecord> records() { return appender().take(); }

    // True when some record of the given severity contains the text.
    bool contains(plog::Severity severity, const std::string& text) {
        for (const auto& r : records())
            if (r.severity == severity && r.message.find(text) != std::string::npos) return true;
        return false;
    }

private:
    static MemoryAppender& appender() {
        static MemoryAppender instance;
        return instance;
    }
};

}  // namespace kelpa::test
