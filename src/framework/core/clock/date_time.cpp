// Civil-calendar arithmetic, local-zone conversion and pattern formatting of date values.
#include "framework/core/clock/date_time.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace TamloFramework::Server {

namespace {

constexpr int64_t DaysToUnixEpoch = SecondsToUnixEpoch / 86400;  // 719162

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

struct Civil {
    int year;
    int month;
    int day;
};

Civil civilFromDays(int64_t z) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<int>(y + (m <= 2)), static_cast<int>(m), static_cast<int>(d)};
}

Civil civilOf(int64_t ticks) { return civilFromDays(ticks / TicksPerDay - DaysToUnixEpoch); }

bool isLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int y, int m) {
    static constexpr int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeapYear(y) ? 29 : lengths[m - 1];
}

constexpr const char* monthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                      "July",    "August",   "September", "October", "November", "December"};
constexpr const char* dayNames[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

void appendNumber(std::string& out, int64_t value, int minDigits) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*lld", minDigits, static_cast<long long>(value));
    out += buf;
}

// Offset in seconds of the device zone at a local wall-clock time (ticks); 0 when unknown.
int64_t localOffsetSeconds(int64_t ticks) {
    const int64_t wall = ticks / TicksPerSecond - SecondsToUnixEpoch;
    auto offsetAt = [](int64_t utc) -> std::optional<int64_t> {
        const std::time_t t = static_cast<std::time_t>(utc);
        std::tm local{};
        if (localtime_r(&t, &local) == nullptr) return std::nullopt;
        return local.tm_gmtoff;
    };
    // The offset at the wall time read as UTC is the first guess of the instant shown there.
    const std::optional<int64_t> guess = offsetAt(wall);
    if (!guess) return 0;
    return offsetAt(wall - *guess).value_or(*guess);
}

// z: +8, zz: +08, zzz and K: +08:00.
void appendOffset(std::string& out, int64_t offsetSeconds, size_t run) {
    out += offsetSeconds < 0 ? '-' : '+';
    const int64_t minutes = (offsetSeconds < 0 ? -offsetSeconds : offsetSeconds) / 60;
    appendNumber(out, minutes / 60, run == 1 ? 1 : 2);
    if (run >= 3) {
        out += ':';
        appendNumber(out, minutes % 60, 2);
    }
}

}  // namespace

std::optional<DateTime> DateTime::fromParts(int year, int month, int day, int hour, int minute, int second,
                                            int millisecond) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) ||
        hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || millisecond < 0 ||
        millisecond > 999)
        return std::nullopt;
    const int64_t days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) + DaysToUnixEpoch;
    return DateTime(days * TicksPerDay + hour * TicksPerHour + minute * TicksPerMinute + second * TicksPerSecond +
                    millisecond * TicksPerMillisecond);
}

std::optional<DateTime> DateTime::fromUnixSecondsToLocal(int64_t secondsUtc) {
    // The zone offset comes from the C library; its broken-down local time is turned into ticks
    // with our own calendar so that every year from 1 to 9999 works the same.
    constexpr int64_t minSeconds = -SecondsToUnixEpoch + 86400;      // keep a day of margin for the
    constexpr int64_t maxSeconds = 253'402'300'799 - 86400;          // zone offset at either end
    if (secondsUtc < minSeconds || secondsUtc > maxSeconds) return std::nullopt;
    const std::time_t t = static_cast<std::time_t>(secondsUtc);
    std::tm local{};
    if (localtime_r(&t, &local) == nullptr) return std::nullopt;
    const int64_t localSeconds = secondsUtc + local.tm_gmtoff;
    return DateTime((localSeconds + SecondsToUnixEpoch) * TicksPerSecond);
}

DateTime DateTime::utcNow() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return DateTime(UnixEpochTicks + std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100);
}

int DateTime::year() const { return civilOf(ticks).year; }
int DateTime::month() const { return civilOf(ticks).month; }
int DateTime::day() const { return civilOf(ticks).day; }

