/*
 * Brings the bundles in the data folder up to the packaged version and then to the remote one.
 * OnInit runs the steps in sequence: settings, review query, both versions, extraction, update.
 * Extraction and update share one path: parse a file list, pick the missing files with beginBatch,
 * spread them over parallel routines and wait on the shared counters. Downloaded bundles are
 * checked and written by jobs whose results collectPlaced gathers. The manifest, the list and the
 * version file are held back for commitSet, so an interrupted batch leaves the old version file
 * and is tried again.
 */
#include "framework/update/update_manager.h"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "framework/core/app_const.h"
#include "framework/core/core_hooks.h"
#include "framework/core/util.h"
#include "framework/update/apk_update_mng.h"
#include "framework/update/app_view.h"
#include "framework/update/formats/file_list.h"
#include "framework/update/formats/file_tools.h"
#include "framework/update/little_game_request.h"
#include "framework/update/web_request_util.h"
#include "platform/engine/application.h"
#include "platform/engine/log/log.h"
#include "platform/io/file_write.h"
#include "platform/io/http_client.h"
#include "platform/io/tls.h"

namespace TamloFramework::Manager {

using Define::AppConst;
using Define::Version;
using engine::Log;
using Utility::Util;
using Utility::WebRequestUtil;
using TamloGame::Module::Mono::AppView;

namespace fs = std::filesystem;

namespace {

std::string trimmed(const std::string& text) {
    size_t b = text.find_first_not_of(" \t\r\n\xEF\xBB\xBF");
    if (b == std::string::npos) return "";
    size_t e = text.find_last_not_of(" \t\r\n");
    return text.substr(b, e - b + 1);
}

std::optional<Version> parseVersion(const std::string& text) { return Version::Parse(trimmed(text)); }

bool fileExists(const std::string& path) {
    // With an error code a missing or unreadable path gives false instead of an exception.
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// A bundle counts as present only at its listed size: one written shortly before a power cut may
// come back shorter (its data was never synced), and must be fetched again.
bool filePresent(const std::string& path, int64_t size) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return false;
    const auto actual = fs::file_size(path, ec);
    return !ec && static_cast<int64_t>(actual) == size;
}

// Query values go out percent-encoded (RFC 3986 unreserved characters stay).
std::string percentEncoded(const std::string& value) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // The byte must be unsigned: as a signed char, a value from 0x80 up would shift to a negative
    // index into hex. "/" is 0x2F and becomes "%2F"; the two bytes C3 A9 become "%C3%A9".
    for (unsigned char c : value) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

bool networkUnreachable() {
    return engine::Application::internetReachability() == engine::NetworkReachability::NotReachable;
}

AppView* view() { return AppView::Instance(); }

// The font bundle's name carries a fixed name hash rather than its digest; every other name
// carries the MD5 of the file.
bool nameCarriesDigest(const UpdateFileInfo& info) {
    return !info.isManifest() && info.mMD5 != AppConst::sFontHash;
}

}  // namespace

std::string UpdateFileInfo::ToString() const { return " " + mFilePath + "|" + std::to_string(mSize) + " "; }

UpdateSettings UpdateSettings::FromJson(const std::string& text) {
    UpdateSettings s;
    // With exceptions switched off, malformed or empty text gives a discarded value that is no
    // object, and the initial settings are returned. A field that is missing or not a string
    // likewise keeps its initial value.
    nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (!j.is_object()) return s;
    if (auto it = j.find("logoHost"); it != j.end() && it->is_string()) s.logoHost = it->get<std::string>();
    if (auto it = j.find("logoSignKey"); it != j.end() && it->is_string()) s.logoSignKey = it->get<std::string>();
    return s;
}

bool UpdateManager::DeserializeFilesBytes(std::map<std::string, UpdateFileInfo>& dict, std::span<const uint8_t> bytes,
                                          std::vector<UpdateFileInfo>* inOrder) {
    // Everything is built in local containers and handed over at the end, so on false both dict
    // and inOrder are as the caller left them.
    std::vector<Update::FileListEntry> entries;
    try {
        entries = Update::ReadFileList(bytes);
    } catch (const std::exception& e) {
        Log::error(std::string("[UpdateManager] files.bytes cannot be read: ") + e.what());
        return false;
    }
    std::map<std::string, UpdateFileInfo> fresh;
    std::vector<UpdateFileInfo> order;
    for (const Update::FileListEntry& e : entries) {
        // A negative size could match no file on disk and would lower the batch's byte total, so
        // one such entry refuses the whole list.
        if (e.size < 0) {
            Log::error("[UpdateManager] files.bytes names a negative size:" + e.ToString());
            return false;
        }
        UpdateFileInfo info{e.key, e.md5, e.size, e.filePath()};
        // The first entry of a key wins. Later ones are skipped in the map and in the ordered list
        // alike, so the batch built from that list holds a key once.
        if (fresh.count(info.mKey)) {
            Log::error("[UpdateManager] 解析files.bytes ****** key 已存在 : " + info.ToString());
            continue;
        }
        // The map takes a copy first, and then the vector takes the original; the other way round
        // the map would get moved-from strings. The vector keeps the order of the list, which the
        // map loses by sorting on the key.
        fresh.emplace(info.mKey, info);
        order.push_back(std::move(info));
    }
    dict = std::move(fresh);
    if (inOrder) *inOrder = std::move(order);
    return true;
}

int64_t UpdateManager::LocalTicks() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const int64_t micros = duration_cast<microseconds>(now.time_since_epoch()).count();
    std::time_t t = system_clock::to_time_t(now);
    std::tm local{};
    // Fills tm_gmtoff, the local offset from UTC in seconds at this moment, daylight saving
    // included.
    localtime_r(&t, &local);
    constexpr int64_t kEpochTicks = 621355968000000000;  // 1970-01-01 in ticks since 0001-01-01
    // A tick is 100 nanoseconds, so seconds are first scaled to microseconds and the sum is then
    // multiplied by 10. An offset of 3600 seconds adds 36000000000 ticks.
    return kEpochTicks + (micros + int64_t{local.tm_gmtoff} * 1000000) * 10;
}

