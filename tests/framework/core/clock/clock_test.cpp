// Server clock: date values, ServerDate advance and formatting, ClockManager events on exact ticks.
#include "framework/core/clock/clock_manager.h"
#include "framework/core/clock/date_time.h"
#include "framework/core/clock/server_date.h"
#include "framework/core/event/dispatcher.h"
#include "framework/core/event/event_name.h"
#include "framework/core/event/lua_dispatcher.h"
#include "framework/core/tick_manager.h"
#include "framework/core/timer.h"
#include "framework/script/api/script_api.h"
#include "platform/engine/engine.h"
#include "platform/engine/log/log.h"
#include "platform/engine/time.h"
#include "platform/lua/state.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using tamlo::test::LogCapture;

using TamloFramework::Event::Dispatcher;
using TamloFramework::Event::EventHandler0;
using TamloFramework::Event::EventName;
using TamloFramework::Manager::ClockManager;
using namespace TamloFramework::Server;

// The device zone is fixed to UTC+8 (a POSIX zone string needs no zone database).
constexpr int64_t ZoneOffsetSecs = 8 * 3600;

// GoogleTest runs a global environment before the first test, so the zone is fixed before any test
// turns Unix seconds into local time. In a POSIX zone string the sign is reversed: "CST-8" means
// eight hours ahead of UTC, which must stay in step with ZoneOffsetSecs.
class ZoneEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        setenv("TZ", "CST-8", 1);
        // The C library takes a changed TZ into account for certain only after tzset.
        tzset();
    }
};
// Registration happens during static initialization, before the tests run. GoogleTest owns the
// environment and deletes it, so the pointer must not be deleted here.
const auto* zoneEnvironment = ::testing::AddGlobalTestEnvironment(new ZoneEnvironment);

// Seconds since 1970 UTC of a local (UTC+8) wall-clock time.
double localSeconds(int y, int mo, int d, int h, int mi, int s) {
    // The optional is dereferenced unchecked, so callers must pass a date that exists.
    const DateTime local = *DateTime::fromParts(y, mo, d, h, mi, s);
    // Ticks count from the year 1, hence the two subtractions: first the seconds up to 1970, then
    // the eight hours of the zone. 1970-01-01 08:00:00 local gives 0.
    return static_cast<double>(local.ticks / TicksPerSecond - SecondsToUnixEpoch - ZoneOffsetSecs);
}

// One frame: the engine clock moves (the clock's run time) and the tick manager runs, as the root
// manager does every frame.
void frame(double dt) {
    // Engine time moves first, so that ticks run in this frame already see the new run time.
    engine::Engine::instance().step(dt);
    TamloFramework::Tick::TickManager::instance()->OnUpdate(static_cast<float>(dt));
}
// Runs whole frames until the time is used up; run(1) is four frames of 0.25. The small margin
// prevents a surplus frame when rounding leaves the sum just short: ten steps of 0.1 add up to
// slightly less than 1 and would otherwise start an eleventh.
void run(double seconds, double dt = 0.25) {
    for (double t = 0; t < seconds - 1e-9; t += dt) frame(dt);
}

// Counts the three clock events through framework handlers.
class ClockTest : public ::testing::Test {
protected:
    // The event numbers are assigned by hand because these tests have no script table to read them
    // from. They must differ from each other, since they are also the keys of the raised map.
    void SetUp() override {
        EventName::ServerClockOpenDayChange = 9101;
        EventName::ServerClockDateChange = 9102;
        EventName::ServerClockHourChange = 9103;
        for (int32_t evt : {9101, 9102, 9103}) Dispatcher::addEventListener(evt, counter(evt));
    }
    // The dispatcher is process-wide and the handlers capture this, so they must go before the
    // fixture does. The newly built wrappers match the registered ones by target and number.
    void TearDown() override {
        for (int32_t evt : {9101, 9102, 9103}) Dispatcher::removeEventListener(evt, counter(evt));
    }
    // The pair of this and evt is the identity of the handler; the lambda is not compared. That is
    // what lets TearDown remove a handler it did not keep.
    EventHandler0 counter(int32_t evt) {
        return EventHandler0::callable(this, static_cast<uintptr_t>(evt), [this, evt] { ++raised[evt]; });
    }
    // Indexing the map inserts a zero for an event that was never raised, so the count reads 0
    // without a lookup check.
    int openDay() { return raised[9101]; }
    int dateChange() { return raised[9102]; }
    int hourChange() { return raised[9103]; }

