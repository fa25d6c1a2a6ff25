/*
 * Keeps the progress count and the cancel flag as atomics in a heap State, so threads may update
 * and read them concurrently. reset clears both. defaultContext creates its shared instance on the
 * first call.
 */
#include "AnalysisContext.h"

namespace kelpa {

struct AnalysisContext::State {
    std::atomic<int32_t> progress{0};
    std::atomic<bool> canceled{false};
};

AnalysisContext::AnalysisContext() : state_(std::make_unique<State>()) {}
AnalysisContext::~AnalysisContext() = default;

bool AnalysisContext::wasCanceled() const { return state_->canceled.load(); }
void AnalysisContext::cancel() { state_->canceled.store(true); }
int AnalysisContext::progress() const { return state_->progress.load(); }
void AnalysisContext::incrementProgress() { state_->progress.fetch_add(1); }
void AnalysisContext::resetProgress() { state_->progress.exchange(0); }

void AnalysisContext::reset() {
    state_->canceled.store(false);
    state_->progress.exchange(0);
}

AnalysisContext& AnalysisContext::defaultContext() {
    static AnalysisContext context;
    return context;
}

}  // namespace kelpa
