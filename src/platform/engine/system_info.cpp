/*
 * Answers questions about the machine from Linux sources: files under /sys, /proc and /etc, plus
 * libc calls. Most queries first ask overridden() for a replacement value and read the system only
 * when none is set; the unique identifier, device type, graphics device type and memory figures
 * take no override. The identifier is instead kept through StoredSettings, and the graphics
 * queries depend on whether an engine instance exists. Values are read anew at each call, with a
 * fallback where a source is missing.
 */
#include "platform/engine/system_info.h"

#include <malloc.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include "platform/engine/engine.h"
#include "platform/engine/settings.h"

namespace engine {

namespace {

struct InfoState {
    std::mutex mutex;
    SystemInfo::Overrides overrides;
};

InfoState& info() {
    static InfoState s;
    return s;
}

// Takes a pointer to the wanted field, so one function serves overrides of every type. It returns
// a copy made under the lock, which the caller can use after the lock is released.
template <class T>
std::optional<T> overridden(std::optional<T> SystemInfo::Overrides::*field) {
    InfoState& s = info();
    std::lock_guard lock(s.mutex);
    return s.overrides.*field;
}

// A file that cannot be opened gives an empty string, which callers treat as "not available".
std::string firstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    if (in) std::getline(in, line);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
    return line;
}

// A battery under /sys/class/power_supply, if the machine has one.
std::string batteryDir() {
    // With an error code passed, a missing directory yields an empty loop instead of an exception.
    std::error_code ec;
    for (auto& entry : std::filesystem::directory_iterator("/sys/class/power_supply", ec)) {
        if (firstLine(entry.path().string() + "/type") == "Battery") return entry.path().string();
    }
    return {};
}

}  // namespace

std::string SystemInfo::deviceModel() {
    if (auto v = overridden(&Overrides::deviceModel)) return *v;
    std::string product = firstLine("/sys/devices/virtual/dmi/id/product_name");
    return product.empty() ? "PC" : product;
}

std::string SystemInfo::deviceName() {
    if (auto v = overridden(&Overrides::deviceName)) return *v;
    // The zeroed buffer and the size less one keep the last byte zero, so the name is terminated
    // even if it was cut short.
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0 || host[0] == 0) return "localhost";
    return host;
}

std::string SystemInfo::deviceUniqueIdentifier() {
    std::string id = StoredSettings::getString(kUniqueIdKey);
    // Only the length is checked; a missing value or one of another length is replaced by 32 new
    // random hex digits.
    if (id.size() == 32) return id;
    std::random_device rd;
    std::uniform_int_distribution<int> nibble(0, 15);
    id.clear();
    for (int i = 0; i < 32; ++i) id.push_back("0123456789abcdef"[nibble(rd)]);
    StoredSettings::setString(kUniqueIdKey, id);
    // Saved at once so that later runs get the same id. After StoredSettings::deleteAll() the next
    // call makes a new one.
    StoredSettings::save();
    return id;
}

std::string SystemInfo::operatingSystem() {
    if (auto v = overridden(&Overrides::operatingSystem)) return *v;
    std::string pretty;
    std::ifstream in("/etc/os-release");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("PRETTY_NAME=", 0) == 0) {
            // 12 is the length of "PRETTY_NAME=". The value's surrounding quotes are removed, so
            // "Foo 1" with kernel Linux 6.1 ends up as Foo 1 (Linux 6.1).
            pretty = line.substr(12);
            if (pretty.size() >= 2 && pretty.front() == '"' && pretty.back() == '"') pretty = pretty.substr(1, pretty.size() - 2);
        }
    }
    utsname u{};
    std::string kernel = uname(&u) == 0 ? std::string(u.sysname) + " " + u.release : "Linux";
    return pretty.empty() ? kernel : pretty + " (" + kernel + ")";
}

std::string SystemInfo::processorType() {
    if (auto v = overridden(&Overrides::processorType)) return *v;
    std::ifstream in("/proc/cpuinfo");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("model name", 0) == 0) {
            auto colon = line.find(':');
            if (colon != std::string::npos) return line.substr(line.find_first_not_of(' ', colon + 1));
        }
    }
    // Without a "model name" line, the machine architecture, such as x86_64, stands in.
    utsname u{};
    return uname(&u) == 0 ? std::string(u.machine) : "unknown";
}

int SystemInfo::processorCount() {
    if (auto v = overridden(&Overrides::processorCount)) return *v;
    unsigned n = std::thread::hardware_concurrency();
    // hardware_concurrency() may return 0 when the count is unknown; 1 is reported then.
    return n ? static_cast<int>(n) : 1;
}

