// Shared helpers of the script host tests: temporary script files and a log capture.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "support/log_capture.h"

namespace tamlo::test {

inline std::filesystem::path scriptTempDir() {
    static int counter = 0;
    auto dir = std::filesystem::temp_directory_path() /
               ("tamlo-script-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

inline void writeText(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

using Logs = LogCapture;

}  // namespace tamlo::test
