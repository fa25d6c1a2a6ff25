#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "math/AnalysisContext.h"
#include "math/CPUInfo.h"
#include "math/Log.h"
#include "math/LogSetup.h"
#include "support/LogCapture.h"

namespace kelpa {
namespace {

TEST(AnalysisContext, CountsFromManyThreadsAndResets) {
    AnalysisContext context;
    EXPECT_EQ(context.progress(), 0);
    EXPECT_FALSE(context.wasCanceled());

    std::vector<std::thread> workers;
    for (int t = 0; t < 3; ++t)
        workers.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) context.incrementProgress();
        });
    for (auto& w : workers) w.join();
    EXPECT_EQ(context.progress(), 3000);

    context.cancel();
    context.resetProgress();
    EXPECT_TRUE(context.wasCanceled());
    EXPECT_EQ(context.progress(), 0);

    context.incrementProgress();
    context.reset();
    EXPECT_FALSE(context.wasCanceled());
    EXPECT_EQ(context.progress(), 0);
}

TEST(AnalysisContext, NullMeansTheSharedDefault) {
    EXPECT_EQ(&AnalysisContext::orDefault(nullptr), &AnalysisContext::defaultContext());
    AnalysisContext own;
    EXPECT_EQ(&AnalysisContext::orDefault(&own), &own);
}

TEST(CPUInfo, FeaturesAndForcedThreads) {
    EXPECT_EQ(CPUInfo::features(), 7);
    CPUInfo::forceFeatures(1);
    EXPECT_EQ(CPUInfo::features(), 1);
    CPUInfo::forceFeatures(7);

    const int hardware = int(std::thread::hardware_concurrency());
    EXPECT_EQ(CPUInfo::numCPU(), hardware);
    CPUInfo::forceThreads(3);
    EXPECT_EQ(CPUInfo::numCPU(), 3);
    CPUInfo::forceThreads(0);
    EXPECT_EQ(CPUInfo::numCPU(), hardware);
}

// The process's read system calls so far, from /proc/self/io; -1 where that
// file is missing.
long readCalls() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long value = -1;
    while (io >> key >> value)
        if (key == "syscr:") return value;
    return -1;
}

// The platform's count costs a file read each time it is asked: analyses
// that ask for it per call must not pay for that each time.
TEST(CPUInfo, HardwareThreadsAreReadOnce) {
    CPUInfo::numCPU();
    const long before = readCalls();
    if (before < 0) GTEST_SKIP() << "no /proc/self/io";
    int sum = 0;
    for (int i = 0; i < 1000; ++i) sum += CPUInfo::numCPU();
    // The reads of /proc/self/io itself are a handful.
    EXPECT_LT(readCalls() - before, 100);
    EXPECT_EQ(sum, 1000 * CPUInfo::numCPU());
}

TEST(Log, RecordsCarryMessageSeverityAndSignature) {
    test::LogCapture capture;
    LOG_ERROR << "value " << 42;
    auto records = capture.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].severity, plog::error);
    EXPECT_EQ(records[0].message, "value 42");
    EXPECT_NE(records[0].function.find("TestBody"), std::string::npos);
}

TEST(Log, MessageOnlyFormatterIsTheBareLine) {
    plog::Record record(plog::error, "f", 1);
    record << "broken file";
    EXPECT_EQ(plog::MessageOnlyFormatter::format(record), "broken file\n");
}

TEST(Log, SeverityFilterDropsLowerRecords) {
    test::LogCapture capture;
    plog::Logger* logger = plog::get();
    ASSERT_NE(logger, nullptr);
    logger->setMaxSeverity(plog::error);
    int evaluated = 0;
    LOG_WARNING << "dropped " << ++evaluated;
    LOG_ERROR << "kept";
    logger->setMaxSeverity(plog::verbose);
    auto records = capture.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, "kept");
    EXPECT_EQ(evaluated, 0) << "a filtered record must not build its message";
}

// The module's set-up in a fresh process (the logger is process-wide): at
// error level only fatal and error records reach standard error, each as its
// bare message on a line; "Init plog" itself is an info record and dropped.
TEST(Log, ConsoleSetupAtErrorLevelPrintsBareErrorLines) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            init_plog_all_statically_message_only_console_cerr(plog::error);
            LOG_WARNING << "a warning";
            LOG_INFO << "some info";
            LOG_ERROR << "broken file " << 7;
            LOG_FATAL << "gone";
            std::exit(0);
        },
        testing::ExitedWithCode(0), "^broken file 7\ngone\n$");
}

TEST(Log, SetupWritesInitRecordOnlyAtInfoLevel) {
    test::LogCapture capture;
    init_plog_h_core(plog::error, nullptr);  // the logger exists: adds nothing
    EXPECT_TRUE(capture.contains(plog::info, "Init plog"));
}

}  // namespace
}  // namespace kelpa