std::string UpdateManager::LogoUrl(const UpdateSettings& settings, int64_t seconds) {
    const std::string channel = std::to_string(AppConst::sChannel());
    const std::string time = std::to_string(seconds);
    // The digest is taken over the plain values in this order, before percent-encoding. For
    // channel 7 and time 100 the text is "key=", the key, then "&sChannel=7&time=100". The same
    // seconds value must go into the query as "time".
    const std::string sign = Util::md5("key=" + settings.logoSignKey + "&sChannel=" + channel + "&time=" + time);
    return "https://" + settings.logoHost + "/tamlo_center/game/index.php" +
           "?c=gameApi&m=getPackageLogo&sChannel=" + percentEncoded(channel) + "&time=" + percentEncoded(time) +
           "&sign=" + percentEncoded(sign) + "&packageName=" + percentEncoded(AppConst::PackageName) +
           "&ClientID=" + percentEncoded(AppConst::ClientID());
}

void UpdateManager::onAwake() {
    MonoSingleton::onAwake();
    // The hooks look the instance up at each call instead of capturing this, so without a manager
    // they answer nullopt or false and do not use a dead pointer.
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
    // Installed only when no factory is there yet, so one set earlier stays in force.
    if (!CoreHooks::littleGameRequest) CoreHooks::littleGameRequest = [](const std::string& url) -> std::unique_ptr<LittleGameRequest> {
        return std::make_unique<Update::LittleGameBundleRequest>(url);
    };
    CoreHooks::startScreenFont = [](engine::Object* font) { TamloGame::Module::Mono::AppLoadingText::GiveFont(font); };
}

void UpdateManager::onDestroy() {
    // The batch's routines stop before the job queue goes. One that resumed later would otherwise
    // create a new queue through jobs().
    stopBatch();
    mJobs.reset();
    MonoSingleton::onDestroy();
}

io::FileJobs& UpdateManager::jobs() {
    // Created at the first download job. stopBatch therefore tests mJobs itself, since calling
    // jobs() there would create a queue just to cancel it.
    if (!mJobs) mJobs = std::make_unique<io::FileJobs>();
    return *mJobs;
}

std::string UpdateManager::versionText(const std::optional<Version>& v) const { return v ? v->ToString() : ""; }

void UpdateManager::fail(int code) {
    // OnInit and the download loops test for a code below zero, so a code has to be negative to
    // stop them.
    mErrorCode = code;
    if (AppView* v = view()) v->OnErrorCode(code);
}

// ---- the start routine

std::vector<UpdateFileInfo> UpdateManager::beginBatch(const std::vector<UpdateFileInfo>& list) {
    fileSizeLoaded = 0;
    fileSizeTotal = 0;
    std::vector<UpdateFileInfo> batch;
    // Only files still to be fetched count towards the totals. With a manifest of 50 bytes and
    // bundles of 100, 200 and 300 bytes, of which the second is present at its size, the batch has
    // three files and fileSizeTotal is 450.
    for (const UpdateFileInfo& info : list) {
        // The manifest has no hash in its name: an older one must not survive a package upgrade.
        if (info.isManifest() || !filePresent(DataPath + info.mFilePath, info.mSize)) {
            batch.push_back(info);
            fileSizeTotal += info.mSize;
        }
    }
    // The counters must be reset before the routines start, because the waits compare them with
    // filesTotal. An empty batch gives 0 of 0, and the waits end at once.
    filesLoaded = filesLoading = filesFailed = 0;
    filesTotal = static_cast<int32_t>(batch.size());
    mStagedManifest.reset();
    mWritten.clear();
    return batch;
}

