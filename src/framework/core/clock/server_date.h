// ServerDate: the running server date, broken down into fields and advanced second by second.
#pragma once

#include "framework/core/clock/date_time.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace TamloFramework::Server {

class ServerDate {
public:
    ServerDate();

    // The broken-down date, month 1-12.
    int32_t year = 0;
    int32_t month = 0;
    int32_t day = 0;
    int32_t hour = 0;
    int32_t min = 0;
    int32_t sec = 0;
    int32_t millSec = 0;
    int64_t Ticks = 0;

    // Seconds from year 1 to 1970 plus 28800. The 28800 is added by the first construction only,
    // so a date built later (scripts may build their own) does not shift every luaTotalSec.
    static int64_t LuaStartSecs;
    // Ticks of Sunday 2000-01-02 00:00:00.
    int64_t dayOfWeekStart;

    void from(DateTime serverTime);
    // Advances Ticks and carries whole seconds through the fields (month lengths: see .cpp).
    void addTicks(int64_t ticks);
    int32_t dayOfWeek() const;  // of Ticks, 0 = Sunday

    int64_t totalSec() const { return _totalSec; }
    // The date of the last `from` in seconds since 1970 minus 28800, advanced by the whole seconds
    // of device run time since then.
    int64_t luaTotalSec() const;
    int64_t totalMilliSec() const { return Ticks / TicksPerMillisecond; }

    std::string toString() const;
    std::string toStringLua() const { return toString(); }
    std::string toStringLua(std::string_view pattern) const;

    // Days in `month` of `year` by the clock's own rule: February has 29 days in every year
    // divisible by 4; months 1-7 have 31 days when odd, months 8-12 when even.
    static int32_t monthLength(int32_t year, int32_t month);

private:
    int64_t _totalSec = 0;
    double _startTicks = 0;  // whole seconds, kept as double so long runs stay exact
    int64_t _serverTicks = 0;
};

// Unscaled device run time in seconds, the clock's measure of elapsed time.
double deviceRunTimeSeconds();

}  // namespace TamloFramework::Server
