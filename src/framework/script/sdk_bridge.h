// The platform SDK bridge: native calls behind an interface, pending SDK callbacks and the answers.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace TamloFramework::Utility {

// The native bridge class of the platform host: static methods by name with text arguments.
class INativeBridge {
public:
    virtual ~INativeBridge() = default;
    virtual void callStatic(const std::string& method, const std::vector<std::string>& args) = 0;
};

// Desktop: no SDK on this platform. Logs the call; nothing ever answers.
class DesktopNativeBridge : public INativeBridge {
public:
    void callStatic(const std::string& method, const std::vector<std::string>& args) override;
};

// Tests: records every call; an answer given for a method is delivered by name at once, the way
// the native side calls the root manager's operations.
class ScriptedNativeBridge : public INativeBridge {
public:
    struct Call {
        std::string method;
        std::vector<std::string> args;
    };
    struct Answer {
        std::string operation;  // a root manager answer operation ("ZunaLoginBack")
        std::string json;
    };
    void callStatic(const std::string& method, const std::vector<std::string>& args) override;
    void answer(const std::string& method, Answer reply) { answers_[method] = std::move(reply); }

    std::vector<Call> calls;

private:
    std::map<std::string, Answer> answers_;
};

using TextCallback = std::function<void(const std::string&)>;
using BoolCallback = std::function<void(bool)>;

// What `Util`'s SDK operations and the root manager's answer operations do. All main thread.
class SdkBridge {
public:
    // The bridge in use (desktop by default); nullptr: no bridge class, native calls are skipped.
    static void setNative(std::shared_ptr<INativeBridge> bridge);
    static INativeBridge* native();
    // Forgets every pending callback and puts the desktop bridge back (tests).
    static void reset();

    // ---- Util operations ----
    static void ZunaLogin();
    static void ZunaLogout();
    static void ZunaSwitchAccount();
    static void ZunaGetSdkInfo();
    static void ZunaBackGameEntrance();
    static void ZunaInitUserInfo(const std::string& jsonData);
    static void ZunaRoleInfoReport(const std::string& jsonData);
    static void ZunaShowOrder(const std::string& jsonData);
    static void InstallApk(const std::string& path);

    static void ZunaCheckMsg(const std::string& str, BoolCallback callback);
    static void ZunaCheckMsgBack(const std::string& json);
    static void WxGetStorage(const std::string& key, TextCallback callback);
    static void WxGetStorageBack(const std::string& json);
    static void ZunaGetBindSmsCode(const std::string& num, TextCallback callback);
    static void ZunaGetBindSmsCodeBack(const std::string& json);
    static void ZunaBindTel(const std::string& num, const std::string& code, TextCallback callback);
    static void ZunaBindTelBack(const std::string& json);

    static void WxSetStorage(const std::string& key, const std::string& value);
    static void QelToWebMsg(const std::string& msg, const std::string& json);
    static void QelToWebHelp(const std::string& value);
    // The operations the platform does not offer: one warning naming the operation.
    static void NotOffered(const std::string& operation);
    static std::string CreateWxAd() { return ""; }

    // ---- root manager answers ----
    // "InitCallBack", "SdkInfoCallBack", "ZunaLoginBack", "ZunaShowOrderBack", "InstallApkBack":
    // MainGameMng.<operation>(json); "ZunaLogoutBack": MainGameMng.ZunaLogoutBack(); the four
    // pending-callback answers go to the operations above; "WebToQelFunction" does nothing.
    // False for a name that is no answer operation.
    static bool Answer(const std::string& operation, const std::string& json);
    static void ScriptAnswer(const std::string& operation, const std::string& json);
    static void ZunaLogoutBack();

    // Pending callbacks (for tests and diagnostics).
    static size_t pendingStorageReads();
    static size_t pendingTextChecks();
};

}  // namespace TamloFramework::Utility
