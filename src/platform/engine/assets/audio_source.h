// Audio sources and the listener: playback state advanced by the engine every frame, and the
// interface of the backend that makes them heard.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/engine/assets/assets.h"
#include "platform/engine/component.h"

namespace engine {

class AudioSource;

// Where sounds are heard from: the first active-and-enabled one counts.
class AudioListener : public Component {
public:
    static constexpr std::string_view kTypeName = "AudioListener";
    AudioListener();
    ~AudioListener() override;
    static AudioListener* current();
    std::unique_ptr<Component> clone() const override { return std::make_unique<AudioListener>(); }
    std::string_view typeName() const override { return kTypeName; }
};

class AudioSource : public Component {
public:
    static constexpr std::string_view kTypeName = "AudioSource";
    AudioSource();
    ~AudioSource() override;

    const std::shared_ptr<AudioClip>& clip() const { return clip_; }
    void setClip(std::shared_ptr<AudioClip> clip);
    float volume() const { return volume_; }
    void setVolume(float v);  // clamped to 0..1
    bool loop() const { return loop_; }
    void setLoop(bool on) { loop_ = on; }
    bool mute() const { return mute_; }
    void setMute(bool on) { mute_ = on; }
    bool playOnAwake() const { return playOnAwake_; }
    void setPlayOnAwake(bool on) { playOnAwake_ = on; }
    // 0: heard the same everywhere; 1: fully attenuated by distance to the listener.
    float spatialBlend() const { return spatialBlend_; }
    void setSpatialBlend(float b);
    // Linear roll-off: full volume up to minDistance, silent from maxDistance.
    float minDistance() const { return minDistance_; }
    void setMinDistance(float d) { minDistance_ = d; }
    float maxDistance() const { return maxDistance_; }
    void setMaxDistance(float d) { maxDistance_ = d; }

    // From the start (a playing source restarts).
    void play();
    // Starts after `seconds` of engine time; a play, stop or a new delayed play replaces the wait.
    void playDelayed(float seconds);
    void stop();
    void pause();
    void unPause();
    bool isPlaying() const { return playing_; }
    bool isPaused() const { return paused_; }
    bool isWaitingToPlay() const { return delay_ > 0; }
    float time() const { return static_cast<float>(time_); }  // seconds into the clip
    void setTime(float seconds);
    float clipLength() const { return clip_ ? clip_->length() : 0; }

    // Distance factor times the blend, 0..1 (1 without a listener or at blend 0).
    float attenuation() const;
    // What the backend plays at: 0 when muted, else volume x attenuation.
    float gain() const;
    // Grows with every (re)start, so a backend knows to start its channel again.
    uint64_t playSerial() const { return playSerial_; }

    // Advances the playback by `seconds` (the engine calls this once per frame).
    void advance(double seconds);

    static const std::vector<AudioSource*>& all();

    void onEnable() override;
    void onDisable() override;
    std::unique_ptr<Component> clone() const override;
    std::string_view typeName() const override { return kTypeName; }

private:
    void start(double at);
    std::shared_ptr<AudioClip> clip_;
    float volume_ = 1;
    bool loop_ = false;
    bool mute_ = false;
    bool playOnAwake_ = true;
    float spatialBlend_ = 0;
    float minDistance_ = 1;
    float maxDistance_ = 500;
    bool playing_ = false;
    bool paused_ = false;
    double time_ = 0;
    double delay_ = 0;
    uint64_t playSerial_ = 0;
    uint64_t startedFrame_ = UINT64_MAX;  // a source started in a frame begins advancing in the next
    friend class Audio;
};

// Makes the sources heard. The null backend (default) plays nothing; the state above is the same.
class AudioBackend {
public:
    virtual ~AudioBackend() = default;
    // Once per frame, after the sources have advanced.
    virtual void update(const std::vector<AudioSource*>& /*sources*/) {}
    // A source goes away: its channel must stop.
    virtual void forget(const AudioSource& /*source*/) {}
    virtual const char* name() const { return "null"; }
};

class Audio {
public:
    static void setBackend(std::unique_ptr<AudioBackend> backend);  // nullptr: the null backend
    static AudioBackend& backend();
    // Advances every source by `seconds` and hands them to the backend. The engine does this in each
    // frame's update phase (unscaled time: a paused game keeps its sounds' clock).
    static void update(double seconds);
};

}  // namespace engine
