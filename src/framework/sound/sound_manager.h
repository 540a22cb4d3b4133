// The game's sounds: one looping music track, one voice line at a time and any number of short
// effects placed in the world, all with clips from bundles through the resource manager.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "framework/core/mono_base.h"
#include "framework/resources/pool_manager.h"
#include "platform/engine/math.h"
#include "platform/engine/object.h"
#include "platform/lua/ref.h"

namespace engine {
class AudioClip;
class AudioSource;
class Transform;
}  // namespace engine

namespace TamloFramework::Manager {

enum class SoundType : int32_t { Normal = 0, Fight = 1, Copy = 2 };

// One playing effect; pooled, and back to type Normal with nothing set when returned.
class SSound : public Pool::ICache {
public:
    void Init(std::string name, engine::AudioSource* audio, SoundType soundType);
    void OnInPool() override;
    void OnOutPool() override {}

    std::string name;
    engine::ObjectRef<engine::AudioSource> audio;
    SoundType soundType = SoundType::Normal;
};

class SoundManager : public TamloBase::MonoSingleton<SoundManager> {
public:
    // The effect object template: a scene object carrying one audio source.
    static constexpr const char* kEffectTemplatePath = "Model/Com/MusicPlay";
    static constexpr const char* kEffectTemplateName = "MusicPlay";

    SoundManager();
    ~SoundManager() override;

    // Keeps its scene object across scene loads and adds the music and voice sources, silent.
    void onStart() override;

    using ClipCallback = std::function<void(const std::shared_ptr<engine::AudioClip>&)>;
    // Clip named after the last "/" of `ab_path`, from bundle `ab_path`; nothing for a missing one.
    void loadAudio(const std::string& ab_path, ClipCallback callback, bool isCache = false);

    void playBackground(const std::string& name);
    void stopBackground();
    void pauseBackground(bool pause);
    void setBgSound(bool turnOn, float volume1);
    void setEffectSound(bool turnOn, float volume2);
    bool canPlayBackSound() const { return _bgOn; }
    bool canPlaySoundEffect() const { return _effectOn; }

    // `delay` in milliseconds. Calls callBack(caller, clip length in seconds) once the line is
    // scheduled, when both are given and their Lua state is open.
    void playNPCSound(const std::string& name, int delay, lua::Function callBack = {}, lua::Ref caller = {});
    void stopNPCSound();

    void playFightSound(const std::string& name, int delay) { playClip(name, delay, SoundType::Fight); }
    void playCopySound(const std::string& name, int delay) { playClip(name, delay, SoundType::Copy); }
    void playClip(const std::string& name, int delay, SoundType soundType);
    void playAt(const std::string& url, float x, float y, float z, int delayMillSec) {
        playClipAt(url, {x, y, z}, delayMillSec, SoundType::Normal);
    }
    void playClipAt(const std::string& name, engine::Vector3 pos, int delay, SoundType soundType);
    void stopFightSound() { stopByType(SoundType::Fight); }
    void stopCopySound() { stopByType(SoundType::Copy); }

    // Hands the source's clip back to the resource manager (with `destroy` its audio data is
    // dropped and the copy destroyed, else it waits in its pool) and clears the source.
    void ReleaseClip(engine::AudioSource* audioSource, bool destroy);
    // Releases every clip; the remembered music path and both switches stay.
    void Clear();

    // State, for diagnostics and tests.
    float bgVolume() const { return _bgVolume; }
    float effectVolume() const { return _effectVolume; }
    const std::string& playingBgMusicPath() const { return _playingBgMusicPath; }
    engine::AudioSource* bgAudioSource() const { return _bgAudioSource.get(); }
    engine::AudioSource* npcAudioSource() const { return _npcAudioSource.get(); }
    const std::vector<std::unique_ptr<SSound>>& playingEffects() const { return audios; }

private:
    // The last path segment: the name clips are stored under.
    static std::string clipName(const std::string& path);
    void releaseClip(const std::shared_ptr<engine::AudioClip>& clip, bool destroy);
    engine::Vector3 listenerPosition();
    void play(const std::shared_ptr<engine::AudioClip>& clip, engine::Vector3 position, int delay,
              const std::string& name, SoundType soundType);
    void onEffectDone(SSound* record, const engine::ObjectRef<engine::AudioSource>& source,
                      const engine::ObjectRef<engine::SceneObject>& copy);
    void stopByType(SoundType type);
    void scriptCall(const lua::Function& callBack, const lua::Ref& caller, float length);

    float _bgVolume = 0;
    float _effectVolume = 0;
    bool _bgOn = false;
    bool _effectOn = false;
    engine::ObjectRef<engine::AudioSource> _bgAudioSource;
    engine::ObjectRef<engine::AudioSource> _npcAudioSource;
    std::string _playingBgMusicPath;
    std::unordered_map<std::string, std::string> _soundsHash;
    engine::ObjectRef<engine::Transform> _listenerTrans;
    std::vector<std::unique_ptr<SSound>> audios;

    // A clip arriving for anything but the newest request is released: the serials tell them apart.
    uint64_t _bgRequest = 0;
    std::string _bgPendingPath;  // the music being loaded, empty when none
    uint64_t _npcRequest = 0;
    struct PendingVoice {
        std::string name;
        int delay = 0;
        lua::Function callBack;
        lua::Ref caller;
    };
    std::unique_ptr<PendingVoice> _npcPending;
};

}  // namespace TamloFramework::Manager
