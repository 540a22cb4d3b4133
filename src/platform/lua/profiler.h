// The script profiler: per-function call counts and time, offered to scripts as require("profiler").
#pragma once

#include <string>
#include <vector>

struct lua_State;

namespace lua {

class State;

// Script side: `local p = require("profiler"); p.start(p) ... p.stop(p); p.report(p)` where report
// returns { {name=, calls=, time=milliseconds}, ... } sorted by time, longest first. While it runs
// the JIT is off, so timings are of interpreted code. Times are inclusive; a C function reports no
// return, so its time runs until its caller's next call or return.
class Profiler {
public:
    struct Sample {
        std::string name;  // "source:line (function name)"
        long long calls = 0;
        double seconds = 0;
    };

    // Makes require("profiler") available in the state (done by State's constructor).
    static void install(lua_State* L);
    static bool running(State& state);
    static std::vector<Sample> samples(State& state);
    static void clearSamples(State& state);
};

}  // namespace lua
