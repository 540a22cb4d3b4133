// Log types and stack traces, the seedable random source, quality levels and system facts.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "platform/engine/log/log.h"
#include "platform/engine/quality_settings.h"
#include "platform/engine/random.h"
#include "support/engine_fixture.h"

namespace {

// Exercises the engine's static services: what a log subscriber receives for each kind of message,
// how the random source behaves for a given seed and range, and what the quality, application and
// system queries report. These services hold state that outlives a single call. The log test
// therefore removes its subscriber before it reads the results, the random test seeds before it
// draws, and the quality test restores the defaults after pushing the level to both ends.
class EngineServicesTest : public tamlo::test::EngineFixture {};

TEST_F(EngineServicesTest, LogRecordsCarryTypeAndStackTrace) {
    struct Seen {
        engine::LogType type;
        std::string text, trace;
    };
    std::vector<Seen> seen;
    uint64_t id = engine::Log::subscribe([&](const engine::LogRecord& r) {
        // Text and trace are copied into owned strings, so the checks below do not depend on what
        // the record refers to once the callback has returned.
        seen.push_back({r.type, std::string(r.text), std::string(r.stackTrace)});
    });
    engine::Log::info("plain");
    engine::Log::warning("careful");
    engine::Log::error("broken");
    engine::Log::exception("script failed", "stack traceback:\n\tmain.lua:3: in function 'f'");
    engine::Log::exception("native failure");
    // The callback holds a reference to the local list, so it has to go before the test returns.
    engine::Log::unsubscribe(id);
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0].type, engine::LogType::Log);
    EXPECT_TRUE(seen[0].trace.empty());
    EXPECT_EQ(seen[1].type, engine::LogType::Warning);
    EXPECT_EQ(seen[2].type, engine::LogType::Error);
    EXPECT_FALSE(seen[2].trace.empty()) << "errors from C++ carry a native backtrace";
    EXPECT_EQ(seen[3].type, engine::LogType::Exception);
    EXPECT_EQ(seen[3].trace, "stack traceback:\n\tmain.lua:3: in function 'f'");
    EXPECT_EQ(seen[4].type, engine::LogType::Exception);
    // An exception logged without a trace is given one. Only a line break is looked for, since the
    // frames themselves differ between builds.
    EXPECT_NE(seen[4].trace.find('\n'), std::string::npos);
}

TEST_F(EngineServicesTest, RandomIsReproducibleFromASeedAndStaysInRange) {
    auto draw = [](uint32_t seed) {
        // Seeding inside the draw restarts the sequence, which is why two draws with seed 7 can be
        // compared exactly.
        engine::Random::initState(seed);
        std::vector<float> v;
        for (int i = 0; i < 50; ++i) v.push_back(engine::Random::value());
        return v;
    };
    EXPECT_EQ(draw(7), draw(7));
    EXPECT_NE(draw(7), draw(8));
    engine::Random::initState(1);
    std::set<int> ints;
    // The integer range leaves out its upper bound, so -2 to 3 gives the five values -2, -1, 0, 1
    // and 2, and 2000 draws are ample to meet them all. The float range may return its upper
    // bound.
    for (int i = 0; i < 2000; ++i) {
        int r = engine::Random::range(-2, 3);
        ASSERT_GE(r, -2);
        ASSERT_LT(r, 3);
        ints.insert(r);
        float f = engine::Random::range(1.5f, 2.5f);
        ASSERT_GE(f, 1.5f);
        ASSERT_LE(f, 2.5f);
        ASSERT_LE(engine::Random::insideUnitCircle().length(), 1.0f + 1e-6f);
    }
    EXPECT_EQ(ints.size(), 5u);
    EXPECT_EQ(engine::Random::range(4, 4), 4);
    // An empty or reversed range yields its first argument.
    EXPECT_EQ(engine::Random::range(5, 1), 5);
}

TEST_F(EngineServicesTest, QualityLevelsAndFacts) {
    EXPECT_EQ(engine::QualitySettings::names().size(), 6u);
    EXPECT_EQ(engine::QualitySettings::getQualityLevel(), 3);
    // Levels are clamped to the six names, 0 to 5: 99 becomes 5 and -1 becomes 0.
    engine::QualitySettings::setQualityLevel(99);
    EXPECT_EQ(engine::QualitySettings::getQualityLevel(), 5);
    engine::QualitySettings::setQualityLevel(-1);
    EXPECT_EQ(engine::QualitySettings::getQualityLevel(), 0);
    engine::QualitySettings::resetToDefaults();

    EXPECT_EQ(engine::Application::engineVersion(), engine::Application::kEngineVersion);
    engine::Application::setCompanyName("Studio");
    EXPECT_EQ(engine::Application::companyName(), "Studio");
    EXPECT_EQ(engine::SystemInfo::deviceType(), engine::DeviceType::Desktop);
    EXPECT_EQ(engine::SystemInfo::graphicsDeviceType(), engine::GraphicsDeviceType::Null);
    EXPECT_GE(engine::SystemInfo::processorFrequency(), 0);

    auto before = engine::SystemInfo::memory();
    std::vector<char> block(8 << 20, 1);
    auto after = engine::SystemInfo::memory();
#if !defined(__SANITIZE_ADDRESS__)
    // The sanitizer's allocator keeps its own books, which the C library's figures do not see.
    EXPECT_GE(after.allocatedBytes, before.allocatedBytes + block.size());
#endif
    EXPECT_GE(after.reservedBytes, after.allocatedBytes - after.unusedReservedBytes);
}

}  // namespace
