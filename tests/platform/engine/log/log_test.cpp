/*
 * Checks that a subscriber receives records at or above the minimum level, and nothing once it has
 * unsubscribed.
 */
#include "platform/engine/log/log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(Log, SubscribersSeeRecordsAtOrAboveTheMinimumLevel) {
    std::vector<std::pair<engine::LogLevel, std::string>> seen;
    engine::Log::setConsoleOutput(false);
    uint64_t id = engine::Log::subscribe([&](const engine::LogRecord& r) { seen.emplace_back(r.level, std::string(r.text)); });
    engine::Log::setMinimumLevel(engine::LogLevel::Info);
    engine::Log::debug("dropped");
    engine::Log::info("kept");
    engine::Log::error("错误");
    engine::Log::unsubscribe(id);
    engine::Log::info("after unsubscribe");
    // The level is shared by the whole process, so Debug is set before the ASSERT, which could
    // return early and skip it.
    engine::Log::setMinimumLevel(engine::LogLevel::Debug);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].second, "kept");
    EXPECT_EQ(seen[1].first, engine::LogLevel::Error);
    EXPECT_EQ(seen[1].second, "错误");
}
