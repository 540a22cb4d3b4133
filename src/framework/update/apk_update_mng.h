// Package update: reads "apk.txt" from the content server, downloads the package on a thread of its
// own with resume, and hands the finished file to the platform's installer.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "framework/core/app_const.h"
#include "framework/core/mono_base.h"
#include "platform/engine/routine.h"
#include "platform/io/download.h"

namespace TamloGame::Module::Mono {

class ApkUpdateMng : public TamloBase::MonoBase {
public:
    // (bytes so far, expected size) while downloading; (0, -1) before the install; (0, -2) when the
    // description cannot be had or is unusable; (0, -3) when the download ended without the file.
    using UpdateHandler = std::function<void(int64_t a, int64_t b)>;

    static constexpr const char* sApkTxtName = "apk.txt";

    static ApkUpdateMng* Instance() { return sInstance.get(); }

    void onAwake() override;
    void onDestroy() override;
    void update() override;

    // False (logged) while a check or a download is already running.
    bool StartDownLoadAPK(UpdateHandler handler);

    // A file name to save under: one plain name, none of the data folder's own files.
    static bool IsPlainFileName(const std::string& name);

    bool isBusy() const { return mChecking || m_isStartDownload; }
    const std::string& savePath() const { return m_savePath; }
    const io::FileDownload& download() const { return mDownload; }

    std::optional<TamloFramework::Define::ApkJsonInfo> _apkInfo;

private:
    engine::Routine StartCheckFile();
    void startDownload();
    void report(int64_t a, int64_t b);

    static inline engine::ObjectRef<ApkUpdateMng> sInstance;
    // Set when the file is complete, consumed by the next frame.
    static inline std::atomic<bool> sStartInstall{false};

    io::FileDownload mDownload;  // its thread; cancelled and joined when this goes
    bool mChecking = false;
    bool m_isStartDownload = false;
    std::string m_savePath;
    UpdateHandler m_updateHandler;
};

}  // namespace TamloGame::Module::Mono
