/*
 * Fetches a bundle by web request and creates the scene object from its "SmallGame" asset. The
 * constructor sends the request; the other methods reach its result through bundle(), which takes
 * it from the request once and keeps it.
 */
#include "framework/update/little_game_request.h"

#include "platform/engine/assets/asset_bundle.h"
#include "platform/engine/assets/instantiate.h"
#include "platform/engine/assets/scene_template.h"

namespace TamloFramework::Update {

LittleGameBundleRequest::LittleGameBundleRequest(std::string url)
    : mRequest(engine::WebRequest::getAssetBundle(std::move(url))) {
    mRequest.setTimeout(kTimeoutSeconds);
    mRequest.send();
}

std::shared_ptr<engine::AssetBundle> LittleGameBundleRequest::bundle() const {
    // Until the request has succeeded this returns null, and a later call tries again.
    if (!mBundle && mRequest.succeeded()) mBundle = mRequest.assetBundle();
    return mBundle;
}

bool LittleGameBundleRequest::succeeded() const { return bundle() != nullptr; }

std::string LittleGameBundleRequest::error() const {
    if (!mRequest.isDone()) return "";
    if (!mRequest.succeeded()) return mRequest.error();
    // The transfer can succeed with bytes that are no bundle; this case gets its own message.
    return bundle() ? "" : "not a bundle: " + mRequest.decodeError();
}

engine::SceneObject* LittleGameBundleRequest::InstantiateSmallGame() {
    std::shared_ptr<engine::AssetBundle> b = bundle();
    if (!b) return nullptr;
    std::shared_ptr<engine::SceneTemplate> smallGame = b->loadAsset<engine::SceneTemplate>("SmallGame");
    return smallGame ? engine::instantiate(*smallGame) : nullptr;
}

void LittleGameBundleRequest::UnloadBundle() {
    // Tests mBundle rather than calling bundle(), so a bundle nobody asked for is not decoded just
    // to be unloaded.
    if (mBundle) mBundle->unload(true);
    mBundle.reset();
    mRequest.dispose();
}

}  // namespace TamloFramework::Update