engine::Routine UpdateManager::OnInit() {
    mRemoteVersion.reset();
    mApkNeedUp = false;
    mResNeedUp = false;
    AppContentPath = Util::AppContentPath();
    DataPath = Util::DataPath();
    // Without content the run ends here, before any request is made and before the data folder is
    // touched.
    if (sWithoutContent) {
        AppConst::SetRuntimeInfo(std::nullopt);
        co_return;
    }
    // Temporary files of a killed run go first. One scan of the data folder, done here rather than
    // on a worker: waited for frame by frame, its length would turn into a number of frames that
    // depends on the device's load.
    {
        std::error_code ec;
        const size_t removed = fs::is_directory(DataPath, ec) ? io::removeStaleTemporaries(DataPath) : 0;
        if (removed > 0)
            Log::info("[UpdateManager] removed " + std::to_string(removed) + " temporary files of an earlier run");
    }
    {
        // Must come first: it fills mSettings, from which getLogoFromPhp takes its host and
        // signing key.
        engine::Routine step_ = getRuntimeInfo();
        co_await step_;
    }

    {
        engine::Routine step_ = getLogoFromPhp();
        co_await step_;
    }

    CDNPath = Util::CDNUrl();
    // The tick count differs from one run to the next, so a cache that goes by the full URL has no
    // older answer to give.
    const std::string remoteUrl = CDNPath + std::string(AppConst::VersionName) + "?v=" + std::to_string(LocalTicks());
    {
        engine::Routine step_ = WebRequestUtil::GetText(
        remoteUrl,
        [this, remoteUrl](const std::string& text) {
            // mRemoteVersion gets a value even when the request fails or the text is no version,
            // so the hook has something to report. Where Build and Revision are -1, the less-than
            // tests against parts of zero or more come out false and neither kind of update is
            // asked for.
            mRemoteVersion = parseVersion(text);
            if (!mRemoteVersion) {
                Log::error("[UpdateManager] " + remoteUrl + " holds no version: \"" + trimmed(text).substr(0, 64) + "\"");
                mRemoteVersion = Version{0, 0, -1, -1};
            }
        },
        [this](const std::string& error) {
            mRemoteVersion = Version{0, 0, -1, -1};
            Log::error(error);
        });
        co_await step_;
    }

    // Looking the components up first keeps a second run of OnInit from adding them twice. AppView
    // has to exist before the extraction, which sends its progress and error codes there.
    if (!go()->getComponent<TamloGame::Module::Mono::ApkUpdateMng>())
        go()->addComponent<TamloGame::Module::Mono::ApkUpdateMng>();
    if (!go()->getComponent<AppView>()) go()->addComponent<AppView>();
    const std::string packageUrl = AppContentPath + std::string(AppConst::VersionName);
    {
        engine::Routine step_ = WebRequestUtil::GetText(
        packageUrl,
        [this, packageUrl](const std::string& text) {
            if (auto v = parseVersion(text)) {
                mPackageVersion = v;
                // Only Build decides about a new package: packaged 3 against remote 4 sets the
                // flag. A difference in Revision is left to CheckUpdateRes. If the packaged text
                // is no version, the flag stays false from the start of OnInit.
                mApkNeedUp = mRemoteVersion && mPackageVersion->Build < mRemoteVersion->Build;
            } else {
                Log::error("[UpdateManager] " + packageUrl + " holds no version");
            }
        },
        [](const std::string& error) { Log::error(error); });
        co_await step_;
    }

    // Without AbExtract neither extraction nor update runs, and curVer is not read.
    if (!AppConst::AbExtract()) co_return;
    {
        engine::Routine step_ = checkExtra();
        co_await step_;
    }
    // After a failed extraction curVer may be empty or older than the package, so no update is
    // built on it.
    if (mErrorCode < 0) co_return;
    {
        engine::Routine step_ = CheckUpdateRes();
        co_await step_;
    }
}

engine::Routine UpdateManager::getRuntimeInfo() {
    const std::string name(AppConst::AppConfigName);
    const std::string dataCopy = DataPath + name;
    // The packaged settings are copied only when the data folder has none, so an existing copy
    // outlasts a package upgrade. No file info is passed, hence no size or digest check and no
    // callbacks.
    if (!fileExists(dataCopy)) {
        engine::Routine step_ = writeFileFromTo(AppContentPath + name, dataCopy, {}, {}, std::nullopt);
        co_await step_;
    }
    std::string text;
    std::string readError;
    try {
        auto bytes = Utility::FileTools::FileToBytes(dataCopy);
        text.assign(bytes.begin(), bytes.end());
    } catch (const std::exception& e) {
        readError = e.what();
    }
    std::optional<Define::AppRunTimeInfo> info;
    if (!trimmed(text).empty()) info = Define::AppRunTimeInfo::FromJson(text);
    // sContentUrl replaces the address in the settings. When the settings cannot be read it is put
    // into the defaults, and without it the runtime info is then set to nullopt.
    if (info && !sContentUrl.empty()) info->webUrl = sContentUrl;
    if (!info && !sContentUrl.empty()) {
        info = Define::AppRunTimeInfo::Defaults();
        info->webUrl = sContentUrl;
    }
    AppConst::SetRuntimeInfo(info);
    // Reads the same text as the runtime info. If the file could not be read the text is empty,
    // and the settings keep their initial values.
    mSettings = UpdateSettings::FromJson(text);
    // The settings' trust file serves every TLS client, unless the command line gave one.
    const std::string& caFile = AppConst::runtimeInfo().caFile;
    if (!caFile.empty() && io::Tls::caFile().empty()) io::Tls::setCaFile(caFile);
    co_await engine::nextFrame();
}

