/*
 * Keeps the process-wide application settings in one mutex-guarded record and answers queries
 * about folders, platform, frame rate, network and quitting from it. Getters hand out copies made
 * under the lock, so callers never hold a reference into the shared state. The package and
 * persistent folders are worked out on first read and then kept, unless a setter has supplied them
 * earlier. The mutex is not recursive, so a function that builds on another accessor must not hold
 * the lock while calling it. Quitting is only a recorded request that a caller has to poll for.
 */
#include "platform/engine/application.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>

#include "platform/engine/log/log.h"

namespace engine {

namespace {

// An empty folder string means "not worked out yet", and an empty reachability means "probe the
// interfaces". The initial values are repeated in resetToDefaults(), so a changed default has to
// be changed in both places.
struct AppState {
    std::mutex mutex;
    std::string packageDir;
    std::string persistentDataPath;
    RuntimePlatform platform = RuntimePlatform::LinuxPlayer;
    int targetFrameRate = -1;
    std::optional<NetworkReachability> reachability;
    bool quitRequested = false;
    int exitCode = 0;
    std::string version = "1.0.0";
    std::string identifier = "com.tamlo.client";
    std::string productName = "Tamlo";
    std::string companyName = "Tamlo";
};

// Creation of the local static is thread-safe, so the first callers may race here; after that the
// record's own mutex guards the fields.
AppState& app() {
    static AppState* s = new AppState();  // never destroyed: read during exit
    return *s;
}

// Follows the link to the running binary, so the result does not depend on the directory it was
// started from. The working directory stands in when the link cannot be read.
std::string executableDir() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::filesystem::current_path(ec).string();
    return exe.parent_path().string();
}

// A variable that is set but empty counts as unset and gives the fallback.
std::string envOr(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::string(v) : fallback;
}

// With XDG_DATA_HOME=/d this gives /d/tamlo; with only HOME=/home/u it gives
// /home/u/.local/share/tamlo. Without either, the temporary folder takes the place of the home
// folder.
std::string defaultPersistentPath() {
    std::string xdg = envOr("XDG_DATA_HOME", "");
    if (!xdg.empty()) return xdg + "/tamlo";
    std::string home = envOr("HOME", "");
    if (home.empty()) home = std::filesystem::temp_directory_path().string();
    return home + "/.local/share/tamlo";
}

// "/data//" becomes "/data", so that appended parts such as "/app" do not double the slash. The
// size check keeps a lone "/" from shrinking to nothing.
std::string trimSlash(std::string dir) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

}  // namespace

std::string Application::packageDir() {
    AppState& s = app();
    std::lock_guard lock(s.mutex);
    if (s.packageDir.empty()) s.packageDir = executableDir();
    return s.packageDir;
}

// An empty string drops the override: the next packageDir() falls back to the executable's folder.
void Application::setPackageDir(std::string dir) {
    AppState& s = app();
    std::lock_guard lock(s.mutex);
    s.packageDir = trimSlash(std::move(dir));
}

// Takes no lock here because packageDir() takes it. A package folder of /opt/game gives
// /opt/game/app.
std::string Application::dataPath() { return packageDir() + "/app"; }
std::string Application::streamingAssetsPath() { return dataPath() + "/StreamingAssets"; }

// The folder is created only when the default path is first worked out. If that fails, the path is
// still kept and returned, with just a warning, so a returned path does not prove that the folder
// exists.
std::string Application::persistentDataPath() {
    AppState& s = app();
    std::lock_guard lock(s.mutex);
    if (s.persistentDataPath.empty()) {
        s.persistentDataPath = defaultPersistentPath();
        std::error_code ec;
        std::filesystem::create_directories(s.persistentDataPath, ec);
        if (ec) Log::warning("Cannot create the data folder " + s.persistentDataPath + ": " + ec.message());
    }
    return s.persistentDataPath;
}

// Creates the folder at once instead of on first read; the error code keeps a failure from
// throwing. An empty string brings the default back on the next read.
void Application::setPersistentDataPath(std::string dir) {
    AppState& s = app();
    std::lock_guard lock(s.mutex);
    s.persistentDataPath = trimSlash(std::move(dir));
    std::error_code ec;
    if (!s.persistentDataPath.empty()) std::filesystem::create_directories(s.persistentDataPath, ec);
}

// Worked out from the environment on each call and never stored; the folder is not created here.
std::string Application::temporaryCachePath() {
    std::string xdg = envOr("XDG_CACHE_HOME", "");
    if (!xdg.empty()) return xdg + "/tamlo";
    std::string home = envOr("HOME", "");
    return home.empty() ? std::filesystem::temp_directory_path().string() + "/tamlo-cache" : home + "/.cache/tamlo";
}

