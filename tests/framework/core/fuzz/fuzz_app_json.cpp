// Fuzz target: the runtime settings file (app_config.txt) and the package info (apk.txt) from
// untrusted text. Both readers must turn any text into a record or nothing, never throw.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "framework/core/app_const.h"
#include "platform/engine/log/log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (engine::Log::setConsoleOutput(false), true);
    (void)quiet;
    using namespace TamloFramework::Define;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto info = AppRunTimeInfo::FromJson(text)) {
        AppConst::SetRuntimeInfo(std::move(info));
        (void)AppConst::WebUrl().size();
        (void)AppConst::sChannel();
        AppConst::ClearRuntimeInfo();
    }
    if (auto apk = ApkJsonInfo::FromJson(text)) (void)apk->fileName.size();
    return 0;
}
