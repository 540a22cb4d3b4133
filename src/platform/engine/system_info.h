// Device and system facts, from the OS where it has them, else neutral values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace engine {

enum class BatteryStatus { Unknown, Charging, Discharging, NotCharging, Full };
enum class DeviceType { Unknown, Handheld, Console, Desktop };
// Null: no drawing (headless); Software: drawn by the CPU (the SDL backend's renderer).
enum class GraphicsDeviceType { Null, Software, OpenGLCore };

// The C heap of this process (glibc's mallinfo2): bytes in use and bytes taken from the system.
struct MemoryFigures {
    uint64_t allocatedBytes = 0;
    uint64_t reservedBytes = 0;
    uint64_t unusedReservedBytes = 0;  // reserved but free
};

class SystemInfo {
public:
    static std::string deviceModel();
    static std::string deviceName();
    // A random id kept in the stored settings (never a hardware serial): stable for one data folder.
    static std::string deviceUniqueIdentifier();
    static std::string operatingSystem();
    static std::string processorType();
    static int processorCount();
    static int processorFrequency();  // MHz, 0 unknown
    static DeviceType deviceType();
    static int systemMemorySize();  // megabytes
    // The render backend's device unless overridden.
    static std::string graphicsDeviceName();
    static GraphicsDeviceType graphicsDeviceType();
    static MemoryFigures memory();
    static int graphicsMemorySize();  // megabytes, 0 unknown
    static float batteryLevel();      // 0..1, -1 unknown
    static BatteryStatus batteryStatus();

    // Tests (and the window backend for the graphics device) replace what the OS reports.
    struct Overrides {
        std::optional<std::string> deviceModel, deviceName, operatingSystem, processorType, graphicsDeviceName;
        std::optional<int> processorCount, processorFrequency, systemMemorySize, graphicsMemorySize;
        std::optional<float> batteryLevel;
        std::optional<BatteryStatus> batteryStatus;
    };
    static void setOverrides(Overrides overrides);
    static void clearOverrides();

    // Key of the unique id in the stored settings.
    static constexpr const char* kUniqueIdKey = "engine.deviceUniqueIdentifier";
};

}  // namespace engine
