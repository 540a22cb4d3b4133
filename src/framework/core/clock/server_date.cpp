// ServerDate: field carry on each advance, run-time based script seconds, formatting.
#include "framework/core/clock/server_date.h"

#include "platform/engine/time.h"

#include <cmath>

namespace TamloFramework::Server {

namespace {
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
    _startTicks = std::floor(deviceRunTimeSeconds());
    _totalSec = serverTime.ticks / TicksPerSecond;
}

int32_t ServerDate::monthLength(int32_t year, int32_t month) {
    if (month == 2) return year % 4 == 0 ? 29 : 28;
    if (month <= 7) return month % 2 == 1 ? 31 : 30;
    return month % 2 == 0 ? 31 : 30;
}

void ServerDate::addTicks(int64_t ticks) {
    Ticks += ticks;
    millSec = static_cast<int32_t>(Ticks / TicksPerMillisecond % 1000);
    const int64_t s = Ticks / TicksPerSecond - _totalSec;
    if (s <= 0) return;
    _totalSec += s;
    sec += static_cast<int32_t>(s);
    if (sec >= 60) {
        min += sec / 60;
        if (min >= 60) {
            hour += min / 60;
            if (hour > 23) {
                day += hour / 24;
                if (day > monthLength(year, month)) {
                    if (++month > 12) {
                        month = 1;
                        ++year;
                    }
                    day = 1;
                }
                hour %= 24;
            }
            min %= 60;
        }
        sec %= 60;
    }
}

int32_t ServerDate::dayOfWeek() const { return DateTime(Ticks).dayOfWeek(); }

int64_t ServerDate::luaTotalSec() const {
    const double runSeconds = std::floor(deviceRunTimeSeconds());
    return static_cast<int64_t>(runSeconds - _startTicks) + (_serverTicks / TicksPerSecond - LuaStartSecs);
}

std::string ServerDate::toString() const { return DateTime(Ticks).toGeneralString(); }

std::string ServerDate::toStringLua(std::string_view pattern) const { return DateTime(Ticks).format(pattern); }

}  // namespace TamloFramework::Server
