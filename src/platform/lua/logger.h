// The script logger: info output can be switched off (release builds), warnings and errors never.
#pragma once

#include <string_view>

namespace lua {

class Logger {
public:
    static void setEnabled(bool enabled);
    static bool isEnabled();

    static void log(std::string_view text);  // info; dropped while disabled
    static void warning(std::string_view text);
    static void error(std::string_view text);
};

}  // namespace lua
