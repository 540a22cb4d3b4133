// ServerDate: field carry on each advance, run-time based script seconds, formatting.
#include "framework/core/clock/server_date.h"

#include "platform/engine/log/log.h"
#include "platform/engine/time.h"

#include <cmath>

namespace TamloFramework::Server {

namespace {
// Keeps a server date in two forms, a tick count and broken-down fields, and moves both forward
// together. A call to from sets every form at once, and addTicks then adds elapsed ticks and
// carries whole seconds through the fields. The script clock, luaTotalSec, takes a separate path:
// it adds device run time to the date of the last from, so addTicks does not move it. The epoch it
// subtracts is shared by all instances.
constexpr int64_t LuaZoneShiftSecs = 28800;
bool luaStartShifted = false;
}  // namespace

int64_t ServerDate::LuaStartSecs = SecondsToUnixEpoch;

double deviceRunTimeSeconds() { return engine::Time::realtimeSinceStartupAsDouble(); }

ServerDate::ServerDate() : dayOfWeekStart(DateTime::fromParts(2000, 1, 2)->ticks) {
    if (!luaStartShifted) {
        luaStartShifted = true;
        LuaStartSecs += LuaZoneShiftSecs;
    }
}

void ServerDate::from(DateTime serverTime) {
    year = serverTime.year();
    month = serverTime.month();
    day = serverTime.day();
    hour = serverTime.hour();
    min = serverTime.minute();
    sec = serverTime.second();
    millSec = static_cast<int32_t>(serverTime.ticks / TicksPerMillisecond % 1000);
    Ticks = serverTime.ticks;
    _serverTicks = serverTime.ticks;
    // Pairs with _serverTicks as the base of luaTotalSec, so both must be set in the same call.
    _startTicks = std::floor(deviceRunTimeSeconds());
    _totalSec = serverTime.ticks / TicksPerSecond;
}

int32_t ServerDate::monthLength(int32_t year, int32_t month) {
    if (month == 2) return year % 4 == 0 ? 29 : 28;
    if (month <= 7) return month % 2 == 1 ? 31 : 30;
    return month % 2 == 0 ? 31 : 30;
}

void ServerDate::addTicks(int64_t ticks) {
    // Ticks stay inside the calendar (years 1-9999): an advance beyond it is refused rather than
    // left to overflow.
    int64_t next = 0;
    // On overflow the builtin returns true and the range tests are skipped. A refused advance
    // leaves Ticks and every field as they were.
    if (__builtin_add_overflow(Ticks, ticks, &next) || next < 0 || next > MaxTicks) {
        engine::Log::warning("ServerDate.addTicks: date out of range");
        return;
    }
    Ticks = next;
    millSec = static_cast<int32_t>(Ticks / TicksPerMillisecond % 1000);
    // Measured against the running total rather than taken from the argument, so fractions of a
    // second add up across calls until they make a whole one.
    const int64_t s = Ticks / TicksPerSecond - _totalSec;
    if (s <= 0) return;
    _totalSec += s;
    // Carried in 64 bits: a long advance (a script may add any amount) must not overflow a field.
    int64_t second = int64_t{sec} + s;
    if (second >= 60) {
        int64_t minute = int64_t{min} + second / 60;
        if (minute >= 60) {
            int64_t hours = int64_t{hour} + minute / 60;
            if (hours > 23) {
                // Example: 30 April 23:59:58 plus 5 s gives second 63, minute 60, hour 24 and day
                // 31. April has 30 days, so the date becomes 1 May 00:00:03.
                const int64_t days = int64_t{day} + hours / 24;
                if (days > monthLength(year, month)) {
                    if (++month > 12) {
                        month = 1;
                        ++year;
                    }
                    day = 1;
                } else {
                    day = static_cast<int32_t>(days);
                }
                hours %= 24;
            }
            hour = static_cast<int32_t>(hours);
            minute %= 60;
        }
        min = static_cast<int32_t>(minute);
        second %= 60;
    }
    sec = static_cast<int32_t>(second);
}

int32_t ServerDate::dayOfWeek() const { return DateTime(Ticks).dayOfWeek(); }

int64_t ServerDate::luaTotalSec() const {
    const double runSeconds = std::floor(deviceRunTimeSeconds());
    // Both readings are floored before subtracting: a from at 10.7 s read again at 12.1 s counts 2
    // seconds.
    return static_cast<int64_t>(runSeconds - _startTicks) + (_serverTicks / TicksPerSecond - LuaStartSecs);
}

std::string ServerDate::toString() const { return DateTime(Ticks).toGeneralString(); }

std::string ServerDate::toStringLua(std::string_view pattern) const { return DateTime(Ticks).format(pattern); }

}  // namespace TamloFramework::Server
