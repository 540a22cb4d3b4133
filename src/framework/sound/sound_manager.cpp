/*
 * Plays the game's audio through three routes: a looping music source, a voice source, and pooled
 * scene objects that each carry one short effect. Clips load through `loadAudio`, whose callbacks
 * may run much later, so each one holds a weak reference to the manager and checks again what has
 * changed before it plays. Music and voice also compare a request serial, which every newer
 * request, stop or `Clear` raises to make older loads stale. A clip that is no longer wanted goes
 * back to the resource manager. Effects keep a record in `audios` until a timer set to the clip's
 * length retires them.
 */
#include "framework/sound/sound_manager.h"

#include <algorithm>

#include "framework/core/timer.h"
#include "framework/resources/resource_manager.h"
#include "platform/engine/assets/assets.h"
#include "platform/engine/assets/audio_source.h"
#include "platform/engine/camera.h"
#include "platform/engine/engine.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"
#include "platform/lua/stack.h"
#include "platform/ui/ui_config.h"

namespace TamloFramework::Manager {

// The source is held by a weak reference, so a record never keeps a destroyed source alive; users
// of `audio` have to test it first.
void SSound::Init(std::string n, engine::AudioSource* a, SoundType t) {
    name = std::move(n);
    audio = a;
    soundType = t;
}

// Dropping the source reference matters as much as clearing the name: a reused record must not
// still point at the source of its former effect.
void SSound::OnInPool() {
    name.clear();
    audio.reset();
    soundType = SoundType::Normal;
}

namespace {
// The engine takes delays in seconds; a whole-number division would turn 500 ms into 0.
float seconds(int delayMs) { return static_cast<float>(delayMs) / 1000.0f; }

// Volume 0 and no play on awake keep a new source quiet. Music gets its real volume when a track
// starts or `setBgSound` changes it; the voice source gets it from `setEffectSound`.
engine::AudioSource* addSilentSource(engine::SceneObject* go) {
    auto* s = go->addComponent<engine::AudioSource>();
    s->setPlayOnAwake(false);
    s->setVolume(0);
    return s;
}
}  // namespace

SoundManager::SoundManager() = default;
SoundManager::~SoundManager() = default;

void SoundManager::onStart() {
    MonoSingleton::onStart();
    engine::SceneObject* g = go();
    if (!g) return;
    engine::Engine::instance().dontDestroyOnLoad(g);
    // The checks keep a source that already exists, so running this again would not stack a second
    // one on the same object.
    if (!_bgAudioSource) _bgAudioSource = addSilentSource(g);
    if (!_npcAudioSource) _npcAudioSource = addSilentSource(g);
}

std::string SoundManager::clipName(const std::string& path) {
    const size_t slash = path.rfind('/');
    // "Sound/bg_2" gives "bg_2"; a path without a slash is its own clip name.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The bundle path doubles as the source of the clip name. The callback runs only with a real clip,
// so the lambdas passed in here use `clip` without a null test.
void SoundManager::loadAudio(const std::string& ab_path, ClipCallback callback, bool /*isCache*/) {
    ResourceManager* rm = ResourceManager::instance();
    if (!rm) return;
    rm->InstAudio(ab_path, clipName(ab_path), [cb = std::move(callback)](const std::shared_ptr<engine::AudioClip>& clip) {
        if (clip && cb) cb(clip);
    });
}

void SoundManager::releaseClip(const std::shared_ptr<engine::AudioClip>& clip, bool destroy) {
    if (!clip) return;
    // The audio data is dropped first, while the clip is surely still there; `ToDestroy` then
    // takes the object itself.
    if (destroy) clip->unload();
    if (ResourceManager* rm = ResourceManager::instance()) rm->ToDestroy(clip.get(), destroy);
}

void SoundManager::ReleaseClip(engine::AudioSource* audioSource, bool destroy) {
    // A null or empty source is accepted and ignored, which lets callers pass the result of a weak
    // reference without testing it.
    if (!audioSource || !audioSource->clip()) return;
    // Held here while the source lets go, so the copy outlives the release call.
    std::shared_ptr<engine::AudioClip> clip = audioSource->clip();
    releaseClip(clip, destroy);
    audioSource->setClip(nullptr);
}

// ---- music

void SoundManager::playBackground(const std::string& name) {
    // Remembered even while music is off, so that `setBgSound` can start this track when the
    // switch turns on.
    _playingBgMusicPath = name;
    if (!_bgOn) return;
    // Same track: the clip's name is the path's last segment, compared whole ("bg" is not "bg_2").
    if (engine::AudioSource* src = _bgAudioSource.get()) {
        if (src->clip() && src->clip()->name() == clipName(name)) return;
        // The old track goes before the new one has loaded, so there is silence in between. It
        // also leaves the source empty, so asking for the old track again during the load starts a
        // fresh request.
        ReleaseClip(src, true);
    }
    if (!_bgPendingPath.empty() && _bgPendingPath == name) return;  // already on its way
    // Raising the serial makes any earlier load stale; its callback will find a different number
    // and give its clip back.
    const uint64_t request = ++_bgRequest;
    _bgPendingPath = name;
    loadAudio(name, [self = engine::ObjectRef<SoundManager>(this), request](const std::shared_ptr<engine::AudioClip>& clip) {
        SoundManager* m = self.get();
        if (!m) {
            // The manager is gone, so its `releaseClip` cannot be used; the clip goes straight to
            // the resource manager if that still exists.
            if (ResourceManager* rm = ResourceManager::instance()) rm->ToDestroy(clip.get(), true);
            return;
        }
        engine::AudioSource* src = m->_bgAudioSource.get();
        // A stale load must leave `_bgPendingPath` alone, because by now it may name the newer
        // request.
        if (request != m->_bgRequest || !m->_bgOn || !src) {
            m->releaseClip(clip, true);
            return;
        }
        m->_bgPendingPath.clear();
        m->ReleaseClip(src, true);
        src->setLoop(true);
        src->setClip(clip);
        src->play();
        src->setVolume(m->_bgVolume);
    });
}

// `_playingBgMusicPath` survives the stop, so switching music off and on again brings the same
// track back.
void SoundManager::stopBackground() {
    // Whatever is still loading is stale now.
    ++_bgRequest;
    _bgPendingPath.clear();
    engine::AudioSource* src = _bgAudioSource.get();
    if (!src) return;
    src->stop();
    ReleaseClip(src, true);
}

void SoundManager::pauseBackground(bool pause) {
    engine::AudioSource* src = _bgAudioSource.get();
    if (!src) return;
    if (_bgOn) {
        if (pause)
            src->pause();
        else
            src->unPause();
    } else {
        // With music off there is nothing to pause or resume, so either call just makes sure that
        // no clip stays on the source.
        ReleaseClip(src, true);
    }
}

void SoundManager::setBgSound(bool turnOn, float volume1) {
    if (turnOn != _bgOn) {
        // Set before `playBackground`, which returns early while the switch is off.
        _bgOn = turnOn;
        if (!turnOn)
            stopBackground();
        else if (!_playingBgMusicPath.empty())
            playBackground(_playingBgMusicPath);
    }
    // Runs after the switch so both load timings work: a track that has already started gets the
    // volume here, and one still loading reads `_bgVolume` when it arrives.
    if (volume1 != _bgVolume) {
        _bgVolume = volume1;
        if (engine::AudioSource* src = _bgAudioSource.get()) src->setVolume(volume1);
    }
}

void SoundManager::setEffectSound(bool turnOn, float volume2) {
    // Compares with the old switch value, which is overwritten further down. Only the voice line
    // is cut off; effects already playing run to their end.
    if (_effectOn && !turnOn) stopNPCSound();
    if (volume2 != _effectVolume) {
        if (engine::AudioSource* npc = _npcAudioSource.get()) npc->setVolume(volume2);
        for (const auto& s : audios)
            if (engine::AudioSource* a = s->audio.get()) a->setVolume(volume2);
    }
    // Interface sounds are muted through their volume, while `_effectVolume` below keeps the
    // requested value even when the switch is off.
    ui::UIConfig::setInterfaceSoundVolume(turnOn ? volume2 : 0);
    _effectOn = turnOn;
    _effectVolume = volume2;
}

// ---- voice

void SoundManager::scriptCall(const lua::Function& callBack, const lua::Ref& caller, float length) {
    // Both given and their state still open; the function's errors are logged by the call itself.
    if (!callBack.valid() || !caller.valid()) return;
    // The caller is bound as the first argument, so the script function receives (caller, length).
    lua::Callback(callBack, caller)(length);
}

void SoundManager::playNPCSound(const std::string& name, int delay, lua::Function callBack, lua::Ref caller) {
    if (!_effectOn) return;
    engine::AudioSource* npc = _npcAudioSource.get();
    // Compared with the full path, unlike music, because the load callback below renames voice
    // clips to the path they were requested by.
    if (npc && npc->clip() && npc->clip()->name() == name) {
        ++_npcRequest;  // an older line still loading must not replace this one
        _npcPending.reset();
        npc->playDelayed(seconds(delay));
        scriptCall(callBack, caller, npc->clip()->length());
        return;
    }
    ReleaseClip(npc, false);
    if (_npcPending && _npcPending->name == name) {
        // Already on its way: the newest caller's delay and callback go with it.
        _npcPending->delay = delay;
        // The earlier caller's callback is replaced and never runs; one load answers only the
        // newest request.
        _npcPending->callBack = std::move(callBack);
        _npcPending->caller = std::move(caller);
        return;
    }
    const uint64_t request = ++_npcRequest;
    _npcPending = std::make_unique<PendingVoice>(PendingVoice{name, delay, std::move(callBack), std::move(caller)});
    loadAudio(name, [self = engine::ObjectRef<SoundManager>(this), request](const std::shared_ptr<engine::AudioClip>& clip) {
        SoundManager* m = self.get();
        if (!m) {
            if (ResourceManager* rm = ResourceManager::instance()) rm->ToDestroy(clip.get(), false);
            return;
        }
        engine::AudioSource* src = m->_npcAudioSource.get();
        // Any of these means the line was stopped, replaced or switched off during the load, so
        // the clip returns to its pool undestroyed.
        if (request != m->_npcRequest || !m->_npcPending || !m->_effectOn || !src) {
            m->releaseClip(clip, false);
            return;
        }
        // Taken out of the member before the script is called, so a callback that asks for another
        // line can fill `_npcPending` without disturbing this one.
        std::unique_ptr<PendingVoice> line = std::move(m->_npcPending);
        m->ReleaseClip(src, false);
        src->setLoop(false);
        src->setClip(clip);
        // Gives the clip its full request path as name; without this the replay test at the top of
        // `playNPCSound` would miss any path that contains a slash.
        clip->setName(line->name);
        src->playDelayed(seconds(line->delay));
        m->scriptCall(line->callBack, line->caller, clip->length());
    });
}

void SoundManager::stopNPCSound() {
    // Cancels a line still loading as well as one being played; the script callback of a cancelled
    // load is dropped without a call.
    ++_npcRequest;
    _npcPending.reset();
    engine::AudioSource* npc = _npcAudioSource.get();
    if (!npc || !npc->clip()) return;
    // A line scheduled with a delay is not playing yet, so the waiting state has to be tested too,
    // or it would still start later.
    if (npc->isPlaying() || npc->isWaitingToPlay()) npc->stop();
    ReleaseClip(npc, false);
}

// ---- effects

engine::Vector3 SoundManager::listenerPosition() {
    // Kept while it lives; a destroyed camera (scene change) is looked up again.
    if (!_listenerTrans) {
        if (engine::Camera* cam = engine::Camera::main()) _listenerTrans = cam->transform();
    }
    engine::Transform* t = _listenerTrans.get();
    // Without a main camera the effect is placed at the world origin.
    return t ? t->position() : engine::Vector3{0, 0, 0};
}

void SoundManager::playClip(const std::string& name, int delay, SoundType soundType) {
    loadAudio(name, [self = engine::ObjectRef<SoundManager>(this), name, delay, soundType](
                        const std::shared_ptr<engine::AudioClip>& clip) {
        if (SoundManager* m = self.get()) {
            // The listener's position is read when the clip arrives, so the sound starts where the
            // camera is then; `playClipAt` keeps the position it was given.
            m->play(clip, m->listenerPosition(), delay, name, soundType);
        } else if (ResourceManager* rm = ResourceManager::instance()) {
            rm->ToDestroy(clip.get(), false);
        }
    });
}

void SoundManager::playClipAt(const std::string& name, engine::Vector3 pos, int delay, SoundType soundType) {
    loadAudio(name, [self = engine::ObjectRef<SoundManager>(this), name, pos, delay, soundType](
                        const std::shared_ptr<engine::AudioClip>& clip) {
        if (SoundManager* m = self.get()) {
            m->play(clip, pos, delay, name, soundType);
        } else if (ResourceManager* rm = ResourceManager::instance()) {
            rm->ToDestroy(clip.get(), false);
        }
    });
}

void SoundManager::play(const std::shared_ptr<engine::AudioClip>& clip, engine::Vector3 position, int delay,
                        const std::string& name, SoundType soundType) {
    ResourceManager* rm = ResourceManager::instance();
    // Effects switched off while the clip loaded: it goes back instead of staying on nothing.
    if (!_effectOn || !rm) {
        releaseClip(clip, false);
        return;
    }
    // A second asynchronous step: the template copy may also arrive late, so its callback repeats
    // the checks on the manager and the switch.
    rm->InstTemplate(kEffectTemplatePath, kEffectTemplateName,
                     [self = engine::ObjectRef<SoundManager>(this), clip, position, delay, name,
                      soundType](engine::SceneObject* copy) {
                         SoundManager* m = self.get();
                         ResourceManager* rm = ResourceManager::instance();
                         if (!copy) return;
                         if (!m || !m->_effectOn) {
                             if (m) m->releaseClip(clip, false);
                             else if (rm) rm->ToDestroy(clip.get(), false);
                             // The clip and the scene object are pooled separately, so giving up
                             // here has to return both.
                             if (rm) rm->ToDestroy(copy, false);
                             return;
                         }
                         copy->transform()->setPosition(position);
                         engine::AudioSource* src = copy->getComponent<engine::AudioSource>();
                         if (!src) src = copy->addComponent<engine::AudioSource>();
                         // Stopped before its old clip is taken away and the new one set.
                         src->stop();
                         m->ReleaseClip(src, false);  // a pooled copy may still hold its last clip
                         src->setClip(clip);
                         src->setPlayOnAwake(false);
                         std::unique_ptr<SSound> record = Pool::PoolManager::instance()->OutPool<SSound>();
                         if (!record) record = std::make_unique<SSound>();
                         record->Init(name, src, soundType);
                         // The vector owns the record; the timer keeps this raw pointer only to
                         // compare it and never reads through it.
                         SSound* recordPtr = record.get();
                         m->audios.push_back(std::move(record));
                         src->setVolume(m->_effectVolume);
                         src->setLoop(false);
                         src->playDelayed(seconds(delay));

                         // Playing time plus delay in milliseconds: a clip of 1.5 s with a delay
                         // of 500 gives 2000, so the timer fires as the sound ends.
                         const int ms = static_cast<int>(clip->length() * 1000 + static_cast<float>(delay));
                         // The lambda needs the timer's id before `setTimeout` has returned it, so
                         // both share this cell, which is filled by the assignment.
                         auto id = std::make_shared<int>(0);
                         *id = Tick::GameTimer::setTimeout(
                             [self, recordPtr, source = engine::ObjectRef<engine::AudioSource>(src),
                              goRef = engine::ObjectRef<engine::SceneObject>(copy), id] {
                                 Tick::GameTimer::clearTimeout(*id);
                                 if (SoundManager* mm = self.get()) {
                                     mm->onEffectDone(recordPtr, source, goRef);
                                 } else if (engine::SceneObject* g = goRef.get()) {
                                     if (ResourceManager* r = ResourceManager::instance()) r->ToDestroy(g, false);
                                 }
                             },
                             ms);
                     });
}

void SoundManager::onEffectDone(SSound* record, const engine::ObjectRef<engine::AudioSource>& source,
                                const engine::ObjectRef<engine::SceneObject>& copy) {
    // Still this effect's record: the same object and the source it was given. After Clear the
    // record may serve a newer effect, which this timer must leave alone.
    auto it = std::find_if(audios.begin(), audios.end(), [&](const std::unique_ptr<SSound>& s) {
        return s.get() == record && s->audio == source;
    });
    if (it != audios.end()) {
        ReleaseClip(source.get(), false);
        // Moved out before the erase, which would otherwise delete the record instead of letting
        // the pool have it.
        std::unique_ptr<SSound> done = std::move(*it);
        audios.erase(it);
        Pool::PoolManager::instance()->InPool(std::move(done));
    }
    // The scene object goes back even when no record matched, since `Clear` releases clips and
    // records but not the objects.
    if (engine::SceneObject* g = copy.get()) {
        if (ResourceManager* rm = ResourceManager::instance()) rm->ToDestroy(g, false);
    }
}

void SoundManager::stopByType(SoundType type) {
    for (const auto& s : audios) {
        if (s->soundType != type) continue;
        engine::AudioSource* a = s->audio.get();
        if (!a) continue;
        // The record stays in `audios`; the effect's own timer still returns its clip, record and
        // object later.
        a->setVolume(0);
        a->stop();
    }
}

void SoundManager::Clear() {
    for (auto& s : audios) {
        if (engine::AudioSource* a = s->audio.get()) ReleaseClip(a, true);
        // Leaves empty pointers in the vector, which is why it is cleared straight after the loop
        // and before anything else reads it.
        Pool::PoolManager::instance()->InPool(std::move(s));
    }
    audios.clear();
    ++_npcRequest;
    _npcPending.reset();
    ReleaseClip(_npcAudioSource.get(), true);
    ++_bgRequest;
    _bgPendingPath.clear();
    ReleaseClip(_bgAudioSource.get(), true);
    _soundsHash.clear();
}

}  // namespace TamloFramework::Manager
