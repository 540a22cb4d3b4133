// ClockManager: setting the server time, the per-second advance and the clock events.
#include "framework/core/clock/clock_manager.h"

#include "framework/core/event/dispatcher.h"
#include "framework/core/event/event_name.h"
#include "framework/core/timer.h"
#include "platform/engine/log/log.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace TamloFramework::Manager {

using TamloFramework::Event::Dispatcher;
using TamloFramework::Event::EventName;
using namespace TamloFramework::Server;

namespace {

// Run time in ticks, at millisecond precision. Both ends of each advance are taken the same way,
// so a second of run time always advances the date by a whole second.
int64_t runTimeTicks() { return static_cast<int64_t>(deviceRunTimeSeconds() * 1000.0) * TicksPerMillisecond; }

// Whole seconds since 1970 UTC as a local date; nothing for non-finite or out-of-range input.
std::optional<DateTime> localDateOf(double seconds) {
    if (!std::isfinite(seconds) || std::fabs(seconds) > 1e12) return std::nullopt;
    return DateTime::fromUnixSecondsToLocal(static_cast<int64_t>(std::trunc(seconds)));
}

// The per-second step runs on the tick manager: an exception leaving it would stop every tick of
// the frame. A failing handler has already ended its own dispatch; the clock logs it and goes on
// with its step, so its date and day number stay right whatever the handlers do.
void raiseFromTheClock(int32_t evt) {
    try {
        Dispatcher::dispatchEvent(evt);
    } catch (const TamloFramework::Event::ScriptHandlerError& e) {
        engine::Log::error("ClockManager: a handler of event " + std::to_string(evt) + " failed: " +
                           (e.traceback().empty() ? std::string(e.what()) : e.traceback()));
    } catch (const std::exception& e) {
        engine::Log::error("ClockManager: a handler of event " + std::to_string(evt) + " failed: " + e.what());
    } catch (...) {
        engine::Log::error("ClockManager: a handler of event " + std::to_string(evt) + " failed");
    }
}

std::string secondsText(double seconds) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.17g", seconds);
    return buf;
}

}  // namespace

int64_t ClockManager::startTicks() {
    static const int64_t ticks = DateTime::utcNow().ticks;
    return ticks;
}

ClockManager::ClockManager() : _nowDate(std::make_shared<ServerDate>()) { startTicks(); }

ClockManager::~ClockManager() { *_alive = false; }  // the timer leaves the tick list as it goes

float ClockManager::nowMillSec() { return static_cast<float>(deviceRunTimeSeconds() * 1000.0); }

bool ClockManager::setNowTimer(double seconds) {
    const std::optional<DateTime> serverTime = localDateOf(seconds);
    if (!serverTime) {
        engine::Log::warning("ClockManager.setNowTimer: time out of range: " + secondsText(seconds));
        return false;
    }
    if (!_timer) {
        _timer = std::make_unique<TamloFramework::Tick::SecTimer>([this] { everySecondHandler(); }, 0, true, 0.0f);
    }
    _serverDate = *serverTime;
    _nowDate->from(*serverTime);
    _lastCalculatedTicks = runTimeTicks();
    return true;
}

bool ClockManager::setServerOpenDate(double seconds) {
    const std::optional<DateTime> openDate = localDateOf(seconds);
    if (!openDate) {
        engine::Log::warning("ClockManager.setServerOpenDate: time out of range: " + secondsText(seconds));
        return false;
    }
    setServerOpenDate(*openDate);
    return true;
}

void ClockManager::setServerOpenDate(DateTime date) {
    _serverOpenDate = date;
    const double days =
        static_cast<double>(_nowDate->Ticks - date.date().ticks) / static_cast<double>(TicksPerDay) + 1.0;
    _serverOpenDateNum = static_cast<int32_t>(std::floor(days));
    Dispatcher::dispatchEvent(EventName::ServerClockOpenDayChange);
}

void ClockManager::everySecondHandler() {
    isSecUpdate = true;
    const int64_t t = runTimeTicks();
    _nowDate->addTicks(t - _lastCalculatedTicks);
    _lastCalculatedTicks = t;

    const std::shared_ptr<bool> alive = _alive;
    const ServerDate& now = *_nowDate;
    if (_serverDate.day() < now.day || _serverDate.month() < now.month || _serverDate.year() < now.year) {
        _serverDate = DateTime(now.Ticks);
        raiseFromTheClock(EventName::ServerClockDateChange);
        if (!*alive) return;
        ++_serverOpenDateNum;
        raiseFromTheClock(EventName::ServerClockOpenDayChange);
        if (!*alive) return;
    }
    // The hour turns when the minute wraps to 0. The reference date's minute alone is not enough:
    // after a date or hour change it is 0 itself, which would swallow every later hour, and so
    // would a time set inside the first minute of an hour. The hour differing catches those; the
    // midnight that just changed the date has the same hour and raises nothing.
    if (now.min == 0 && (_serverDate.minute() > 0 || _serverDate.hour() != now.hour)) {
        _serverDate = DateTime(now.Ticks);
        raiseFromTheClock(EventName::ServerClockHourChange);
    }
}

}  // namespace TamloFramework::Manager
