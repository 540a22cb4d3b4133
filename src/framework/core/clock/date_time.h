// Date values as ticks (100 ns) since 0001-01-01 00:00 of the proleptic Gregorian calendar.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace TamloFramework::Server {

inline constexpr int64_t TicksPerMillisecond = 10'000;
inline constexpr int64_t TicksPerSecond = 10'000'000;
inline constexpr int64_t TicksPerMinute = 60 * TicksPerSecond;
inline constexpr int64_t TicksPerHour = 60 * TicksPerMinute;
inline constexpr int64_t TicksPerDay = 24 * TicksPerHour;
// Seconds from 0001-01-01 to 1970-01-01.
inline constexpr int64_t SecondsToUnixEpoch = 62'135'596'800;
inline constexpr int64_t UnixEpochTicks = SecondsToUnixEpoch * TicksPerSecond;
// Years 1 to 9999; ticks outside this range are clamped.
inline constexpr int64_t MaxTicks = 3'155'378'975'999'999'999;

// A wall-clock date without a zone (the zone is whatever the producer used, local by default).
struct DateTime {
    int64_t ticks = 0;

    constexpr DateTime() = default;
    constexpr explicit DateTime(int64_t t) : ticks(t < 0 ? 0 : (t > MaxTicks ? MaxTicks : t)) {}

    // Month 1-12, day 1-31. Out-of-range parts give nothing.
    static std::optional<DateTime> fromParts(int year, int month, int day, int hour = 0, int minute = 0,
                                             int second = 0, int millisecond = 0);
    // Seconds since 1970-01-01 UTC, shown in the device's time zone. Nothing outside years 1-9999.
    static std::optional<DateTime> fromUnixSecondsToLocal(int64_t secondsUtc);
    // The current UTC time.
    static DateTime utcNow();

    int year() const;
    int month() const;
    int day() const;
    int hour() const { return static_cast<int>(ticks / TicksPerHour % 24); }
    int minute() const { return static_cast<int>(ticks / TicksPerMinute % 60); }
    int second() const { return static_cast<int>(ticks / TicksPerSecond % 60); }
    int millisecond() const { return static_cast<int>(ticks / TicksPerMillisecond % 1000); }
    int dayOfWeek() const;  // 0 = Sunday ... 6 = Saturday
    DateTime date() const { return DateTime(ticks - ticks % TicksPerDay); }  // midnight of the day

    // Custom pattern: yyyy yy y, MMMM MMM MM M, dddd ddd dd d, HH H, hh h, mm m, ss s, f..fffffff,
    // F..FFFFFFF, tt t, g, z zz zzz and K (the device zone's offset); %x is the one-letter field x;
    // text in '...' or "..." and a character after \ are copied; anything else is copied.
    std::string format(std::string_view pattern) const;
    // The general date-and-time form "MM/dd/yyyy HH:mm:ss".
    std::string toGeneralString() const;

    bool operator==(const DateTime&) const = default;
    auto operator<=>(const DateTime&) const = default;
};

}  // namespace TamloFramework::Server
