/*
 * Keeps one CA file path for the process behind a mutex; caFile() returns a copy, so readers hold
 * no unguarded reference.
 */
#include "platform/io/tls.h"

#include <mutex>

namespace io {

namespace {
std::mutex& caMutex() {
    static std::mutex m;
    return m;
}
std::string& caPath() {
    static std::string path;
    return path;
}
}  // namespace

void Tls::setCaFile(std::string path) {
    std::lock_guard lock(caMutex());
    caPath() = std::move(path);
}

std::string Tls::caFile() {
    std::lock_guard lock(caMutex());
    return caPath();
}

}  // namespace io
