// The script console run in this process, as `tamlo ARGS...` would run it: its exit code and what
// it printed; and the resource manager's count of counted assets read from that output.
#pragma once

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "framework/startup/script_console.h"

namespace tamlo::test {

// `words` are the arguments after the program name.
inline std::string runConsoleInProcess(std::vector<std::string> words, int& exitCode) {
    words.insert(words.begin(), "tamlo");
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    testing::internal::CaptureStdout();
    exitCode = TamloFramework::runScriptConsole(static_cast<int>(argv.size()), argv.data());
    return testing::internal::GetCapturedStdout();
}

// The "N counted assets" of the first LogContents after the line `after`; -1 when none.
inline int countedAssetsAfter(const std::string& out, const std::string& after) {
    const size_t at = out.find(after);
    if (at == std::string::npos) return -1;
    std::smatch m;
    const std::string rest = out.substr(at);
    static const std::regex re("ResourceManager: (\\d+) counted assets");
    return std::regex_search(rest, m, re) ? std::stoi(m[1]) : -1;
}

}  // namespace tamlo::test