// 0001-01-01 was a Monday.
int DateTime::dayOfWeek() const { return static_cast<int>((ticks / TicksPerDay + 1) % 7); }

namespace {

// One run of a pattern letter; false when `ch` is no pattern letter.
bool appendField(std::string& out, const DateTime& date, char ch, size_t run) {
    const int64_t ticks = date.ticks;
    const int hour = date.hour();
    const Civil c = civilOf(ticks);
    switch (ch) {
    case 'y':
        if (run <= 2) appendNumber(out, c.year % 100, static_cast<int>(run));
        else appendNumber(out, c.year, static_cast<int>(run));
        return true;
    case 'M':
        if (run <= 2) appendNumber(out, c.month, static_cast<int>(run));
        else if (run == 3) out.append(monthNames[c.month - 1], 3);
        else out += monthNames[c.month - 1];
        return true;
    case 'd':
        if (run <= 2) appendNumber(out, c.day, static_cast<int>(run));
        else if (run == 3) out.append(dayNames[date.dayOfWeek()], 3);
        else out += dayNames[date.dayOfWeek()];
        return true;
    case 'H': appendNumber(out, hour, run >= 2 ? 2 : 1); return true;
    case 'h': appendNumber(out, hour % 12 == 0 ? 12 : hour % 12, run >= 2 ? 2 : 1); return true;
    case 'm': appendNumber(out, date.minute(), run >= 2 ? 2 : 1); return true;
    case 's': appendNumber(out, date.second(), run >= 2 ? 2 : 1); return true;
    case 'f':
    case 'F': {
        size_t digits = run > 7 ? 7 : run;
        int64_t fraction = ticks % TicksPerSecond;  // seven digits
        for (size_t k = digits; k < 7; ++k) fraction /= 10;
        if (ch == 'F') {
            // Without trailing zeros; nothing at all for a whole second, and then its separator goes.
            while (digits > 0 && fraction % 10 == 0) {
                fraction /= 10;
                --digits;
            }
            if (digits == 0) {
                if (!out.empty() && out.back() == '.') out.pop_back();
                return true;
            }
        }
        appendNumber(out, fraction, static_cast<int>(digits));
        return true;
    }
    case 't':
        if (run == 1) out += hour < 12 ? 'A' : 'P';
        else out += hour < 12 ? "AM" : "PM";
        return true;
    case 'g': out += "A.D."; return true;
    // Dates here are local wall-clock times, so the zone letters give the device zone's offset.
    case 'z': appendOffset(out, localOffsetSeconds(ticks), run); return true;
    case 'K': appendOffset(out, localOffsetSeconds(ticks), 3); return true;
    default: return false;
    }
}

}  // namespace

std::string DateTime::format(std::string_view pattern) const {
    std::string out;
    size_t i = 0;
    while (i < pattern.size()) {
        const char ch = pattern[i];
        if (ch == '\'' || ch == '"') {
            // Quoted literal: copy up to the matching quote (a lone quote runs to the end).
            size_t j = i + 1;
            while (j < pattern.size() && pattern[j] != ch) out += pattern[j++];
            i = j < pattern.size() ? j + 1 : j;
            continue;
        }
        if (ch == '\\') {
            if (i + 1 < pattern.size()) out += pattern[i + 1];
            i += 2;
            continue;
        }
        if (ch == '%') {
            // "%d" is the one-letter field d on its own, not a run with what follows.
            if (i + 1 < pattern.size() && !appendField(out, *this, pattern[i + 1], 1)) out += pattern[i + 1];
            i += 2;
            continue;
        }
        size_t run = 1;
        while (i + run < pattern.size() && pattern[i + run] == ch) ++run;
        if (!appendField(out, *this, ch, run)) out.append(run, ch);
        i += run;
    }
    return out;
}

std::string DateTime::toGeneralString() const { return format("MM/dd/yyyy HH:mm:ss"); }

}  // namespace TamloFramework::Server
