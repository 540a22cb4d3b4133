// Script registration of the web request helpers and the bundle type they hand out.
#include <string>
#include <vector>

#include "framework/script/api/script_api.h"
#include "framework/update/web_request_util.h"
#include "platform/engine/assets/asset_bundle.h"
#include "platform/engine/texture.h"
#include "platform/lua/state.h"

namespace TamloFramework {

namespace {

using Utility::WebRequestUtil;

// An unset function becomes an empty std::function, so the code that receives the callback can
// still tell that no handler was given. Otherwise the lambda keeps its own copy of the Lua
// function, which holds it for as long as the callback exists.
WebRequestUtil::TextCallback text(lua::Function fn) {
    if (!fn) return {};
    return [fn](const std::string& t) { fn(t); };
}

// Bytes reach scripts as Lua strings.
WebRequestUtil::BytesCallback bytes(lua::Function fn) {
    if (!fn) return {};
    // Building the string from the iterator range keeps zero bytes and the exact length: the bytes
    // 41 00 42 arrive as a three-character Lua string, where a C-string conversion would stop
    // after the first.
    return [fn](const std::vector<uint8_t>& b) { fn(std::string(b.begin(), b.end())); };
}

// The waiting forms run inside a script routine: they start the request and wait frame by frame
// until its callback has run, so the caller sees the callback's effects when it resumes.
constexpr const char* kWaitingForms = R"LUA(
local U = TamloFramework.Utility.WebRequestUtil
local function waiting(start)
  return function(...)
    local args = {...}
    local n = select('#', ...)
    local success, fail = args[n - 1], args[n]
    local done = false
    args[n - 1] = function(r) if success then success(r) end done = true end
    args[n] = function(e) if fail then fail(e) end done = true end
    start(unpack(args, 1, n))
    while not done do Routine.nextFrame() end
  end
end
U.GetText = waiting(U.Get)
U.GetBytes = waiting(U.GetBytesAsync)
U.PostText = waiting(U.Post)
)LUA";

}  // namespace

// The native classes are bound first and the Lua chunk runs last, because that chunk reads Get,
// GetBytesAsync and Post from the finished WebRequestUtil table the moment it is loaded.
void ScriptApi::registerUpdate(lua::State& state) {
    lua::module(state, "Engine")
        .cls<engine::AssetBundle>("AssetBundle")
        .property("name", [](engine::AssetBundle& b) { return b.name(); })
        .method("GetAllAssetNames", [](engine::AssetBundle& b) { return b.getAllAssetNames(); })
        .method("Contains", [](engine::AssetBundle& b, const std::string& n) { return b.contains(n); })
        .method("Unload", [](engine::AssetBundle& b, bool all) { b.unload(all); });
    lua::module(state, "TamloFramework.Utility")
        .cls<WebRequestUtil>("WebRequestUtil")
        .staticMethod("Get",
                      [](const std::string& addr, lua::Function success, lua::Function fail) {
                          WebRequestUtil::Get(addr, text(std::move(success)), text(std::move(fail)));
                      })
        .callbackArgs("success(text), fail(error text)")
        .staticMethod("GetBytesAsync",
                      [](const std::string& addr, lua::Function success, lua::Function fail) {
                          // Only the success side carries raw bytes; a failure is reported as text
                          // here, as in the other requests.
                          WebRequestUtil::GetBytesAsync(addr, bytes(std::move(success)), text(std::move(fail)));
                      })
        .callbackArgs("success(bytes as a string), fail(error text)")
        .staticMethod("GetAB",
                      [](const std::string& addr, lua::Function success, lua::Function fail) {
                          WebRequestUtil::BundleCallback ok;
                          // This repeats the unset check of the helpers above for a bundle result.
                          // The script receives the shared_ptr itself, as an object of the
                          // AssetBundle class bound at the top of this function.
                          if (success) ok = [success](std::shared_ptr<engine::AssetBundle> b) { success(b); };
                          WebRequestUtil::GetAB(addr, std::move(ok), text(std::move(fail)));
                      })
        .callbackArgs("success(bundle: Engine.AssetBundle), fail(error text)")
        .staticMethod("GetTexture",
                      [](const std::string& addr, lua::Function success, lua::Function fail) {
                          WebRequestUtil::TextureCallback ok;
                          if (success) ok = [success](std::shared_ptr<engine::Texture> t) { success(t); };
                          WebRequestUtil::GetTexture(addr, std::move(ok), text(std::move(fail)));
                      })
        .callbackArgs("success(texture: Engine.Texture), fail(error text)")
        .staticMethod("Post",
                      [](const std::string& addr, const std::string& json, lua::Function success, lua::Function fail) {
                          // The JSON body sits between the address and the two callbacks, so the
                          // callbacks stay the last two arguments, which is where the waiting
                          // wrapper looks for them.
                          WebRequestUtil::Post(addr, json, text(std::move(success)), text(std::move(fail)));
                      })
        .callbackArgs("success(text), fail(error text)");
    // The wrapper finds the callbacks by counting from the end, so a waiting form needs both
    // places filled, with nil written out for an unused one. PostText(addr, json, nil, nil) gives
    // n = 4: arguments 3 and 4 are replaced by functions that set the done flag, and the loop
    // yields a frame at a time until one has run. GetAB and GetTexture get no waiting form.
    state.doString(kWaitingForms, "WebRequestUtil waiting forms");
}

}  // namespace TamloFramework
