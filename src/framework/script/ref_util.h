// Reflection for scripts: members, static members, enumerations and types reached by name.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace lua {
class State;
}

namespace TamloFramework::Utility {

// Works on the binding layer's class registry: what is registered with the state can be reached
// by its full script name ("TamloFramework.Scene.MapData") and its member names. Every failure
// gives nil or false; none raises. Overloads are told apart by the script arguments, so the
// overloaded case calls the first overload that takes the arguments as they are.
class RefUtil {
public:
    // Registers TamloFramework.Utility.RefUtil (static members only).
    static void registerIn(lua::State& state);

    // Enumerations reachable through GetEnumValues, by full name; process-wide.
    static void defineEnum(const std::string& fullName, std::vector<std::pair<std::string, int>> values);
    static const std::vector<std::pair<std::string, int>>* findEnum(const std::string& fullName);
};

}  // namespace TamloFramework::Utility
