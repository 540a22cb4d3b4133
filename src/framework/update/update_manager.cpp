#include "framework/update/update_manager.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "framework/core/app_const.h"
#include "framework/core/core_hooks.h"
#include "framework/core/util.h"
#include "platform/engine/log/log.h"
#include "platform/io/tls.h"

namespace TamloFramework::Manager {

namespace {
std::optional<std::string> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}
}  // namespace

void UpdateManager::onAwake() {
    MonoSingleton::onAwake();
    CoreHooks::remoteVersion = [] {
        UpdateManager* um = instance();
        return um ? um->mRemoteVersion : std::nullopt;
    };
    CoreHooks::packageVersion = [] {
        UpdateManager* um = instance();
        return um ? um->mPackageVersion : std::nullopt;
    };
    CoreHooks::apkNeedUpdate = [] {
        UpdateManager* um = instance();
        return um && um->mApkNeedUp;
    };
}

engine::Routine UpdateManager::OnInit() {
    // Runtime settings: the data folder's copy, taken from the package on first run.
    namespace fs = std::filesystem;
    const std::string name(Define::AppConst::AppConfigName);
    fs::path dataCopy = fs::path(Utility::Util::DataPath()) / name;
    fs::path packaged = fs::path(Utility::Util::AppContentPath()) / name;
    std::error_code ec;
    if (!fs::exists(dataCopy, ec) && fs::exists(packaged, ec)) {
        fs::create_directories(dataCopy.parent_path(), ec);
        fs::copy_file(packaged, dataCopy, ec);
        if (ec) engine::Log::warning("UpdateManager: cannot copy " + packaged.string() + ": " + ec.message());
    }
    auto text = readFile(dataCopy);
    Define::AppConst::SetRuntimeInfo(text ? Define::AppRunTimeInfo::FromJson(*text) : std::nullopt);
    // The settings' trust file serves every TLS client, unless the command line gave one.
    const std::string& caFile = Define::AppConst::runtimeInfo().caFile;
    if (!caFile.empty() && io::Tls::caFile().empty()) io::Tls::setCaFile(caFile);
    engine::Log::info("UpdateManager: placeholder, no content check yet");

    for (int i = 0; i < sPlaceholderFrames; ++i) co_await engine::nextFrame();
    mErrorCode = sPlaceholderErrorCode;
}

}  // namespace TamloFramework::Manager