engine::Routine UpdateManager::getLogoFromPhp() {
    const int64_t seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    const std::string url = LogoUrl(mSettings, seconds);
    auto failed = [url](const std::string& error) {
        Log::error("[UpdateManager getLogoFromPhp] " + url + "******************\n" + error);
    };
    if (mSettings.logoHost.empty()) {
        // A deployment without a centre server: no review-mode answer to ask for.
        Log::info("[UpdateManager getLogoFromPhp] no logoHost in " + std::string(AppConst::AppConfigName) +
                  "; review mode stays off");
        co_return;
    }
    {
        engine::Routine step_ = WebRequestUtil::GetText(
        url,
        [failed](const std::string& text) {
            // The reply switches review mode on only if the text "server_bg" occurs in it. Another
            // reply leaves IsReview as it was but still chooses WebDir below. A failed request, or
            // a reply that mentions the text but is no JSON object, ends before that and leaves
            // WebDir alone.
            if (!text.empty() && text.find("server_bg") != std::string::npos) {
                nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
                if (!j.is_object()) {
                    failed("the reply is no JSON object");
                    return;
                }
                auto field = [&](const char* key) {
                    auto it = j.find(key);
                    if (it == j.end()) return std::string();
                    // A missing key gives "". A string is taken as it is, since dump() would put
                    // quotes around it; another value is written as JSON, so the number 12 gives
                    // "12".
                    return it->is_string() ? it->get<std::string>() : it->dump();
                };
                LogoJsonInfo info{field("logo"), field("server_bg"), field("iProxyId")};
                AppConst::IsReview = true;
                AppConst::sLogo = info.logo;
                AppConst::sServerBg = info.server_bg;
                AppConst::iProxyId = info.iProxyId;
            }
            Util::WebDir = AppConst::IsReview ? "web/" : "web1/";
        },
        failed);
        co_await step_;
    }
}

// ---- extraction

engine::Routine UpdateManager::checkExtra() {
    const std::string versionFile = DataPath + std::string(AppConst::VersionName);
    bool haveVersion = false;
    if (fileExists(versionFile)) {
        try {
            auto bytes = Utility::FileTools::FileToBytes(versionFile);
            // When nothing needs extracting, this value stays in curVer, and CheckUpdateRes
            // compares it with the remote version.
            curVer = parseVersion(std::string(bytes.begin(), bytes.end()));
            haveVersion = curVer.has_value();
        } catch (const std::exception& e) {
            Log::error(std::string("[UpdateManager] ") + e.what());
        }
        if (!haveVersion) Log::error("[UpdateManager] " + versionFile + " holds no version; extracting again");
    }
    // Extraction is skipped when the data folder has a readable version that the package does not
    // exceed. An equal version is skipped, and so is a package whose own version is unknown.
    // Without a readable version in the data folder it runs in either case.
    if (haveVersion && (!mPackageVersion || !(*mPackageVersion > *curVer))) {
        co_await engine::nextFrame();
        co_return;
    }
    {
        engine::Routine step_ = onExtractRes();
        co_await step_;
    }
}

