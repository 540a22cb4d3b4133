// Fuzz target: answers of the platform SDK. The first line names the operation, the rest is its
// JSON record; requests that wait for an answer are pending, so the answer paths run to the end.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/script/sdk_bridge.h"
#include "platform/engine/log/log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (engine::Log::setConsoleOutput(false), true);
    (void)quiet;
    using TamloFramework::Utility::SdkBridge;
    std::string_view in(reinterpret_cast<const char*>(data), size);
    size_t nl = in.find('\n');
    std::string operation(in.substr(0, nl));
    std::string json(nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1));
    // The script-side answers need a running script host; they are covered by the host's tests.
    for (const char* scripted : {"InitCallBack", "SdkInfoCallBack", "ZunaLoginBack", "ZunaShowOrderBack",
                                 "InstallApkBack", "ZunaLogoutBack"})
        if (operation == scripted) return 0;

    SdkBridge::reset();
    int answered = 0;
    SdkBridge::WxGetStorage("k", [&](const std::string&) { ++answered; });
    SdkBridge::WxGetStorage("", [&](const std::string&) { ++answered; });
    SdkBridge::ZunaCheckMsg("text", [&](bool) { ++answered; });
    SdkBridge::ZunaGetBindSmsCode("1", [&](const std::string&) { ++answered; });
    SdkBridge::ZunaBindTel("1", "2", [&](const std::string&) { ++answered; });
    SdkBridge::Answer(operation, json);
    (void)SdkBridge::pendingStorageReads();
    (void)SdkBridge::pendingTextChecks();
    SdkBridge::reset();
    return 0;
}
