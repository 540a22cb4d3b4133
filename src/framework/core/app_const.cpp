/*
 * Turns JSON text into settings and package records, and holds the one runtime record that the
 * AppConst accessors read. Parsing has two stages: parseObject accepts or rejects the text as a
 * whole, then readKey takes each field by itself, so one bad value doesn't cost the others.
 * SetRuntimeInfo has to run before runtimeInfo.
 */
#include "framework/core/app_const.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "platform/engine/log/log.h"

#ifndef TAMLO_DEFAULT_WEB_URL
#define TAMLO_DEFAULT_WEB_URL "http://127.0.0.1:8080/"
#endif

namespace TamloFramework::Define {

namespace {
std::optional<AppRunTimeInfo> gRuntimeInfo;

// Writes `out` only once the checks pass, so an absent, null, mistyped or out-of-range value
// leaves what the caller put there. That is the zero value because both FromJson methods pass a
// fresh record.
template <class T>
void readKey(const nlohmann::json& obj, const char* key, T& out, std::string_view file) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return;
    bool ok = false;
    // Checked before get, which throws on a mismatch such as a string for a bool and would cut 5.7
    // to 5 for an integer.
    if constexpr (std::is_same_v<T, bool>) ok = it->is_boolean();
    else if constexpr (std::is_same_v<T, std::string>) ok = it->is_string();
    else ok = it->is_number_integer();
    if (!ok) {
        engine::Log::warning(std::string(file) + ": key " + key + " has the wrong type; using the zero value");
        return;
    }
    if constexpr (std::is_same_v<T, int32_t>) {
        // Read at 64 bits first: a direct int32_t read would wrap 2147483648 to a negative number
        // instead of reporting it.
        int64_t v = it->get<int64_t>();
        if (v < INT32_MIN || v > INT32_MAX) {
            engine::Log::warning(std::string(file) + ": key " + key + " is out of range; using the zero value");
            return;
        }
        out = static_cast<int32_t>(v);
    } else {
        out = it->get<T>();
    }
}

// Editors on some systems put a UTF-8 byte order mark in front of the JSON.
std::string_view withoutBom(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    return text;
}

// Nothing for blank text (quietly: an empty file is a normal case) and for text that is not a JSON
// object (logged).
std::optional<nlohmann::json> parseObject(std::string_view text, std::string_view file) {
    // The mark goes before the blank test, or a file holding nothing else would be logged as an
    // error.
    text = withoutBom(text);
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return std::nullopt;
    // The last argument turns exceptions off; malformed text comes back as a discarded value.
    auto json = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        engine::Log::error(std::string(file) + ": not a JSON object");
        return std::nullopt;
    }
    return json;
}
}  // namespace

AppRunTimeInfo AppRunTimeInfo::Defaults() {
    AppRunTimeInfo info;
    info.debugLog = true;
    info.isPlus = true;
    info.abExtract = true;
    info.webUrl = DefaultWebUrl();
    info.isWebPage = false;
    info.sChannel = 300036;
    info.ClientID = "20250707000";
    return info;
}

std::string AppRunTimeInfo::DefaultWebUrl() { return TAMLO_DEFAULT_WEB_URL; }

std::optional<AppRunTimeInfo> AppRunTimeInfo::FromJson(std::string_view text) {
    auto json = parseObject(text, AppConst::AppConfigName);
    if (!json) return std::nullopt;
    AppRunTimeInfo info;
    const std::string_view file = AppConst::AppConfigName;
    readKey(*json, "debugLog", info.debugLog, file);
    readKey(*json, "isPlus", info.isPlus, file);
    readKey(*json, "abExtract", info.abExtract, file);
    readKey(*json, "webUrl", info.webUrl, file);
    readKey(*json, "isWebPage", info.isWebPage, file);
    readKey(*json, "sChannel", info.sChannel, file);
    readKey(*json, "ClientID", info.ClientID, file);
    readKey(*json, "caFile", info.caFile, file);
    return info;
}

std::optional<ApkJsonInfo> ApkJsonInfo::FromJson(std::string_view text) {
    constexpr std::string_view file = "apk.txt";
    auto json = parseObject(text, file);
    if (!json) return std::nullopt;
    ApkJsonInfo info;
    readKey(*json, "fileUrl", info.fileUrl, file);
    readKey(*json, "fileName", info.fileName, file);
    readKey(*json, "fileSize", info.fileSize, file);
    return info;
}

void AppConst::SetRuntimeInfo(std::optional<AppRunTimeInfo> info) {
    // FromJson gives nothing for malformed text as well as blank, so handing its result straight
    // in selects the defaults in both cases.
    gRuntimeInfo = info ? std::move(*info) : AppRunTimeInfo::Defaults();
}

bool AppConst::HasRuntimeInfo() { return gRuntimeInfo.has_value(); }

// The reference points into the global: a later SetRuntimeInfo changes what it shows, and
// ClearRuntimeInfo leaves it dangling.
const AppRunTimeInfo& AppConst::runtimeInfo() {
    if (!gRuntimeInfo) throw std::logic_error("runtime settings read before they were set");
    return *gRuntimeInfo;
}

void AppConst::ClearRuntimeInfo() { gRuntimeInfo.reset(); }

}  // namespace TamloFramework::Define
