// ClockManager: the server clock, advanced once a second, with date, hour and open-day events.
#pragma once

#include "framework/core/clock/date_time.h"
#include "framework/core/clock/server_date.h"
#include "framework/core/singleton.h"

#include <cstdint>
#include <memory>

namespace TamloFramework::Tick {
class SecTimer;
}

namespace TamloFramework::Manager {

class ClockManager : public TamloBase::Singleton<ClockManager> {
public:
    using DateTime = TamloFramework::Server::DateTime;
    using ServerDate = TamloFramework::Server::ServerDate;

    static constexpr float DayTime = 86400000;  // milliseconds per day

    // Scripts may build their own clocks; `instance` is the one the framework uses.
    ClockManager();
    ~ClockManager() override;

    // The device's unscaled run time in milliseconds.
    static float nowMillSec();

    // Server time in seconds since 1970 UTC (fraction cut off), shown in local time. The first
    // call starts the one-second timer. False (and nothing changes) outside years 1-9999.
    bool setNowTimer(double seconds);
    // Opening date from seconds since 1970, converted like the server time.
    bool setServerOpenDate(double seconds);
    void resetSetverDateNum() { _serverOpenDateNum = 0; }

    ServerDate& nowDate() { return *_nowDate; }
    const ServerDate& nowDate() const { return *_nowDate; }
    // The running date as a shared object: a holder (a script's handle) keeps it alive after the
    // clock is gone.
    std::shared_ptr<ServerDate> sharedNowDate() const { return _nowDate; }
    DateTime serverOpenDate() const { return _serverOpenDate; }
    // Stores the date, recounts the day number (opening day = 1) and raises the open-day event.
    // Called by scripts: a failing handler's exception reaches the caller, the date already set.
    void setServerOpenDate(DateTime date);
    int32_t serverOpenDateNum() const { return _serverOpenDateNum; }
    DateTime roleCreateDate() const { return _roleCreateDate; }
    void setRoleCreateDate(DateTime date) { _roleCreateDate = date; }
    // The server date at the last date or hour change.
    DateTime serverDate() const { return _serverDate; }

    // Set on every clock second; cleared only by scripts.
    bool isSecUpdate = false;

    // UTC ticks when the class was first used.
    static int64_t startTicks();

    // The one-second step: advances nowDate by the run time since the last step and raises the
    // date, open-day and hour events. A failing handler is logged; the step goes on.
    void everySecondHandler();

private:
    std::shared_ptr<ServerDate> _nowDate;
    DateTime _serverDate;
    DateTime _serverOpenDate;
    int32_t _serverOpenDateNum = 0;
    DateTime _roleCreateDate;
    std::unique_ptr<TamloFramework::Tick::SecTimer> _timer;
    int64_t _lastCalculatedTicks = 0;
    // Cleared by the destructor: an event handler may free this clock (a script's clock collected
    // while its events run), and the step must not touch it afterwards.
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace TamloFramework::Manager
