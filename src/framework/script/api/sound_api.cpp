// Script registration of the sound manager's table: reached through `instance`, never constructed.
#include <optional>

#include "framework/script/api/script_api.h"
#include "framework/sound/sound_manager.h"
#include "platform/engine/assets/assets.h"
#include "platform/engine/assets/audio_source.h"
#include "platform/lua/class_registry.h"

namespace TamloFramework {

// Registers the audio source and the sound types before the manager whose methods work with them.
// Lambdas stand where an argument may be left out or a number has to become a SoundType.
void ScriptApi::registerSound(lua::State& state) {
    using Manager::SoundManager;
    using Manager::SoundType;
    // The clip is read-only and is handed out as a plain pointer, so reading it gives the script
    // no share in its ownership. Volume can be both read and set.
    lua::module(state, "Engine")
        .cls<engine::AudioSource>("AudioSource")
        .base<engine::Component>()
        .property("clip", [](engine::AudioSource& s) { return s.clip().get(); })
        .property("volume", &engine::AudioSource::volume, &engine::AudioSource::setVolume)
        .property("isPlaying", &engine::AudioSource::isPlaying);
    // playClip and playClipAt cast a script's number straight to SoundType, so these values must
    // stay equal to those of the C++ enumeration.
    lua::module(state, "TamloFramework.Manager")
        .enumeration("SoundType", {{"Normal", 0}, {"Fight", 1}, {"Copy", 2}});

    // Must come before the class below, which names this base and inherits `instance` from it.
    registerMonoSingletonBase<SoundManager>(state);
    lua::module(state, "TamloFramework.Manager")
        .cls<SoundManager>("SoundManager")
        .base<TamloBase::MonoSingleton<SoundManager>>()
        .method("loadAudio",
                [](SoundManager& m, const std::string& path, std::optional<lua::Function> fn, std::optional<bool> isCache) {
                    // Stays empty when the script gave no function, so a clip can be loaded
                    // without anyone being told.
                    SoundManager::ClipCallback cb;
                    // The optional is tested before its content, since reading an empty one is
                    // undefined; the second test catches an empty function.
                    if (fn && *fn) {
                        cb = [f = lua::Callback(std::move(*fn))](const std::shared_ptr<engine::AudioClip>& clip) {
                            // The script gets a plain pointer while the shared pointer stays on
                            // the C++ side. A null clip is passed on as a null pointer.
                            f(clip.get());
                        };
                    }
                    m.loadAudio(path, std::move(cb), isCache.value_or(false));
                })
        .method("playBackground", &SoundManager::playBackground)
        .method("stopBackground", &SoundManager::stopBackground)
        .method("pauseBackground", &SoundManager::pauseBackground)
        .method("setBgSound", &SoundManager::setBgSound)
        .method("setEffectSound", &SoundManager::setEffectSound)
        .method("canPlayBackSound", &SoundManager::canPlayBackSound)
        .method("canPlaySoundEffect", &SoundManager::canPlaySoundEffect)
        .method("playNPCSound",
                [](SoundManager& m, const std::string& name, std::optional<int> delay, std::optional<lua::Function> fn,
                   std::optional<lua::Table> caller) {
                    // Function and caller travel separately here, each replaced by an empty value
                    // when left out. A missing delay is 0.
                    m.playNPCSound(name, delay.value_or(0), fn ? std::move(*fn) : lua::Function(),
                                   caller ? lua::Ref(std::move(*caller)) : lua::Ref());
                })
        .method("stopNPCSound", &SoundManager::stopNPCSound)
        .method("playFightSound", [](SoundManager& m, const std::string& name, std::optional<int> delay) {
            m.playFightSound(name, delay.value_or(0));
        })
        .method("playCopySound", [](SoundManager& m, const std::string& name, std::optional<int> delay) {
            m.playCopySound(name, delay.value_or(0));
        })
        .method("playClip", [](SoundManager& m, const std::string& name, int delay, int type) {
            // The number is one of the SoundType values above, so 1 selects Fight.
            m.playClip(name, delay, static_cast<SoundType>(type));
        })
        .method("playAt", &SoundManager::playAt)
        .method("playClipAt", [](SoundManager& m, const std::string& name, engine::Vector3 pos, int delay, int type) {
            m.playClipAt(name, pos, delay, static_cast<SoundType>(type));
        })
        .method("stopFightSound", &SoundManager::stopFightSound)
        .method("stopCopySound", &SoundManager::stopCopySound)
        .method("ReleaseClip", &SoundManager::ReleaseClip)
        .method("Clear", &SoundManager::Clear);
}

}  // namespace TamloFramework