int SystemInfo::systemMemorySize() {
    if (auto v = overridden(&Overrides::systemMemorySize)) return *v;
    struct sysinfo si {};
    if (sysinfo(&si) != 0) return 0;
    // totalram counts units of mem_unit bytes. It is widened before multiplying, and the result is
    // in MiB: 8589934592 units of 1 byte give 8192.
    return static_cast<int>(static_cast<unsigned long long>(si.totalram) * si.mem_unit / (1024ull * 1024ull));
}

int SystemInfo::processorFrequency() {
    if (auto v = overridden(&Overrides::processorFrequency)) return *v;
    // The highest rated clock where cpufreq reports one, else what /proc/cpuinfo says now.
    std::string khz = firstLine("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq");
    try {
        // The file holds kHz and the result is MHz: 3600000 becomes 3600. Text that is not a
        // number throws, and the search moves on to /proc/cpuinfo.
        if (!khz.empty()) return static_cast<int>(std::stoll(khz) / 1000);
    } catch (...) {
    }
    std::ifstream in("/proc/cpuinfo");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("cpu MHz", 0) == 0) {
            auto colon = line.find(':');
            try {
                // Adding 0.5 rounds to the nearest MHz, so 2399.998 gives 2400 rather than 2399.
                if (colon != std::string::npos) return static_cast<int>(std::stod(line.substr(colon + 1)) + 0.5);
            } catch (...) {
            }
        }
    }
    return 0;
}

DeviceType SystemInfo::deviceType() { return DeviceType::Desktop; }

std::string SystemInfo::graphicsDeviceName() {
    if (auto v = overridden(&Overrides::graphicsDeviceName)) return *v;
    if (!Engine::hasInstance()) return "Null Device";
    std::string name = Engine::instance().renderBackend().deviceName();
    // A backend named "Null" reads the same as having no engine at all.
    return name == "Null" ? "Null Device" : name;
}

GraphicsDeviceType SystemInfo::graphicsDeviceType() {
    if (!Engine::hasInstance()) return GraphicsDeviceType::Null;
    std::string_view name = Engine::instance().renderBackend().deviceName();
    // Follows the real backend even when the device name is overridden; a name other than "Null"
    // counts as software.
    return name == "Null" ? GraphicsDeviceType::Null : GraphicsDeviceType::Software;
}

MemoryFigures SystemInfo::memory() {
    struct mallinfo2 mi = mallinfo2();
    MemoryFigures m;
    // Covers only memory obtained through malloc. Blocks mapped separately (hblkhd) lie outside
    // the arena figure, so they are added to both sums, and reserved minus allocated equals the
    // unused part.
    m.allocatedBytes = mi.uordblks + mi.hblkhd;
    m.reservedBytes = mi.arena + mi.hblkhd;
    m.unusedReservedBytes = mi.fordblks;
    return m;
}

int SystemInfo::graphicsMemorySize() {
    if (auto v = overridden(&Overrides::graphicsMemorySize)) return *v;
    return 0;
}

float SystemInfo::batteryLevel() {
    if (auto v = overridden(&Overrides::batteryLevel)) return *v;
    std::string dir = batteryDir();
    // -1 means no battery or no readable charge; otherwise the percentage becomes a fraction, so
    // "87" gives 0.87.
    if (dir.empty()) return -1;
    std::string capacity = firstLine(dir + "/capacity");
    try {
        return capacity.empty() ? -1.0f : std::stoi(capacity) / 100.0f;
    } catch (...) {
        return -1;
    }
}

BatteryStatus SystemInfo::batteryStatus() {
    if (auto v = overridden(&Overrides::batteryStatus)) return *v;
    std::string dir = batteryDir();
    if (dir.empty()) return BatteryStatus::Unknown;
    std::string status = firstLine(dir + "/status");
    // The text must match the kernel's spelling exactly; anything else, including an unreadable
    // file, ends as Unknown.
    if (status == "Charging") return BatteryStatus::Charging;
    if (status == "Discharging") return BatteryStatus::Discharging;
    if (status == "Not charging") return BatteryStatus::NotCharging;
    if (status == "Full") return BatteryStatus::Full;
    return BatteryStatus::Unknown;
}

void SystemInfo::setOverrides(Overrides overrides) {
    InfoState& s = info();
    std::lock_guard lock(s.mutex);
    // Replaces the whole set rather than merging, so a field left empty goes back to the real
    // value.
    s.overrides = std::move(overrides);
}

void SystemInfo::clearOverrides() { setOverrides({}); }

}  // namespace engine