engine::Routine UpdateManager::onExtractRes() {
    // The list is read into memory and written only once the bundles it names are in place.
    std::optional<std::vector<uint8_t>> listBytes;
    const std::string listFile = std::string(AppConst::FilesName);
    std::string localList;
    // The file test is possible only when the address stands for a local file; for other kinds of
    // address the request below finds out. The early return sets no error code, so OnInit goes on
    // to CheckUpdateRes.
    if (io::classifyUrl(AppContentPath + listFile, &localList) == io::UrlKind::LocalFile && !fileExists(localList)) {
        // A package without bundles (a bare executable, the script console): nothing to extract.
        Log::warning("[UpdateManager] the package holds no " + listFile + "; nothing to extract");
        co_return;
    }
    {
        // The callbacks may refer to locals of this routine, because its frame stays alive while
        // it waits for step_.
        engine::Routine step_ = WebRequestUtil::GetBytes(
        AppContentPath + listFile, [&](const std::vector<uint8_t>& bytes) { listBytes = bytes; },
        [&](const std::string& error) {
            Log::error("[UpdateManager] writeFileFromTo *** Error：" + listFile + " \n " + AppContentPath + listFile +
                       " \n -> " + DataPath + listFile + " \n" + error);
        });
        co_await step_;
    }
    std::vector<UpdateFileInfo> list;
    // listBytes stays empty when the request failed, which is different from an empty file: that
    // one would reach the parser.
    if (!listBytes || !DeserializeFilesBytes(curFileInfoDict, *listBytes, &list)) {
        fail(kDownloadFailed);
        co_return;
    }
    co_await engine::nextFrame();

    // Each file of the batch ends as loaded or failed, so the sum reaches filesTotal. One failure
    // does not stop the rest here, whereas the download loop gives up at the first error.
    startBatch(beginBatch(list), kCopyRoutines, false);
    while (filesLoaded + filesFailed < filesTotal) co_await engine::nextFrame();
    stopBatch();
    // Nothing has been committed yet, so the version file is still the old one or absent. Bundles
    // already in place at their listed size are left out of the next attempt's batch.
    if (filesFailed > 0) {
        Log::error("[UpdateManager] extraction: " + std::to_string(filesFailed) + " of " + std::to_string(filesTotal) +
                   " files failed to copy");
        fail(kExtractFailed);
        co_return;
    }
    for (int i = 0; i < 5; ++i) co_await engine::nextFrame();

    std::string version = versionText(mPackageVersion);
    if (version.empty()) {
        // No readable packaged version: the packaged file goes over as it is.
        {
            // If this read fails too, version stays empty and commitSet leaves the version file
            // out.
            engine::Routine step_ = WebRequestUtil::GetText(
                AppContentPath + std::string(AppConst::VersionName), [&](const std::string& text) { version = text; },
                [](const std::string& error) { Log::error(error); });
            co_await step_;
        }
    }
    if (!commitSet(*listBytes, version)) {
        fail(kDownloadFailed);
        co_return;
    }
    // Set only after the commit, because CheckUpdateRes compares curVer with the remote version.
    // Without a readable packaged version it becomes empty, and no update follows in this run.
    curVer = mPackageVersion;
    co_await engine::endOfFrame();
    co_await engine::nextFrame();
}

// Copies files[start] up to but not including files[end]. The vector is taken by value because the
// routine outlives the call that started it, and the caller's batch is a temporary.
engine::Routine UpdateManager::loadFileRoutine(std::vector<UpdateFileInfo> files, size_t start, size_t end) {
    for (size_t i = start; i < end; ++i) {
        const UpdateFileInfo& info = files[i];
        const std::string outfile = DataPath + info.mFilePath;
        // beginBatch has already left out bundles that were present. One that has appeared since
        // still has to be counted, or the wait would not reach filesTotal.
        if (!info.isManifest() && filePresent(outfile, info.mSize)) {
            writeFileComp(info);
            co_await engine::nextFrame();
            continue;
        }
        ++filesLoading;
        {
            // For a call with file info exactly one of the two callbacks runs, and that is how
            // each file gets counted once.
            engine::Routine step_ = writeFileFromTo(AppContentPath + info.mFilePath, outfile,
                                     [this](const UpdateFileInfo& f) { writeFileComp(f); },
                                     [this](const UpdateFileInfo& f) { fileFailed(f); }, info);
            co_await step_;
        }
        co_await engine::nextFrame();
    }
}

void UpdateManager::writeFileComp(const UpdateFileInfo& fileInfo) {
    // onExtractRes waits on this counter, so it has to rise once for each file in place.
    ++filesLoaded;
    --filesLoading;
    fileSizeLoaded += fileInfo.mSize;
    if (AppView* v = view()) v->OnExtraProgress(fileSizeLoaded, fileSizeTotal);
}

// The counterpart of writeFileComp for updates, reporting to OnUpdateProgress. For a bundle
// written by a job it runs from collectPlaced, after the write, so the progress shows files in
// place and not merely received.
void UpdateManager::dwonloadFileComp(const UpdateFileInfo& fileInfo) {
    ++filesLoaded;
    --filesLoading;
    fileSizeLoaded += fileInfo.mSize;
    if (AppView* v = view()) v->OnUpdateProgress(fileSizeLoaded, fileSizeTotal);
}

void UpdateManager::fileFailed(const UpdateFileInfo&) {
    // Counting the failure lets the wait in onExtractRes end; the result is judged there once the
    // batch is through.
    ++filesFailed;
    --filesLoading;
}

