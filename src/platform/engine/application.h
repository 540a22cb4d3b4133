// Application facts and controls: folders, platform, frame rate, reachability, quit.
#pragma once

#include <string>

namespace engine {

enum class RuntimePlatform {
    LinuxPlayer,
    LinuxEditor,
    WindowsPlayer,
    WindowsEditor,
    OSXPlayer,
    OSXEditor,
    Android,
    IPhonePlayer,
    WebGLPlayer,
};

enum class NetworkReachability { NotReachable, ViaCarrierDataNetwork, ViaLocalAreaNetwork };

class Application {
public:
    // "<package>/app"; <package> is the executable's folder unless set.
    static std::string dataPath();
    static std::string streamingAssetsPath();  // dataPath() + "/StreamingAssets"
    static std::string packageDir();
    static void setPackageDir(std::string dir);
    // $XDG_DATA_HOME/tamlo, else ~/.local/share/tamlo, unless set. Created on first use.
    static std::string persistentDataPath();
    static void setPersistentDataPath(std::string dir);
    static std::string temporaryCachePath();

    static RuntimePlatform platform();
    static void setPlatform(RuntimePlatform platform);  // for tests
    static bool isEditor();
    static bool isMobilePlatform();

    // Frames per second the real-time frame loop aims at; <= 0 means the loop's default (60).
    static int targetFrameRate();
    static void setTargetFrameRate(int fps);

    // Desktop default: ViaLocalAreaNetwork when a non-loopback interface is up, else NotReachable.
    static NetworkReachability internetReachability();
    static void setInternetReachability(NetworkReachability reachability);  // overrides the probe
    static void clearInternetReachabilityOverride();

    static void quit(int exitCode = 0);
    static bool isQuitRequested();
    static int exitCode();

    static std::string version();
    static void setVersion(std::string version);
    static std::string identifier();  // package name
    static void setIdentifier(std::string identifier);
    static std::string productName();
    static void setProductName(std::string name);
    static std::string companyName();
    static void setCompanyName(std::string name);
    // The version of this engine layer (not of the game: that is version()).
    static std::string engineVersion();
    static constexpr const char* kEngineVersion = "1.0.0";

    // Back to the defaults (folders, platform, frame rate, overrides, quit flag).
    static void resetToDefaults();
};

}  // namespace engine
