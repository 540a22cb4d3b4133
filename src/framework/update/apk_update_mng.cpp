/*
 * Runs a package update in stages: StartDownLoadAPK starts a routine that fetches and checks the
 * description, startDownload then skips or starts the transfer, and update() polls it and launches
 * the installer. mChecking covers the first stage and m_isStartDownload the transfer, so isBusy()
 * spans both. A package already in place and a finished transfer both reach the installer through
 * sStartInstall. Outcomes go to the handler of the latest accepted request.
 */
#include "framework/update/apk_update_mng.h"

#include <filesystem>

#include "framework/core/util.h"
#include "framework/script/sdk_bridge.h"
#include "framework/update/update_manager.h"
#include "framework/update/web_request_util.h"
#include "platform/engine/log/log.h"
#include "platform/io/file_write.h"

namespace TamloGame::Module::Mono {

using engine::Log;
using TamloFramework::Utility::Util;
using TamloFramework::Utility::WebRequestUtil;
namespace fs = std::filesystem;

namespace {
bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }
}  // namespace

void ApkUpdateMng::onAwake() {
    if (!sInstance) sInstance = this;
}

void ApkUpdateMng::onDestroy() {
    if (sInstance.get() == this) sInstance.reset();
    // Cancel comes before join, which would otherwise wait for the rest of the transfer.
    mDownload.cancel();
    mDownload.join();
    MonoBase::onDestroy();
}

bool ApkUpdateMng::IsPlainFileName(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.size() > 255) return false;
    // The length 4 is needed to get the zero byte into the set, as a plain literal would end
    // before it. Separators are refused because the name is appended to the data path.
    if (name.find_first_of(std::string("/\\:\0", 4)) != std::string::npos) return false;
    for (const char* own : {"version.txt", "files.bytes", "app_config.txt", "StreamingAssets"})
        if (name == own) return false;
    return true;
}

void ApkUpdateMng::report(int64_t a, int64_t b) {
    if (!m_updateHandler) return;
    // A std::exception from the handler is logged here so that it cannot break off update() or the
    // routine halfway.
    try {
        m_updateHandler(a, b);
    } catch (const std::exception& e) {
        Log::error(std::string("[ApkUpdateMng] callback raised: ") + e.what());
    }
}

bool ApkUpdateMng::StartDownLoadAPK(UpdateHandler handler) {
    if (isBusy()) {
        Log::warning("[ApkUpdateMng] a package download is already running; this request is refused");
        return false;
    }
    m_updateHandler = std::move(handler);
    mChecking = true;
    startRoutine(StartCheckFile());
    return true;
}

engine::Routine ApkUpdateMng::StartCheckFile() {
    _apkInfo.reset();
    bool failed = false;
    const std::string url = Util::CDNUrl() + sApkTxtName + "?v=" +
                            std::to_string(TamloFramework::Manager::UpdateManager::LocalTicks());
    {
        engine::Routine step_ = WebRequestUtil::GetText(
        url, [this](const std::string& text) { _apkInfo = TamloFramework::Define::ApkJsonInfo::FromJson(text); },
        [&failed](const std::string& error) {
            Log::error(error);
            failed = true;
        });
        co_await step_;
    }
    if (failed) {
        mChecking = false;
        report(0, -2);
        co_return;
    }
    co_await engine::endOfFrame();
    // From here to startDownload nothing suspends, so no later frame finds isBusy() false between
    // the two stages.
    mChecking = false;
    if (!_apkInfo) co_return;
    const bool urlOk = startsWith(_apkInfo->fileUrl, "http://") || startsWith(_apkInfo->fileUrl, "https://") ||
                       startsWith(_apkInfo->fileUrl, "file://");
    if (!IsPlainFileName(_apkInfo->fileName) || _apkInfo->fileSize <= 0 || !urlOk) {
        Log::error("[ApkUpdateMng] " + std::string(sApkTxtName) + " is unusable (fileName \"" + _apkInfo->fileName +
                   "\", fileSize " + std::to_string(_apkInfo->fileSize) + ", fileUrl \"" + _apkInfo->fileUrl + "\")");
        _apkInfo.reset();
        report(0, -2);
        co_return;
    }
    startDownload();
}

void ApkUpdateMng::startDownload() {
    const std::string dataPath = Util::DataPath();
    m_savePath = dataPath + _apkInfo->fileName;
    const fs::path partial = m_savePath + ".temp";
    std::error_code ec;
    fs::create_directories(dataPath, ec);
    const int64_t size = _apkInfo->fileSize;
    // A file of exactly fileSize bytes counts as the finished package: with fileSize 5000, a file
    // of 5000 bytes goes straight to the install, while one of 4999 is deleted and fetched again.
    if (fs::is_regular_file(m_savePath, ec)) {
        if (static_cast<int64_t>(fs::file_size(m_savePath, ec)) == size && !ec) {
            sStartInstall = true;
            return;
        }
        // A final file of another size is not the package: fetch it again.
        fs::remove(m_savePath, ec);
    }
    io::DownloadRequest request;
    request.url = _apkInfo->fileUrl;
    request.file = partial;
    request.expectedSize = size;
    if (!mDownload.start(std::move(request))) {
        Log::warning("[ApkUpdateMng] the download thread is still busy");
        report(0, -3);
        return;
    }
    m_isStartDownload = true;
}

void ApkUpdateMng::update() {
    // Handled before the early return below, because a package already on disk sets this flag
    // without m_isStartDownload. exchange reads and clears in one step, so one completion gives
    // one install.
    if (sStartInstall.exchange(false)) {
        report(0, -1);
        TamloFramework::Utility::SdkBridge::InstallApk(m_savePath);
    }
    if (!m_isStartDownload) return;
    const io::DownloadState state = mDownload.state();
    if (state == io::DownloadState::Running) {
        const int64_t expected = mDownload.expectedBytes();
        if (expected > 0) report(mDownload.bytesInFile(), expected);
        return;
    }
    // Clearing the flag makes this ending run once per download, and the join ensures that the
    // thread is done before its result is read.
    m_isStartDownload = false;
    mDownload.join();
    const io::DownloadResult result = mDownload.result();
    if (state == io::DownloadState::Complete) {
        std::string error;
        // The transfer writes to the ".temp" name, so the final name appears only once it is
        // complete. The install then follows in the next update(), while a failed rename falls
        // through to the -3 report.
        if (io::renameDurably(m_savePath + ".temp", m_savePath, &error)) {
            sStartInstall = true;
            return;
        }
        Log::error("[ApkUpdateMng] " + error);
    } else {
        Log::error("[ApkUpdateMng] package download " + std::string(io::downloadStateName(state)) + ": " + result.error);
    }
    report(0, -3);
}

}  // namespace TamloGame::Module::Mono