namespace {
// "" when `bytes` are the file the entry describes.
std::string checkFile(const UpdateFileInfo& info, const std::vector<uint8_t>& bytes) {
    // The size is compared first because it costs nothing, while the digest has to read all the
    // bytes.
    if (static_cast<int64_t>(bytes.size()) != info.mSize)
        return std::to_string(bytes.size()) + " bytes where the file list says " + std::to_string(info.mSize);
    // The manifest has no digest in its name, but its list entry holds one, so it is checked too.
    // Only an entry with the fixed font hash passes on its size alone. The digests are compared as
    // text, so the list must use the letter case that Util::md5 returns.
    if (nameCarriesDigest(info) || info.isManifest()) {
        const std::string digest =
            Util::md5(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        if (digest != info.mMD5) return "MD5 " + digest + " where the file list says " + info.mMD5;
    }
    return {};
}

// Checks the bytes and puts them under `outfile` without a sync (the batch's commit syncs them).
std::string writeChecked(const UpdateFileInfo& info, const std::string& outfile, const std::vector<uint8_t>& bytes,
                         const std::atomic<bool>& cancelled) {
    // Checked before the writer exists, so bytes that do not match the list never reach the data
    // folder.
    std::string error = checkFile(info, bytes);
    if (!error.empty()) return error;
    io::AtomicFileWriter writer(outfile);
    if (!writer.write(std::span<const uint8_t>(bytes))) return writer.error();
    // The flag is tested between write and commit, so a job stopped by then puts nothing under
    // outfile. A stop that comes later can still leave the finished file, which has passed its
    // check.
    if (cancelled) return "stopped";  // the writer's temporary file goes with it
    if (!writer.commit(info.mSize, io::Durability::Deferred)) return writer.error();
    return {};
}
}  // namespace

bool UpdateManager::placeFile(const UpdateFileInfo& info, const std::string& outfile, std::vector<uint8_t> bytes,
                              std::string& why) {
    // This call runs to its end on the spot and nothing can cancel it, so it hands over a flag
    // that stays false.
    const std::atomic<bool> running{false};
    why = info.isManifest() ? checkFile(info, bytes) : writeChecked(info, outfile, bytes, running);
    if (!why.empty()) return false;
    // The manifest is kept in memory until commitSet, since writing it now would put it beside
    // bundles of the older set. The other files are noted in mWritten, because their writes still
    // need a sync.
    if (info.isManifest()) mStagedManifest = std::move(bytes);
    else mWritten.emplace_back(outfile);
    return true;
}

void UpdateManager::placeLater(const UpdateFileInfo& info, std::string webfile, std::string outfile,
                               std::vector<uint8_t> bytes, FileCallback succeedCallback) {
    // The job owns copies of the info and path and takes over the bytes. It does not capture this,
    // so it touches none of the manager's counters or lists; collectPlaced updates those
    // afterwards.
    io::FileJobs::Ticket ticket = jobs().submit(
        [info, outfile, bytes = std::move(bytes)](const std::atomic<bool>& cancelled) {
            return writeChecked(info, outfile, bytes, cancelled);
        });
    // Raised here and lowered in collectPlaced by the same mSize, so the sum covers exactly the
    // files listed in mPlacing.
    mPlacingBytes += info.mSize;
    mPlacing.push_back({std::move(ticket), info, std::move(webfile), std::move(outfile), std::move(succeedCallback)});
}

void UpdateManager::collectPlaced() {
    // The index moves on only past unfinished jobs. Erasing entry i brings the next one to the
    // same index, so with entries A, B, C and B finished, C is looked at next under index 1.
    for (size_t i = 0; i < mPlacing.size();) {
        if (!mPlacing[i].ticket.done()) {
            ++i;
            continue;
        }
        // Moved out before the erase, because ticket, paths and callback are still needed below
        // and a reference into the vector would then point at another entry.
        Placing p = std::move(mPlacing[i]);
        mPlacing.erase(mPlacing.begin() + static_cast<std::ptrdiff_t>(i));
        mPlacingBytes -= p.info.mSize;
        if (p.ticket.ok()) {
            mWritten.emplace_back(p.outfile);
            if (p.succeedCallback) p.succeedCallback(p.info);
        } else {
            // CheckUpdateRes tests this right after calling collectPlaced and ends the update. The
            // ticket's error holds the text that writeChecked returned.
            mErrorCode = kDownloadFailed;
            Log::error("[UpdateManager] downloadFileFromTo *** Error： " + p.webfile + " \n -> " + p.outfile + " \n" +
                       p.ticket.error());
        }
    }
}

engine::Routine UpdateManager::writeFileFromTo(std::string infile, std::string outfile, FileCallback succeedCallback,
                                               FileCallback failedCallback, std::optional<UpdateFileInfo> fileInfo) {
    // Optional, so that an empty file received without error differs from a failed request.
    std::optional<std::vector<uint8_t>> got;
    std::string error;
    {
        engine::Routine step_ = WebRequestUtil::GetBytes(
        infile, [&](const std::vector<uint8_t>& bytes) { got = bytes; }, [&](const std::string& e) { error = e; });
        co_await step_;
    }
    if (got) {
        // Packaged files come at once: their check and write are the copy's only cost, done here.
        const bool ok = fileInfo ? placeFile(*fileInfo, outfile, std::move(*got), error)
                                 : io::writeFileAtomically(outfile, std::span<const uint8_t>(*got), &error);
        if (ok) {
            if (succeedCallback && fileInfo) succeedCallback(*fileInfo);
            co_return;
        }
    }
    // A failed request and a failed check or write both end up here; error holds the text of
    // whichever went wrong.
    Log::error("[UpdateManager] writeFileFromTo *** Error：" + (fileInfo ? fileInfo->ToString() : std::string()) +
               " \n " + infile + " \n -> " + outfile + " \n" + error);
    if (failedCallback && fileInfo) failedCallback(*fileInfo);
}

// ---- update

engine::Routine UpdateManager::CheckUpdateRes() {
    if (networkUnreachable()) {
        Log::error("[UpdateManager] ------------------ 更新 CheckUpdateRes *** 网络无法连接");
        fail(kNoNetwork);
        co_return;
    }
    mResNeedUp = false;
    // Only Revision counts: local 12 against remote 15 starts an update, while an equal or lower
    // remote value does not. If either version is missing the flag stays false.
    if (curVer && mRemoteVersion) mResNeedUp = curVer->Revision < mRemoteVersion->Revision;
    if (!mResNeedUp) co_return;

    const std::string remote = versionText(mRemoteVersion);
    const std::string listFile = std::string(AppConst::FilesName);
    // The version in the query is the same for the list and the files it names, and a new version
    // changes the addresses of them all.
    const std::string listUrl = CDNPath + listFile + "?v=" + remote;
    std::optional<std::vector<uint8_t>> listBytes;
    {
        engine::Routine step_ = WebRequestUtil::GetBytes(
        listUrl, [&](const std::vector<uint8_t>& bytes) { listBytes = bytes; },
        [&](const std::string& error) {
            Log::error("[UpdateManager] downloadFileFromTo *** Error： " + listUrl + " \n -> " + DataPath + listFile +
                       " \n" + error);
        });
        co_await step_;
    }
    std::vector<UpdateFileInfo> list;
    if (!listBytes || !DeserializeFilesBytes(curFileInfoDict, *listBytes, &list)) {
        Log::error("[UpdateManager] 更新 804 更新出错 ****** mErrorCode: " + std::to_string(kDownloadFailed) +
                   " ,, 0 ,, 0 / 0 ");
        fail(kDownloadFailed);
        co_return;
    }
    co_await engine::nextFrame();

    startBatch(beginBatch(list), kDownloadRoutines, true);
    while (true) {
        // Runs before the tests, so jobs finished since the last frame are counted and a failed
        // write is seen at once. A bundle counts only when its job is collected, which is why the
        // routines may have ended while this loop still waits.
        collectPlaced();
        if (networkUnreachable()) mErrorCode = kNoNetwork;
        if (mErrorCode < 0 || filesLoaded >= filesTotal) break;
        co_await engine::nextFrame();
    }
    // An error wins even if filesLoaded has reached filesTotal in the same pass. Nothing is
    // committed then, and bundles already written at their listed size are skipped by the next
    // run.
    if (mErrorCode < 0) {
        Log::error("[UpdateManager] 更新 804 更新出错 ****** mErrorCode: " + std::to_string(mErrorCode) + " ,, " +
                   std::to_string(filesLoading) + " ,, " + std::to_string(filesLoaded) + " / " +
                   std::to_string(filesTotal) + " ");
        // Calls the view directly, as mErrorCode was already set where the error arose.
        if (AppView* v = view()) v->OnErrorCode(mErrorCode);
        stopBatch();
        co_return;
    }
    // The last routine to finish may still be waiting for its next frame. stopBatch leaves
    // mWritten and mStagedManifest alone, which commitSet needs next.
    stopBatch();
    for (int i = 0; i < 5; ++i) co_await engine::nextFrame();
    if (!commitSet(*listBytes, remote)) {
        fail(kDownloadFailed);
        co_return;
    }
    // Moves on only after the commit, so a failed commit leaves curVer at the version it had
    // before.
    curVer = mRemoteVersion;
    co_await engine::endOfFrame();
    co_await engine::nextFrame();
}

// The download counterpart of loadFileRoutine, with the vector by value for the same reason. The
// query is built once, so the whole share is fetched under one version.
engine::Routine UpdateManager::updateFileRoutine(std::vector<UpdateFileInfo> files, size_t start, size_t end) {
    const std::string query = "?v=" + versionText(mRemoteVersion);
    for (size_t i = start; i < end; ++i) {
        const UpdateFileInfo& info = files[i];
        const std::string webfile = CDNPath + info.mFilePath + query;
        const std::string outfile = DataPath + info.mFilePath;
        if (!info.isManifest() && filePresent(outfile, info.mSize)) {
            dwonloadFileComp(info);
            co_await engine::nextFrame();
            continue;
        }
        ++filesLoading;
        {
            // No failure callback is passed: a failed download sets mErrorCode, which ends the
            // whole update. This routine would go on with its next file until stopBatch ends it.
            engine::Routine step_ = downloadFileFromTo(
                webfile, outfile, [this](const UpdateFileInfo& f) { dwonloadFileComp(f); }, {}, info);
            co_await step_;
        }
        co_await engine::nextFrame();
    }
}

engine::Routine UpdateManager::downloadFileFromTo(std::string webfile, std::string outfile,
                                                  FileCallback succeedCallback, FileCallback failedCallback,
                                                  UpdateFileInfo fileInfo) {
    std::optional<std::vector<uint8_t>> got;
    std::string error;
    {
        engine::Routine step_ = WebRequestUtil::GetBytes(
            webfile, [&](const std::vector<uint8_t>& bytes) { got = bytes; }, [&](const std::string& e) { error = e; });
        co_await step_;
    }
    if (got && !fileInfo.isManifest()) {
        // Checked and written on a worker while this routine fetches its next file; the batch's
        // wait counts it (or fails the update) once that is done.
        placeLater(fileInfo, webfile, outfile, std::move(*got), std::move(succeedCallback));
        // A disk slower than the network must not pile the batch up in memory.
        while (mPlacingBytes > kMaxPlacingBytes && mErrorCode >= 0) co_await engine::nextFrame();
        // Returns before the outcome of the write is known; collectPlaced reports it. The wait
        // above also ends on an error, because CheckUpdateRes then leaves its loop and
        // mPlacingBytes is no longer lowered there. The limit is tested after a file has been
        // added, so parallel routines can together go past it.
        co_return;
    }
    // The manifest is checked and staged here without a job, as nothing is written to disk for it
    // yet. A request that failed falls through to the error below.
    if (got && placeFile(fileInfo, outfile, std::move(*got), error)) {
        if (succeedCallback) succeedCallback(fileInfo);
        co_return;
    }
    mErrorCode = kDownloadFailed;
    Log::error("[UpdateManager] downloadFileFromTo *** Error： " + webfile + " \n -> " + outfile + " \n" + error);
    if (failedCallback) failedCallback(fileInfo);
}

void UpdateManager::startBatch(const std::vector<UpdateFileInfo>& batch, int routines, bool download) {
    // Ends a batch that may still be running before new handles are stored. The counters that
    // beginBatch has just set are not touched by this.
    stopBatch();
    // Equal shares with the remainder on the last routine (125 files over 30: 29 of 4 and one of 9;
    // 59 over 60: the last copies all 59).
    const size_t total = batch.size();
    // With fewer files than routines n is 0, so all but the last get an empty range and finish at
    // once.
    const size_t n = total / static_cast<size_t>(routines);
    for (int k = 0; k < routines; ++k) {
        const size_t start = static_cast<size_t>(k) * n;
        const size_t end = k == routines - 1 ? total : start + n;
        // Each routine receives its own copy of the batch, so the vector passed in may go away
        // once this function returns.
        engine::Routine r = download ? updateFileRoutine(batch, start, end) : loadFileRoutine(batch, start, end);
        mBatch.push_back(startRoutine(std::move(r)));
    }
}

void UpdateManager::stopBatch() {
    // Only the batch's routines: the start routine that waits on them goes on.
    for (const engine::RoutineHandle& h : mBatch)
        if (h.isRunning()) stopRoutine(h);
    // Beyond this point only the jobs are left; cancelling raises the flag that writeChecked tests
    // before its commit.
    mBatch.clear();
    if (mJobs) mJobs->cancel();
    // Dropping the entries means their success callbacks do not run. The byte sum goes back to 0
    // with them, or the next batch would start with part of its limit used up.
    mPlacing.clear();
    mPlacingBytes = 0;
}

bool UpdateManager::commitSet(const std::vector<uint8_t>& filesBytes, const std::string& version) {
    // The set's one sync runs here, once, at the update's end: waited for frame by frame instead,
    // its length would turn into a number of frames that depends on the device's load.
    std::string error;
    // Moved into a local so that the list is used up even if the sync fails. The clear() is needed
    // because a moved-from vector may hold anything.
    std::vector<fs::path> written = std::move(mWritten);
    mWritten.clear();
    // The order is the point of this function: bundles reach the disk first, then the manifest,
    // the list and the version. A crash between two steps leaves the old version file, so the next
    // start tries again. With no bundle written there is nothing to sync.
    if (!written.empty() && !io::syncWrittenFiles(written, &error)) {
        Log::error("[UpdateManager] the downloaded files cannot be synced: " + error);
        return false;
    }
    // On failure the staged bytes stay in memory until the next beginBatch drops them.
    if (mStagedManifest &&
        !io::writeFileAtomically(DataPath + "StreamingAssets", std::span<const uint8_t>(*mStagedManifest), &error)) {
        Log::error("[UpdateManager] StreamingAssets cannot be written: " + error);
        return false;
    }
    mStagedManifest.reset();
    if (!io::writeFileAtomically(DataPath + std::string(AppConst::FilesName), std::span<const uint8_t>(filesBytes),
                                 &error)) {
        Log::error("[UpdateManager] files.bytes cannot be written: " + error);
        return false;
    }
    // An empty version is no failure: the bundles and the list are in place, and the version file
    // stays as it was.
    if (version.empty()) return true;
    // Written last because checkExtra takes this file as the sign of which set is installed.
    // Written earlier, it could name a version whose list or manifest is not there.
    if (!io::writeFileAtomically(DataPath + std::string(AppConst::VersionName), std::string_view(version), &error)) {
        Log::error("[UpdateManager] version.txt cannot be written: " + error);
        return false;
    }
    return true;
}

}  // namespace TamloFramework::Manager
