// The mini-game bundle of review mode, fetched with an engine bundle request.
#pragma once

#include <memory>
#include <string>

#include "framework/core/core_hooks.h"
#include "platform/engine/web/web_request.h"

namespace TamloFramework::Update {

class LittleGameBundleRequest : public LittleGameRequest {
public:
    static constexpr int kTimeoutSeconds = 16;

    // Sends at once; destroying the request aborts it.
    explicit LittleGameBundleRequest(std::string url);

    bool isDone() const override { return mRequest.isDone(); }
    bool succeeded() const override;
    std::string error() const override;
    engine::SceneObject* InstantiateSmallGame() override;
    void UnloadBundle() override;

private:
    std::shared_ptr<engine::AssetBundle> bundle() const;

    mutable engine::WebRequest mRequest;
    mutable std::shared_ptr<engine::AssetBundle> mBundle;
};

}  // namespace TamloFramework::Update
