// Hot update: runtime settings, the centre server's logo answer, version checks, extraction of the
// packaged bundles into the data folder and the download of the bundles that changed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "framework/core/mono_base.h"
#include "framework/core/version.h"
#include "platform/engine/routine.h"
#include "platform/io/file_jobs.h"

namespace TamloFramework::Manager {

// One entry of the file list.
struct UpdateFileInfo {
    std::string mKey;
    std::string mMD5;
    int32_t mSize = 0;
    std::string mFilePath;  // below the data folder and the content server

    bool isManifest() const { return mFilePath == "StreamingAssets"; }
    // " {mFilePath}|{mSize} "
    std::string ToString() const;
};

// Reply of the logo request.
struct LogoJsonInfo {
    std::string logo;
    std::string server_bg;
    std::string iProxyId;
};

// Settings of the update that live in "app_config.txt" beside the runtime settings, so that a
// deployment changes them without a new build.
struct UpdateSettings {
    std::string logoHost;     // "logoHost": host[:port] of the centre server's logo endpoint
    std::string logoSignKey;  // "logoSignKey": the 32-character key shared with the centre server
    static UpdateSettings FromJson(const std::string& text);
};

class UpdateManager : public TamloBase::MonoSingleton<UpdateManager> {
public:
    // Error codes; 0 while all is well.
    static constexpr int kNoNetwork = -1;
    static constexpr int kDownloadFailed = -2;  // also a file list that is missing or malformed
    static constexpr int kExtractFailed = -3;

    static constexpr int kCopyRoutines = 60;
    static constexpr int kDownloadRoutines = 30;

    // Replaces the settings' content server base address when not empty (the command line's
    // --content-url); files then come from it + "and/".
    static inline std::string sContentUrl;
    // No content to check (the script console without a package): OnInit only takes the default
    // settings and ends, without a logo request, version checks, extraction or download.
    static inline bool sWithoutContent = false;

    // Gives the core its version queries and the root manager its mini-game request.
    void onAwake() override;
    void onDestroy() override;
    engine::Routine OnInit();

    // Reads a file list; a key seen twice keeps its first entry. False (logged, `dict` untouched)
    // when the bytes are no valid list.
    static bool DeserializeFilesBytes(std::map<std::string, UpdateFileInfo>& dict, std::span<const uint8_t> bytes,
                                      std::vector<UpdateFileInfo>* inOrder = nullptr);
    // The current local time in 100-nanosecond ticks since 0001-01-01 (cache-defeating queries).
    static int64_t LocalTicks();
    // The logo request's address for `seconds` since 1970 (the sign covers channel and time).
    static std::string LogoUrl(const UpdateSettings& settings, int64_t seconds);

    std::optional<Define::Version> mRemoteVersion;
    std::optional<Define::Version> mPackageVersion;
    bool mApkNeedUp = false;
    bool mResNeedUp = false;
    std::string AppContentPath;
    std::string DataPath;
    std::string CDNPath;

    int32_t filesTotal = 0;
    int32_t filesLoaded = 0;
    int32_t filesLoading = 0;
    int32_t filesFailed = 0;  // finished without a file: ends the batch's wait
    int64_t fileSizeLoaded = 0;
    int64_t fileSizeTotal = 0;

    std::optional<Define::Version> curVer;
    std::map<std::string, UpdateFileInfo> curFileInfoDict;
    int mErrorCode = 0;

    const UpdateSettings& settings() const { return mSettings; }

private:
    using FileCallback = std::function<void(const UpdateFileInfo&)>;

    engine::Routine getRuntimeInfo();
    engine::Routine getLogoFromPhp();
    engine::Routine checkExtra();
    engine::Routine onExtractRes();
    engine::Routine CheckUpdateRes();
    engine::Routine loadFileRoutine(std::vector<UpdateFileInfo> files, size_t start, size_t end);
    engine::Routine updateFileRoutine(std::vector<UpdateFileInfo> files, size_t start, size_t end);
    // Fetches `infile` and puts it under `outfile` (or, for the manifest, keeps it for the commit).
    engine::Routine writeFileFromTo(std::string infile, std::string outfile, FileCallback succeedCallback,
                                    FileCallback failedCallback, std::optional<UpdateFileInfo> fileInfo);
    engine::Routine downloadFileFromTo(std::string webfile, std::string outfile, FileCallback succeedCallback,
                                       FileCallback failedCallback, UpdateFileInfo fileInfo);

    void writeFileComp(const UpdateFileInfo& fileInfo);
    void dwonloadFileComp(const UpdateFileInfo& fileInfo);
    void fileFailed(const UpdateFileInfo& fileInfo);
    // The batch of a list: the manifest and every file missing from the data folder (or of another
    // size than listed); resets the counters and totals for it.
    std::vector<UpdateFileInfo> beginBatch(const std::vector<UpdateFileInfo>& list);
    // Starts `routines` batch routines over `batch`, each taking an even share in list order.
    void startBatch(const std::vector<UpdateFileInfo>& batch, int routines, bool download);
    // Stops the batch's routines and their file jobs; nothing of theirs is written afterwards.
    void stopBatch();
    // Checks a fetched file against its entry and writes it under its final name without a sync
    // (the commit syncs the set), or keeps the manifest for the commit. False with `why` set when
    // the file must not be used.
    bool placeFile(const UpdateFileInfo& info, const std::string& outfile, std::vector<uint8_t> bytes,
                   std::string& why);
    // The same on a worker; collectPlaced() (each frame of the batch's wait) then counts the file
    // through `succeedCallback`, or fails the update with kDownloadFailed.
    void placeLater(const UpdateFileInfo& info, std::string webfile, std::string outfile, std::vector<uint8_t> bytes,
                    FileCallback succeedCallback);
    void collectPlaced();
    // Once every bundle is in place: one sync of the bundles written, then the manifest, the file
    // list and last version.txt, each synced as it goes.
    bool commitSet(const std::vector<uint8_t>& filesBytes, const std::string& version);
    io::FileJobs& jobs();
    void fail(int code);
    std::string versionText(const std::optional<Define::Version>& v) const;

    UpdateSettings mSettings;
    std::vector<engine::RoutineHandle> mBatch;
    std::optional<std::vector<uint8_t>> mStagedManifest;
    struct Placing {
        io::FileJobs::Ticket ticket;
        UpdateFileInfo info;
        std::string webfile, outfile;
        FileCallback succeedCallback;
    };
    static constexpr int64_t kMaxPlacingBytes = 64 << 20;
    std::vector<Placing> mPlacing;                // handed to a worker, not yet counted
    int64_t mPlacingBytes = 0;
    std::vector<std::filesystem::path> mWritten;  // placed in this batch, not yet synced
    std::unique_ptr<io::FileJobs> mJobs;
};

}  // namespace TamloFramework::Manager