    std::map<int32_t, int> raised;
    // Declared after the map, so the clock is destroyed before the counters its events write to.
    ClockManager clock;
};

TEST(DateTime, CalendarRoundTripAndWeekday) {
    const DateTime d = *DateTime::fromParts(2024, 2, 29, 13, 45, 7, 250);
    EXPECT_EQ(d.year(), 2024);
    EXPECT_EQ(d.month(), 2);
    EXPECT_EQ(d.day(), 29);
    EXPECT_EQ(d.hour(), 13);
    EXPECT_EQ(d.minute(), 45);
    EXPECT_EQ(d.second(), 7);
    EXPECT_EQ(d.millisecond(), 250);
    EXPECT_EQ(d.dayOfWeek(), 4);  // a Thursday
    EXPECT_EQ(DateTime::fromParts(1970, 1, 1)->ticks, UnixEpochTicks);
    EXPECT_EQ(DateTime::fromParts(1, 1, 1)->dayOfWeek(), 1);  // a Monday
    // 2023 is no leap year and the calendar ends with the year 9999, so both calls return an empty
    // optional rather than a corrected date.
    EXPECT_FALSE(DateTime::fromParts(2023, 2, 29));
    EXPECT_FALSE(DateTime::fromParts(10000, 1, 1));
}

TEST(DateTime, UnixSecondsAreShownInTheDeviceZone) {
    const DateTime d = *DateTime::fromUnixSecondsToLocal(0);
    EXPECT_EQ(d, *DateTime::fromParts(1970, 1, 1, 8, 0, 0));
    // One second before the year 1 in UTC is refused, although adding the zone would bring it back
    // to 07:59:59 on the first day.
    EXPECT_FALSE(DateTime::fromUnixSecondsToLocal(-SecondsToUnixEpoch - 1));
    // 2^40 seconds are more than 34,000 years, far past the year 9999.
    EXPECT_FALSE(DateTime::fromUnixSecondsToLocal(int64_t{1} << 40));
}

