#pragma once

#include <atomic>
#include <memory>

namespace kelpa {

// Progress counter and cancel flag through which a long computation reports
// and learns that it should stop. Workers on several threads may count into
// one context.
class AnalysisContext {
public:
    AnalysisContext();
    virtual ~AnalysisContext();
    AnalysisContext(const AnalysisContext&) = delete;
    AnalysisContext& operator=(const AnalysisContext&) = delete;

    virtual bool wasCanceled() const;
    virtual void cancel();
    virtual int progress() const;
    virtual void incrementProgress();
    virtual void resetProgress();
    virtual void reset();

    // The process-wide context used where a caller passes null.
    static AnalysisContext& defaultContext();
    static AnalysisContext& orDefault(AnalysisContext* context) {
        return context ? *context : defaultContext();
    }

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace kelpa