RuntimePlatform Application::platform() {
    AppState& s = app();
    std::lock_guard lock(s.mutex);
    return s.platform;
}

void Application::setPlatform(RuntimePlatform platform) {
    AppState& s = app();
    std::lock_guard lock(s.mutex);
    s.platform = platform;
}

bool Application::isEditor() {
    // Read once, so the comparisons below see the same value even if another thread changes the
    // platform meanwhile.
    RuntimePlatform p = platform();
    return p == RuntimePlatform::LinuxEditor || p == RuntimePlatform::WindowsEditor || p == RuntimePlatform::OSXEditor;
}

bool Application::isMobilePlatform() {
    RuntimePlatform p = platform();
    return p == RuntimePlatform::Android || p == RuntimePlatform::IPhonePlayer;
}

int Application::targetFrameRate() {
    AppState& s = app();
    std::lock_guard lock(s.mutex);
    return s.targetFrameRate;
}

void Application::setTargetFrameRate(int fps) {
    AppState& s = app();
    std::lock_guard lock(s.mutex);
    s.targetFrameRate = fps;
}

NetworkReachability Application::internetReachability() {
    {
        AppState& s = app();
        std::lock_guard lock(s.mutex);
        // An override ends the query here. Otherwise the block closes first, so the lock is not
        // held during the system calls.
        if (s.reachability) return *s.reachability;
    }
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return NetworkReachability::NotReachable;
    bool up = false;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        // An interface without an address has a null ifa_addr, which must be tested before its
        // family is read.
        if (!i->ifa_addr || (i->ifa_flags & IFF_LOOPBACK) || !(i->ifa_flags & IFF_UP) || !(i->ifa_flags & IFF_RUNNING)) continue;
        if (i->ifa_addr->sa_family == AF_INET || i->ifa_addr->sa_family == AF_INET6) {
            up = true;
            break;
        }
    }
    // Reached after the early break as well, so the list is freed on both ways out of the loop.
    freeifaddrs(list);
    // The probe cannot tell a carrier network from a local one; ViaCarrierDataNetwork comes only
    // from an override.
    return up ? NetworkReachability::ViaLocalAreaNetwork : NetworkReachability::NotReachable;
}

void Application::setInternetReachability(NetworkReachability reachability) {
    AppState& s = app();
    std::lock_guard lock(s.mutex);
    s.reachability = reachability;
}

void Application::clearInternetReachabilityOverride() {
    AppState& s = app();
    std::lock_guard lock(s.mutex);
    s.reachability.reset();
}

// A later call replaces the exit code: quit(2) followed by quit(0) leaves 0. Only
// resetToDefaults() withdraws the request.
void Application::quit(int exitCode) {
    AppState& s = app();
    std::lock_guard lock(s.mutex);
    s.quitRequested = true;
    s.exitCode = exitCode;
}

bool Application::isQuitRequested() {
    AppState& s = app();
    std::lock_guard lock(s.mutex);
    return s.quitRequested;
}

// Also 0 before any quit, so isQuitRequested() is needed to tell the two apart.
int Application::exitCode() {
    AppState& s = app();
    std::lock_guard lock(s.mutex);
    return s.exitCode;
}

// Writes a locked getter and setter pair for one string field of AppState.
#define TAMLO_APP_STRING(getter, setter, field)      \
    std::string Application::getter() {             \
        AppState& s = app();                        \
        std::lock_guard lock(s.mutex);              \
        return s.field;                             \
    }                                               \
    void Application::setter(std::string value) {   \
        AppState& s = app();                        \
        std::lock_guard lock(s.mutex);              \
        s.field = std::move(value);                 \
    }
TAMLO_APP_STRING(version, setVersion, version)
TAMLO_APP_STRING(identifier, setIdentifier, identifier)
TAMLO_APP_STRING(productName, setProductName, productName)
TAMLO_APP_STRING(companyName, setCompanyName, companyName)
#undef TAMLO_APP_STRING

void Application::resetToDefaults() {
    AppState& s = app();
    std::lock_guard lock(s.mutex);
    // The fields are reset one by one because the mutex makes AppState unassignable. Cleared
    // folders are worked out again on the next read.
    s.packageDir.clear();
    s.persistentDataPath.clear();
    s.platform = RuntimePlatform::LinuxPlayer;
    s.targetFrameRate = -1;
    s.reachability.reset();
    s.quitRequested = false;
    s.exitCode = 0;
    s.version = "1.0.0";
    s.identifier = "com.tamlo.client";
    s.productName = "Tamlo";
    s.companyName = "Tamlo";
}

std::string Application::engineVersion() { return kEngineVersion; }

}  // namespace engine