TEST(DateTime, PatternLetters) {
    // Single-digit parts are chosen so that padding shows: month 3 is "03" for MM and "3" for M.
    // The 12 milliseconds show the difference between f, which keeps its width, and F, which drops
    // trailing zeros.
    const DateTime d = *DateTime::fromParts(2026, 3, 7, 9, 5, 4, 12);
    // Quoted text and a letter after a backslash are copied literally, and a percent sign
    // introduces a pattern of one letter. Other characters, such as the Chinese date marks, pass
    // through unchanged.
    const struct {
        const char* pattern;
        const char* text;
    } cases[] = {
        {"yyyy-MM-dd HH:mm:ss", "2026-03-07 09:05:04"},
        {"yy/M/d H:m:s", "26/3/7 9:5:4"},
        {"dddd, MMMM d", "Saturday, March 7"},
        {"ddd MMM", "Sat Mar"},
        {"hh:mm tt", "09:05 AM"},
        {"HH:mm:ss.fff", "09:05:04.012"},
        {"'yyyy' \\H yyyy\"MM\"", "yyyy H 2026MM"},
        {"yyyy年MM月dd日", "2026年03月07日"},
        {"ss.FFFFFFF", "04.012"},
        {"%d", "7"},
        {"%M/%d %%", "3/7 %"},
        {"yyyyy g", "02026 A.D."},
        {"z zz zzz K", "+8 +08 +08:00 +08:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(d.format(c.pattern), c.text) << c.pattern;
    EXPECT_EQ(DateTime::fromParts(2026, 3, 7, 21, 0, 0)->format("h tt"), "9 PM");
    // With no milliseconds, FFF writes nothing and takes the decimal point before it away as well.
    EXPECT_EQ(DateTime::fromParts(2026, 3, 7, 21, 0, 0)->format("HH:mm:ss.FFF"), "21:00:00");
    EXPECT_EQ(d.toGeneralString(), "03/07/2026 09:05:04");
}

TEST(ServerDate, MonthLengthsFollowTheClockRule) {
    // The row for 2100 pins the rule: February has 29 days there, while the Gregorian calendar
    // gives that year 28. Code that compares these lengths with another calendar has to expect
    // this.
    const struct {
        int year, month, days;
    } cases[] = {
        {2023, 1, 31}, {2023, 2, 28}, {2024, 2, 29}, {2100, 2, 29}, {2023, 3, 31},  {2023, 4, 30},
        {2023, 6, 30}, {2023, 7, 31}, {2023, 8, 31}, {2023, 9, 30}, {2023, 11, 30}, {2023, 12, 31},
    };
    for (const auto& c : cases) EXPECT_EQ(ServerDate::monthLength(c.year, c.month), c.days) << c.year << "-" << c.month;
}

TEST(ServerDate, AddTicksCarriesThroughTheYearEnd) {
    ServerDate date;
    date.from(*DateTime::fromParts(2026, 12, 31, 23, 59, 59, 500));
    // One second carries through every field: 23:59:59.500 on 31 December becomes 00:00:00.500 on
    // 1 January, with the half second kept.
    date.addTicks(TicksPerSecond);
    EXPECT_EQ(date.year, 2027);
    EXPECT_EQ(date.month, 1);
    EXPECT_EQ(date.day, 1);
    EXPECT_EQ(date.hour, 0);
    EXPECT_EQ(date.min, 0);
    EXPECT_EQ(date.sec, 0);
    EXPECT_EQ(date.millSec, 500);
    EXPECT_EQ(date.toStringLua("yyyy-MM-dd HH:mm:ss"), "2027-01-01 00:00:00");
    EXPECT_EQ(date.totalSec(), date.Ticks / TicksPerSecond);

    // Part of a second only moves Ticks and millSec; going back moves no field.
    date.addTicks(4000 * TicksPerMillisecond / 10);
    // 400 ms were added to the 500 already there. The sum of 900 stays below a full second, so
    // nothing is carried into sec.
    EXPECT_EQ(date.sec, 0);
    EXPECT_EQ(date.millSec, 900);
    // Ten seconds back from 2027-01-01 00:00:00.900 would be 23:59:50 in 2026, yet sec stays 0 and
    // year stays 2027. The calendar fields follow forward steps only.
    date.addTicks(-10 * TicksPerSecond);
    EXPECT_EQ(date.sec, 0);
    EXPECT_EQ(date.year, 2027);
}

TEST(ServerDate, AddTicksRefusesToLeaveTheCalendar) {
    ServerDate date;
    date.from(*DateTime::fromParts(9999, 12, 31, 23, 59, 0));
    const int64_t ticks = date.Ticks;
    // Adding either extreme to the current ticks would leave the range, so the check must not
    // itself depend on an overflowing sum.
    date.addTicks(INT64_MAX);
    date.addTicks(INT64_MIN);
    // 23:59:00 plus 120 seconds falls in the year 10000. A refused step changes nothing; it is not
    // cut down to the last valid moment, as the next check shows.
    date.addTicks(120 * TicksPerSecond);
    EXPECT_EQ(date.Ticks, ticks);
    // A step that still fits is taken after the refusals: 23:59:00 becomes 23:59:30.
    date.addTicks(30 * TicksPerSecond);
    EXPECT_EQ(date.sec, 30);

    // A jump of many years carries without overflowing a field.
    date.from(*DateTime::fromParts(2026, 1, 10, 5, 0, 0));
    // This adds 146,000 whole days. The expected fields show a single month carry: a day beyond
    // the end of January becomes 1 February, and the year stays 2026. The hour stays 5 because no
    // part of a day was added.
    date.addTicks(int64_t{400} * 365 * TicksPerDay);
    EXPECT_EQ(date.year, 2026);
    EXPECT_EQ(date.month, 2);
    EXPECT_EQ(date.day, 1);
    EXPECT_EQ(date.hour, 5);
    EXPECT_EQ(date.min, 0);
    EXPECT_EQ(date.sec, 0);
}

TEST(ServerDate, AddTicksCarriesMonthEnds) {
    const struct {
        int y, m, d, toMonth, toDay;
    } cases[] = {{2026, 1, 31, 2, 1}, {2026, 2, 28, 3, 1}, {2028, 2, 28, 2, 29}, {2026, 4, 30, 5, 1}, {2026, 4, 29, 4, 30}};
    // Starting at 23:59:59 makes one second enough to roll the day. February 28 leads to March 1
    // in 2026 but to the 29th in 2028, and April 29 checks a day change without a month change.
    for (const auto& c : cases) {
        ServerDate date;
        date.from(*DateTime::fromParts(c.y, c.m, c.d, 23, 59, 59));
        date.addTicks(TicksPerSecond);
        EXPECT_EQ(date.month, c.toMonth) << c.y << "-" << c.m << "-" << c.d;
        EXPECT_EQ(date.day, c.toDay) << c.y << "-" << c.m << "-" << c.d;
        EXPECT_EQ(date.hour, 0);
    }
}

TEST(ServerDate, WeekdayAndConstants) {
    ServerDate date;
    // The weekday is counted from this anchor, a Sunday, which is why Sunday is 0.
    EXPECT_EQ(DateTime(date.dayOfWeekStart), *DateTime::fromParts(2000, 1, 2));
    date.from(DateTime(date.dayOfWeekStart));
    EXPECT_EQ(date.dayOfWeek(), 0);
    // Two days before the anchor, so the distance is negative. It must wrap into 0 to 6: -2
    // becomes 5, a Friday.
    date.from(*DateTime::fromParts(1999, 12, 31));
    EXPECT_EQ(date.dayOfWeek(), 5);
    EXPECT_EQ(date.totalMilliSec(), date.Ticks / TicksPerMillisecond);
}

// luaTotalSec is the local date in seconds since 1970 minus 28800, advanced by run time; further
// ServerDate objects (scripts may build them) must not shift it.
TEST(ServerDate, LuaTotalSecGrowsWithRunTimeAndLaterDatesDoNotShiftIt) {
    ServerDate date;
    const DateTime start = *DateTime::fromParts(2026, 5, 1, 10, 0, 0);
    date.from(start);
    // The 28800 seconds are the eight hours of the test zone, so 10:00 local gives the Unix time
    // of 02:00 UTC.
    const int64_t expected = start.ticks / TicksPerSecond - SecondsToUnixEpoch - 28800;
    const int64_t first = date.luaTotalSec();
    EXPECT_NEAR(static_cast<double>(first), static_cast<double>(expected), 1.0);
    // Only engine time moves here: no tick runs and the date is not advanced. The growth of
    // luaTotalSec must therefore come from run time.
    engine::Engine::instance().step(1.0);
    EXPECT_EQ(date.luaTotalSec(), first + 1);
    engine::Engine::instance().step(2.0);
    EXPECT_EQ(date.luaTotalSec(), first + 3);

    const int64_t luaStart = ServerDate::LuaStartSecs;
    EXPECT_EQ(luaStart, SecondsToUnixEpoch + 28800);
    // LuaStartSecs is static and shared by all dates. If each construction added the offset again,
    // times already handed to scripts would jump by 28800 seconds.
    ServerDate another;
    ServerDate third;
    EXPECT_EQ(ServerDate::LuaStartSecs, luaStart);
    EXPECT_EQ(date.luaTotalSec(), first + 3);
}

TEST_F(ClockTest, FractionOfTheServerTimeIsCutOff) {
    ClockManager other;
    clock.setNowTimer(1.9);
    other.setNowTimer(1);
    EXPECT_EQ(clock.nowDate().Ticks, other.nowDate().Ticks);
    // The cut happens before the conversion: 1.9 counts as 1, and with 28800 seconds for the zone
    // the clock shows 08:00:01 and no milliseconds.
    EXPECT_EQ(clock.nowDate().Ticks, UnixEpochTicks + (1 + ZoneOffsetSecs) * TicksPerSecond);
    EXPECT_EQ(clock.nowDate().hour, 8);
    EXPECT_EQ(clock.nowDate().sec, 1);
    EXPECT_EQ(clock.nowDate().millSec, 0);
}

TEST_F(ClockTest, RejectsTimesOutsideTheCalendar) {
    // A valid time is set first, so that the last check can tell a kept date from one that was
    // never set.
    ASSERT_TRUE(clock.setNowTimer(localSeconds(2026, 1, 1, 0, 0, 0)));
    const int64_t ticks = clock.nowDate().Ticks;
    // NaN and infinity have no integer value and 1e300 is beyond 64 bits, where a C++ conversion
    // is undefined, so they must be caught before the cast. -1e14 would fit an integer but lies
    // long before the year 1.
    for (double bad : {std::nan(""), double(INFINITY), 1e300, -1e14}) {
        EXPECT_FALSE(clock.setNowTimer(bad));
        EXPECT_FALSE(clock.setServerOpenDate(bad));
    }
    EXPECT_EQ(clock.nowDate().Ticks, ticks);
}

TEST_F(ClockTest, AdvancesOncePerSecondOfRunTime) {
    clock.setNowTimer(localSeconds(2026, 6, 1, 12, 0, 0));
    // Three frames leave the second unfinished, so neither the date nor isSecUpdate changes until
    // the fourth.
    run(0.75);
    EXPECT_EQ(clock.nowDate().sec, 0);
    EXPECT_FALSE(clock.isSecUpdate);
    run(0.25);
    EXPECT_EQ(clock.nowDate().sec, 1);
    EXPECT_TRUE(clock.isSecUpdate);
    run(60);
    EXPECT_EQ(clock.nowDate().min, 1);
    EXPECT_EQ(clock.nowDate().sec, 1);
    // Ticks and the separate fields are advanced together and have to describe the same moment,
    // here 12:01:01.
    EXPECT_EQ(clock.nowDate().Ticks, DateTime::fromParts(2026, 6, 1, 12, 1, 1)->ticks);
    // Passing a full minute raises none of the three events.
    EXPECT_EQ(hourChange() + dateChange() + openDay(), 0);
}

TEST_F(ClockTest, MidnightChangesTheDateAndOpenDayButNotTheHour) {
    clock.setNowTimer(localSeconds(2026, 3, 9, 23, 59, 58));
    // No opening date is set in this test, so the day number is compared with its own earlier
    // value.
    const int32_t dayNum = clock.serverOpenDateNum();
    run(1);
    EXPECT_EQ(dateChange(), 0);
    run(1);
    EXPECT_EQ(clock.nowDate().day, 10);
    EXPECT_EQ(clock.nowDate().hour, 0);
    EXPECT_EQ(dateChange(), 1);
    EXPECT_EQ(openDay(), 1);
    EXPECT_EQ(clock.serverOpenDateNum(), dayNum + 1);
    // The hour falls from 23 to 0, but midnight is reported as a date change alone. A listener
    // interested in every hour must handle both events.
    EXPECT_EQ(hourChange(), 0);
    run(5);
    EXPECT_EQ(dateChange(), 1);
    EXPECT_EQ(hourChange(), 0);
    // The clock now stands at 00:00:05, while serverDate is still midnight. This reference moves
    // when a change is reported and not with every second, which keeps the date event from
    // repeating.
    EXPECT_EQ(clock.serverDate(), *DateTime::fromParts(2026, 3, 10, 0, 0, 0));
}

TEST_F(ClockTest, YearEndChangesTheDate) {
    clock.setNowTimer(localSeconds(2026, 12, 31, 23, 59, 59));
    // The day falls from 31 to 1 here, so the change cannot be found by looking for a larger day
    // number.
    run(1);
    EXPECT_EQ(clock.nowDate().year, 2027);
    EXPECT_EQ(clock.nowDate().month, 1);
    EXPECT_EQ(clock.nowDate().day, 1);
    EXPECT_EQ(dateChange(), 1);
    EXPECT_EQ(hourChange(), 0);
}

TEST_F(ClockTest, FullHourRaisesOneHourChange) {
    clock.setNowTimer(localSeconds(2026, 3, 9, 14, 59, 59));
    run(1);
    EXPECT_EQ(clock.nowDate().hour, 15);
    EXPECT_EQ(hourChange(), 1);
    // Runs on to 15:01:10, past the next full minute, to show that the hour is not reported again.
    run(70);
    EXPECT_EQ(hourChange(), 1);
    EXPECT_EQ(dateChange(), 0);
}

// Every hour after the first is raised too, the first hour after midnight included, though the
// reference date then stands at a full hour (minute 0) itself.
TEST_F(ClockTest, EveryFullHourIsRaised) {
    clock.setNowTimer(localSeconds(2026, 3, 9, 22, 59, 59));
    // One frame per second is enough for the clock and keeps the hour-long runs below at 3600
    // frames instead of 14400.
    run(1, 1.0);
    EXPECT_EQ(hourChange(), 1);
    run(3600, 1.0);
    EXPECT_EQ(clock.nowDate().toStringLua("dd HH:mm:ss"), "10 00:00:00");
    EXPECT_EQ(hourChange(), 1) << "midnight is a date change";
    EXPECT_EQ(dateChange(), 1);
    run(3600, 1.0);
    EXPECT_EQ(clock.nowDate().toStringLua("dd HH:mm:ss"), "10 01:00:00");
    EXPECT_EQ(hourChange(), 2);
    run(3600, 1.0);
    EXPECT_EQ(hourChange(), 3);
    EXPECT_EQ(dateChange(), 1);
}

// Set inside the first minute of an hour, the reference minute is 0 as well; the next full hour
// must still be raised.
TEST_F(ClockTest, FullHourIsRaisedWhenSetInTheFirstMinuteOfAnHour) {
    clock.setNowTimer(localSeconds(2026, 3, 9, 14, 0, 30));
    run(10);
    EXPECT_EQ(hourChange(), 0);
    // 14:00:40 plus 3550 seconds is 14:59:50, just short of the hour.
    run(3550);
    EXPECT_EQ(clock.nowDate().toStringLua("HH:mm:ss"), "14:59:50");
    run(10, 1.0);
    EXPECT_EQ(clock.nowDate().toStringLua("HH:mm:ss"), "15:00:00");
    EXPECT_EQ(hourChange(), 1);
}

TEST_F(ClockTest, OpeningThreeDaysAgoIsDayFour) {
    clock.setNowTimer(localSeconds(2026, 7, 20, 10, 30, 0));
    const struct {
        int h, m, s;
    } times[] = {{0, 0, 0}, {10, 30, 0}, {12, 34, 56}, {23, 59, 59}};
    // Calendar dates are compared, not elapsed time: the 17th to the 20th is three days, plus one
    // for the opening day. An opening at 23:59:59 lies less than 60 hours before 10:30 on the 20th
    // and still gives 4.
    for (auto [h, m, s] : times) {
        const int before = openDay();
        EXPECT_TRUE(clock.setServerOpenDate(localSeconds(2026, 7, 17, h, m, s)));
        EXPECT_EQ(clock.serverOpenDateNum(), 4) << h << ":" << m << ":" << s;
        // Each call raises the event, even though the number is 4 every time.
        EXPECT_EQ(openDay(), before + 1);
    }
    EXPECT_EQ(clock.serverOpenDate(), *DateTime::fromParts(2026, 7, 17, 23, 59, 59));
    // 23:00 is later than the clock's 10:30, but on the same date, so the number is 1 and not 0 or
    // negative.
    clock.setServerOpenDate(*DateTime::fromParts(2026, 7, 20, 23, 0, 0));
    EXPECT_EQ(clock.serverOpenDateNum(), 1);
    clock.resetSetverDateNum();
    EXPECT_EQ(clock.serverOpenDateNum(), 0);
}

TEST_F(ClockTest, ResettingTheTimeKeepsOneTimer) {
    // The tick list is process-wide and may already hold other entries, so only the difference is
    // checked.
    const size_t ticks = TamloFramework::Tick::TickManager::instance()->Count();
    clock.setNowTimer(localSeconds(2026, 1, 1, 0, 0, 0));
    clock.setNowTimer(localSeconds(2026, 1, 1, 5, 0, 0));
    EXPECT_EQ(TamloFramework::Tick::TickManager::instance()->Count(), ticks + 1);
    // A second timer would move the clock twice in this second and leave sec at 2.
    run(1);
    EXPECT_EQ(clock.nowDate().hour, 5);
    EXPECT_EQ(clock.nowDate().sec, 1);
}

// A handler may free the clock that raised its event; the rest of that second is dropped.
TEST_F(ClockTest, AHandlerMayFreeTheClockThatRaisedTheEvent) {
    auto doomed = std::make_unique<ClockManager>();
    doomed->setNowTimer(localSeconds(2026, 3, 9, 23, 59, 59));
    // Registered after the fixture's counter, so the date change is counted before the clock is
    // destroyed.
    const auto free = EventHandler0::callable(&doomed, 1, [&doomed] { doomed.reset(); });
    Dispatcher::addEventListener(EventName::ServerClockDateChange, free);
    run(1);
    Dispatcher::removeEventListener(EventName::ServerClockDateChange, free);
    EXPECT_EQ(doomed, nullptr);
    EXPECT_EQ(dateChange(), 1);
    // The date event comes before the open-day event. With the clock gone after the first, the
    // second must not be raised, nor any member touched.
    EXPECT_EQ(openDay(), 0);
    run(2);  // its timer left the tick list with it
    EXPECT_EQ(dateChange(), 1);
}


// The clock raises its events from the tick manager: a failing handler, C++ or script, ends its
// own dispatch and is logged, and the clock finishes its step and keeps running (as do the other
// ticks of the frame).
TEST_F(ClockTest, AFailingHandlerIsLoggedAndTheClockGoesOn) {
    // Declared before the handlers, so the script function they hold is released while its state
    // still exists.
    lua::State lua;
    ASSERT_TRUE(lua.doString("function failing() error('date handler failed') end"));
    const EventHandler0 failures[] = {
        EventHandler0::callable(this, 99, [] { throw std::runtime_error("date handler threw"); }),
        EventHandler0::script(lua.getFunction("failing")),
    };
    const char* messages[] = {"date handler threw", "date handler failed"};
    for (int i = 0; i < 2; ++i) {
        // Both passes use the same fixture, so the counts of the first must not reach the second.
        raised.clear();
        LogCapture log;
        clock.setNowTimer(localSeconds(2026, 3, 9, 23, 59, 59));
        const int32_t dayNum = clock.serverOpenDateNum();
        int ticks = 0;
        // A second entry in the tick list: it counts the four frames of run(1) and would fall
        // short if the exception left the tick manager.
        TamloFramework::Tick::FrameTimer other([&ticks] { ++ticks; }, 0, true, 0);
        // Added after the counters, which therefore still count each event before the failing
        // handler ends the dispatch.
        for (int32_t evt : {9102, 9101, 9103}) Dispatcher::addEventListener(evt, failures[i]);
        run(1);
        EXPECT_EQ(dateChange(), 1) << messages[i];
        EXPECT_EQ(openDay(), 1) << "the open-day event is still raised";
        EXPECT_EQ(clock.serverOpenDateNum(), dayNum + 1);
        // Midnight raises the date and open-day events, so the handler fails twice; no hour event
        // belongs to this second.
        EXPECT_EQ(log.count(messages[i]), 2) << "one line per failed dispatch";
        EXPECT_EQ(log.count("ClockManager: a handler of event 9102 failed"), 1);
        EXPECT_EQ(ticks, 4) << "the tick manager went on with the frame";
        // From 00:00:00 to 01:00:00, which brings the first hour event.
        run(3600);
        EXPECT_EQ(hourChange(), 1) << "the timer kept running";
        EXPECT_EQ(clock.nowDate().hour, 1);
        for (int32_t evt : {9102, 9101, 9103}) Dispatcher::removeEventListener(evt, failures[i]);
    }
}

// The script side: event numbers from its "EventName" table, events through "dispatchEventFromCS".
TEST(ClockScript, ScriptsReceiveTheClockEvents) {
    lua::State lua;
    ASSERT_TRUE(lua.doString(R"(
        EventName = { ServerClockOpenDayChange = 1, ServerClockDateChange = 2, ServerClockHourChange = 3 }
        calls = {}
        Dispatcher = { dispatchEventFromCS = function(t, d) calls[#calls + 1] = t .. ':' .. tostring(d) end })"));
    // The script tables must exist before these two calls, because they read the numbers and fetch
    // the function at this moment.
    EventName::Init(lua);
    TamloFramework::Event::LuaDispatcher::instance()->init(lua);
    ClockManager clock;
    clock.setNowTimer(localSeconds(2026, 4, 30, 23, 59, 59));
    run(1);
    EXPECT_EQ(clock.nowDate().month, 5);
    EXPECT_EQ(clock.nowDate().day, 1);
    auto calls = lua.runString("return table.concat(calls, ' ')");
    ASSERT_TRUE(calls && !calls->empty());
    // The date change comes before the open-day change, and nil stands for the argument these
    // events do not have.
    EXPECT_EQ((*calls)[0].toString(), "2:nil 1:nil");
}

// The clock classes as scripts see them, on a state with the event and clock registrations.
class ClockScriptApi : public ::testing::Test {
protected:
    void SetUp() override {
        TamloFramework::ScriptApi::registerEvent(lua);
        ASSERT_TRUE(lua.doString("ClockManager = TamloFramework.Manager.ClockManager"));
    }
    // Returns the first result. A failed run or an empty result becomes a marker text, so a check
    // fails with a readable value instead of reading a missing entry.
    lua::Value eval(const char* code) {
        auto r = lua.runString(code);
        return r && !r->empty() ? (*r)[0] : lua::Value(std::string("<error>"));
    }
    lua::State lua;
};

// The running date of a clock that Lua owns stays usable after the clock is collected: the
// handle keeps the date alive and reads and writes the same object the clock advanced.
TEST_F(ClockScriptApi, NowDateOutlivesItsCollectedClock) {
    // Collection runs twice because Lua calls finalizers in one cycle and releases the finalized
    // objects in a later one.
    ASSERT_TRUE(lua.doString(R"(
        local c = ClockManager.new()
        c:setNowTimer(0)
        held = c.nowDate
        again = c.nowDate
        c = nil
        collectgarbage(); collectgarbage())"));
    EXPECT_EQ(eval("return tostring(held == again) .. ' ' .. held.year .. ' ' .. held:toStringLua('yyyy-MM-dd')")
                  .toString(),
              "true 1970 1970-01-01");
    // The year written through one handle is read through the other, and the added ticks are
    // exactly one day, taking the day from 1 to 2.
    EXPECT_EQ(eval("held.year = 2031; held:addTicks(864000000000); return again.year .. ' ' .. again.day").toString(),
              "2031 2");
    ASSERT_TRUE(lua.doString("held = nil; again = nil; collectgarbage(); collectgarbage()"));
}

// nowDate is the clock's own running date, not a copy: later changes of the clock show through a
// kept handle and writes through the handle change the clock.
TEST_F(ClockScriptApi, NowDateIsTheRunningDate) {
    ClockManager clock;
    lua::push(lua.raw(), &clock);
    lua_setglobal(lua.raw(), "clock");
    // The handle is taken before the time is set, so setNowTimer has to fill the existing date
    // object rather than put a new one in its place.
    ASSERT_TRUE(lua.doString("d = clock.nowDate"));
    clock.setNowTimer(localSeconds(2026, 3, 9, 23, 59, 59));
    run(1);
    EXPECT_EQ(eval("return d.day .. ' ' .. d.hour .. ' ' .. d.sec").toString(), "10 0 0");
    ASSERT_TRUE(lua.doString("d.hour = 7"));
    EXPECT_EQ(clock.nowDate().hour, 7);
    // The clock is a C++ local that is destroyed before the state, so Lua must let go of its
    // handles first.
    ASSERT_TRUE(lua.doString("d = nil; clock = nil; collectgarbage()"));
}

TEST_F(ClockScriptApi, NowMillSecIsAStaticProperty) {
    EXPECT_EQ(eval("return type(ClockManager.nowMillSec)").toString(), "number");
    const double before = eval("return ClockManager.nowMillSec").toNumber();
    engine::Engine::instance().step(0.5);
    EXPECT_NEAR(eval("return ClockManager.nowMillSec").toNumber() - before, 500.0, 1.0);
    // Assigning to the property raises a script error, which pcall turns into false.
    EXPECT_EQ(eval("return tostring(pcall(function() ClockManager.nowMillSec = 1 end))").toString(), "false");
}

TEST(ClockManagerInstance, IsOneLazilyCreatedClock) {
    ClockManager* a = ClockManager::instance();
    EXPECT_EQ(a, ClockManager::instance());
    EXPECT_GT(ClockManager::startTicks(), DateTime::fromParts(2020, 1, 1)->ticks);
    const float before = ClockManager::nowMillSec();
    engine::Engine::instance().step(0.5);
    // The value is kept as a float, which holds whole milliseconds exactly up to 16,777,216, about
    // 4.7 hours of run time. The tolerance allows for rounding.
    EXPECT_NEAR(ClockManager::nowMillSec() - before, 500.0f, 1.0f);
}

}  // namespace
