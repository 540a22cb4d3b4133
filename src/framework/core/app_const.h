// Application constants, the runtime settings record read from "app_config.txt" and the package record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace TamloFramework::Define {

// Runtime settings. A default-constructed record holds the zero values (false, 0, empty): keys
// missing from a non-empty settings file read as those. `Defaults()` is what an empty file gives.
struct AppRunTimeInfo {
    bool debugLog = false;
    bool isPlus = false;
    bool abExtract = false;
    std::string webUrl;
    bool isWebPage = false;
    int32_t sChannel = 0;
    std::string ClientID;
    // Extra trusted certificates (PEM) for private deployments, beside the system store; every
    // TLS client of the process uses it. Empty: the system store only.
    std::string caFile;

    static AppRunTimeInfo Defaults();
    // The content server's base address built into this client (ends in "/").
    static std::string DefaultWebUrl();

    // Parses the settings file text. Nothing for empty (or blank) text and for text that is not a
    // JSON object (logged); keys of the wrong type keep the zero value (logged).
    static std::optional<AppRunTimeInfo> FromJson(std::string_view text);
};

// A downloadable package, as described by the package update's JSON.
struct ApkJsonInfo {
    std::string fileUrl;
    std::string fileName;
    int32_t fileSize = 0;

    // Nothing when the text is blank or not a JSON object; missing or mistyped keys keep the zero value.
    static std::optional<ApkJsonInfo> FromJson(std::string_view text);
};

class AppConst {
public:
    static inline std::string PackageName = "com.tmgame.velnor";
    static constexpr std::string_view ExtName = ".ab";
    static constexpr std::string_view AppName = "Tm_";
    static inline int TargetFrame = 60;
    static constexpr std::string_view FilesName = "files.bytes";
    static constexpr std::string_view VersionName = "version.txt";
    static constexpr std::string_view AppConfigName = "app_config.txt";
    static constexpr std::string_view sFontHash = "cf572211c1a5dc9e75108d50c8309f1c";

    static inline std::string model;
    static inline int benchmarkLevel = 0;
    static inline bool IsiPhone = false;
    static inline bool IsiPad = false;
    static inline bool IsReview = false;
    static inline std::string sLogo;
    static inline std::string sServerBg;
    static inline std::string iProxyId;
    static inline bool isPCWindows = false;

    // Stores `info`; nothing stores a record with the defaults.
    static void SetRuntimeInfo(std::optional<AppRunTimeInfo> info);
    static bool HasRuntimeInfo();
    // Throws std::logic_error when read before SetRuntimeInfo.
    static const AppRunTimeInfo& runtimeInfo();
    // Forgets the record (tests start each case without settings).
    static void ClearRuntimeInfo();

    static bool DebugLog() { return runtimeInfo().debugLog; }
    static bool IsPlus() { return runtimeInfo().isPlus; }
    static bool AbExtract() { return runtimeInfo().abExtract; }
    static const std::string& WebUrl() { return runtimeInfo().webUrl; }
    static bool IsWebPage() { return runtimeInfo().isWebPage; }
    static int32_t sChannel() { return runtimeInfo().sChannel; }
    static const std::string& ClientID() { return runtimeInfo().ClientID; }
};

}  // namespace TamloFramework::Define
