// The system clipboard (text only).
#pragma once

#include <functional>
#include <string>

namespace engine {

// Kept in the process unless a backend (the window backend) connects the desktop clipboard.
class Clipboard {
public:
    static std::string text();
    static void setText(std::string text);
    static void setBackend(std::function<std::string()> get, std::function<void(const std::string&)> set);
    static void clearBackend();
};

}  // namespace engine
