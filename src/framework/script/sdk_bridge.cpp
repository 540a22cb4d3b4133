/*
 * Passes requests to a platform SDK through a replaceable native bridge and routes its answers
 * back to stored callbacks or to Lua. Callbacks wait in one process-wide Pending record: storage
 * reads in a list searched by key, text checks in a map by text, and the two telephone operations
 * in a single slot each. Answer picks the handler by operation name. Callbacks may make new
 * requests while they run, so handlers move or copy them out of the shared record before calling.
 * That record has no lock, so requests and answers must stay on one thread.
 */
#include "framework/script/sdk_bridge.h"

#include <nlohmann/json.hpp>

#include "framework/core/util.h"
#include "platform/engine/log/log.h"

namespace TamloFramework::Utility {

namespace {

// One waiting storage read. Several may share a key, and a single answer serves them all.
struct SKVCallback {
    std::string key;
    TextCallback callback;
};

struct Pending {
    // A fresh or reset record starts with the desktop bridge, which only logs its calls.
    std::shared_ptr<INativeBridge> bridge = std::make_shared<DesktopNativeBridge>();
    std::vector<SKVCallback> wxGetStorageList;
    // A list per text, as several callers can wait on the same text and one answer serves them
    // together.
    std::map<std::string, std::vector<BoolCallback>> checkMsgCbDict;
    // One slot for each telephone operation: a new request replaces the callback of the earlier
    // one, which is then not called.
    TextCallback getBindSmsCodeBack;
    TextCallback bindTelephoneBack;
};

// Built on first use, so it does not depend on the initialisation order of other statics.
Pending& pending() {
    static Pending p;
    return p;
}

// setNative accepts a null bridge; the call then does nothing.
void callNative(const std::string& method, std::vector<std::string> args = {}) {
    if (INativeBridge* b = pending().bridge.get()) b->callStatic(method, args);
}

void notInAndroid(const std::string& text) { engine::Log::warning("[WebglHelper] " + text + " *** shound be writed in android"); }

// Answers come from outside the program: text that is not the expected record is dropped.
std::optional<nlohmann::json> parseRecord(const std::string& json, const char* what) {
    // The false turns exceptions off: malformed text comes back as a discarded value instead of
    // throwing. Valid JSON such as [1] is refused as well, because the handlers look fields up by
    // key.
    nlohmann::json j = nlohmann::json::parse(json, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        engine::Log::warning(std::string("SDK answer ") + what + ": not a JSON object, ignored");
        return std::nullopt;
    }
    return j;
}

// A field of the wrong type is treated like a missing one, without conversion: "value": 5 read as
// a string gives the fallback, and so does 1.5 read as an integer.
template <class T>
T fieldOr(const nlohmann::json& j, const char* key, T fallback) {
    auto it = j.find(key);
    if (it == j.end()) return fallback;
    if constexpr (std::is_same_v<T, std::string>) {
        return it->is_string() ? it->template get<std::string>() : fallback;
    } else {
        return it->is_number_integer() ? it->template get<T>() : fallback;
    }
}

// The answer step of a text check: the callbacks waiting for `msg` learn whether it passed.
void answerTextCheck(int32_t code, const std::string& msg) {
    auto& dict = pending().checkMsgCbDict;
    auto it = dict.find(msg);
    // An answer for a text nobody waits on is dropped without a log entry.
    if (it == dict.end()) return;
    // Taken out before the calls: a callback may ask again for the same text.
    std::vector<BoolCallback> waiting = std::move(it->second);
    dict.erase(it);
    for (auto& cb : waiting)
        if (cb) cb(code == 0);
}

std::string joinArgs(const std::vector<std::string>& args) {
    std::string out;
    // The parentheses matter, as + binds tighter than ?:. {"a", "b"} gives "a, b" and an empty
    // list gives an empty string.
    for (size_t i = 0; i < args.size(); ++i) out += (i ? ", " : "") + args[i];
    return out;
}

}  // namespace

void DesktopNativeBridge::callStatic(const std::string& method, const std::vector<std::string>& args) {
    engine::Log::info("TamloApi." + method + "(" + joinArgs(args) + "): no platform SDK on this desktop");
}

// Logs the call in calls and, when answers_ has an entry for the method, delivers that answer
// before returning. The requester's callbacks can thus run inside its own request.
void ScriptedNativeBridge::callStatic(const std::string& method, const std::vector<std::string>& args) {
    // Recorded before answering, so calls made from within the answer come later in the list.
    calls.push_back({method, args});
    auto it = answers_.find(method);
    if (it != answers_.end()) {
        // Copied because the answer can run callbacks that change answers_, which would invalidate
        // the iterator.
        Answer reply = it->second;
        SdkBridge::Answer(reply.operation, reply.json);
    }
}

// Swaps only the bridge; callbacks already waiting are kept and can still be answered.
void SdkBridge::setNative(std::shared_ptr<INativeBridge> bridge) { pending().bridge = std::move(bridge); }
INativeBridge* SdkBridge::native() { return pending().bridge.get(); }
// Drops the waiting callbacks without calling them and puts the desktop bridge back.
void SdkBridge::reset() { pending() = Pending{}; }

void SdkBridge::ZunaLogin() { callNative("Login"); }
void SdkBridge::ZunaLogout() { callNative("Logout"); }
void SdkBridge::ZunaSwitchAccount() { callNative("SwitchAccount"); }
void SdkBridge::ZunaGetSdkInfo() { callNative("GetSDKInfo"); }
void SdkBridge::ZunaBackGameEntrance() { callNative("BackGameEntranceBefore"); }
void SdkBridge::ZunaInitUserInfo(const std::string& jsonData) { callNative("InitUserInfo", {jsonData}); }
void SdkBridge::ZunaRoleInfoReport(const std::string& jsonData) { callNative("RoleInfoReport", {jsonData}); }
void SdkBridge::ZunaShowOrder(const std::string& jsonData) { callNative("ShowOrder", {jsonData}); }
void SdkBridge::InstallApk(const std::string& path) { callNative("InstallApk", {path}); }

// The callback runs with false before this function returns, so callers must have their own state
// ready first. Any others waiting on the same text are answered with it.
void SdkBridge::ZunaCheckMsg(const std::string& str, BoolCallback callback) {
    if (callback) pending().checkMsgCbDict[str].push_back(std::move(callback));
    // Answered here without the SDK: code 1 means "not passed". The record goes straight to the
    // answer step, as its JSON form would: text that is not UTF-8 has no JSON form, and its
    // callbacks must not be left waiting.
    answerTextCheck(1, str);
}

void SdkBridge::ZunaCheckMsgBack(const std::string& json) {
    auto j = parseRecord(json, "ZunaCheckMsgBack");
    if (!j) return;
    answerTextCheck(fieldOr<int32_t>(*j, "code", 0), fieldOr<std::string>(*j, "msg", ""));
}

void SdkBridge::WxGetStorage(const std::string& key, TextCallback callback) {
    // Without a callback there is nobody to answer, so nothing is stored or logged.
    if (!callback) return;
    pending().wxGetStorageList.push_back({key, std::move(callback)});
    engine::Log::warning("[WebglHelper] WxGetStorage " + key + " *** shound be writed in android");
}

void SdkBridge::WxGetStorageBack(const std::string& json) {
    auto j = parseRecord(json, "WxGetStorageBack");
    if (!j) return;
    const std::string key = fieldOr<std::string>(*j, "key", "");
    const std::string value = fieldOr<std::string>(*j, "value", "");
    auto& list = pending().wxGetStorageList;
    // From the end to the start: the later-registered reads are answered first. Matches leave the
    // list before any callback runs, so a callback that reads again waits for the next answer.
    std::vector<TextCallback> answered;
    // Testing i before decrementing lets the unsigned index stop cleanly at 0, and erasing at i
    // shifts only entries already visited. With waiting keys a, b, a and an answer for a, the
    // third read is taken, then the first, and b stays.
    for (size_t i = list.size(); i-- > 0;) {
        if (list[i].key != key) continue;
        answered.push_back(std::move(list[i].callback));
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
    }
    for (auto& cb : answered)
        if (cb) cb(value);
}

// The unnamed argument is not used: the request is only stored and logged, and the callback waits
// for ZunaGetBindSmsCodeBack.
void SdkBridge::ZunaGetBindSmsCode(const std::string&, TextCallback callback) {
    pending().getBindSmsCodeBack = std::move(callback);
    notInAndroid("ZunaGetBindSmsCode");
}

// The text is handed over unparsed, so the callback must cope with malformed JSON. The slot is not
// cleared, and a second answer calls the same callback again.
void SdkBridge::ZunaGetBindSmsCodeBack(const std::string& json) {
    // A copy: the callback may store a new one while it runs.
    if (TextCallback cb = pending().getBindSmsCodeBack) cb(json);
}

void SdkBridge::ZunaBindTel(const std::string&, const std::string&, TextCallback callback) {
    pending().bindTelephoneBack = std::move(callback);
    notInAndroid("ZunaBindTel");
}

// Works like the SMS code answer: raw text, and the callback stays stored until replaced or reset.
void SdkBridge::ZunaBindTelBack(const std::string& json) {
    if (TextCallback cb = pending().bindTelephoneBack) cb(json);
}

void SdkBridge::WxSetStorage(const std::string& key, const std::string& value) {
    engine::Log::warning("[WebglHelper] WxSetStorage " + key + ", " + value + " *** shound be writed in android");
}

void SdkBridge::QelToWebMsg(const std::string& msg, const std::string& json) {
    engine::Log::warning("[WebglHelper] QelToWebMessage *** " + msg + " , " + json + " *** shound be writed in android");
}

void SdkBridge::QelToWebHelp(const std::string& value) {
    engine::Log::warning("[WebglHelper] QelToWebHelp " + value + " *** shound be writed in android");
}

void SdkBridge::NotOffered(const std::string& operation) { notInAndroid(operation); }

// The operation name doubles as the name of the function called on MainGameMng, so the two must
// match. The JSON goes over as one string, unparsed.
void SdkBridge::ScriptAnswer(const std::string& operation, const std::string& json) {
    Util::CallMethod("MainGameMng", operation, {lua::Value(json)});
}

void SdkBridge::ZunaLogoutBack() { Util::CallMethod("MainGameMng", "ZunaLogoutBack", {}); }

// True means that the operation name is known, not that the record was usable: malformed JSON for
// WxGetStorageBack is logged and dropped, yet still gives true.
bool SdkBridge::Answer(const std::string& operation, const std::string& json) {
    // These operations go straight to Lua; the ones below have a handler here. A new operation
    // must be added to one of the two, or its answers are refused as unknown.
    static const char* const kScript[] = {"InitCallBack", "SdkInfoCallBack", "ZunaLoginBack", "ZunaShowOrderBack",
                                          "InstallApkBack"};
    for (const char* name : kScript) {
        if (operation == name) {
            ScriptAnswer(operation, json);
            return true;
        }
    }
    // A logout answer carries no data to the script: its JSON is dropped.
    if (operation == "ZunaLogoutBack") ZunaLogoutBack();
    else if (operation == "WxGetStorageBack") WxGetStorageBack(json);
    else if (operation == "ZunaCheckMsgBack") ZunaCheckMsgBack(json);
    else if (operation == "ZunaGetBindSmsCodeBack") ZunaGetBindSmsCodeBack(json);
    else if (operation == "ZunaBindTelBack") ZunaBindTelBack(json);
    else if (operation == "WebToQelFunction") {
    } else {
        engine::Log::warning("SDK answer to an unknown operation: " + operation);
        return false;
    }
    return true;
}

size_t SdkBridge::pendingStorageReads() { return pending().wxGetStorageList.size(); }
// Counts callbacks, not texts: two waiting on one text and one on another give 3.
size_t SdkBridge::pendingTextChecks() {
    size_t n = 0;
    for (auto& [k, v] : pending().checkMsgCbDict) n += v.size();
    return n;
}

}  // namespace TamloFramework::Utility
