/*
 * Runs the playback clock of the audio sources and leaves the sound itself to a backend. Sources
 * and listeners join a shared list when constructed and leave it when destroyed. Starting a
 * source, at once or delayed, hooks Audio::update into the engine's update phase, which advances
 * the sources that have a scene object and then gives the whole list to the backend. A start, a
 * resume or a jump in time is signalled by raising playSerial_.
 */
#include "platform/engine/assets/audio_source.h"

#include <algorithm>
#include <cmath>

#include "platform/engine/engine.h"
#include "platform/engine/time.h"
#include "platform/engine/transform.h"

namespace engine {

namespace {

std::vector<AudioSource*>& sources() {
    static std::vector<AudioSource*> s;
    return s;
}

std::vector<AudioListener*>& listeners() {
    static std::vector<AudioListener*> l;
    return l;
}

// Holds no null: it begins with the silent base class, and setBackend puts a new one in place of
// nullptr, so callers dereference it unchecked.
std::unique_ptr<AudioBackend>& backendSlot() {
    static std::unique_ptr<AudioBackend> b = std::make_unique<AudioBackend>();
    return b;
}

// The per-frame advance rides on the engine's update phase; one listener per engine instance.
void ensureFrameListener() {
    static uint64_t serial = 0;
    Engine& e = Engine::instance();
    // Repeated starts under the same engine must not add a second listener, which would advance
    // the sources twice per frame.
    if (serial == e.serial()) return;
    serial = e.serial();
    e.addFrameListener(FramePhase::Update, [] { Audio::update(Time::unscaledDeltaTime()); });
}

}  // namespace

AudioListener::AudioListener() { listeners().push_back(this); }
AudioListener::~AudioListener() { std::erase(listeners(), this); }

AudioListener* AudioListener::current() {
    for (AudioListener* l : listeners())
        if (l->isActiveAndEnabled()) return l;
    return nullptr;
}

AudioSource::AudioSource() { sources().push_back(this); }

AudioSource::~AudioSource() {
    std::erase(sources(), this);
    backendSlot()->forget(*this);
}

const std::vector<AudioSource*>& AudioSource::all() { return sources(); }

void AudioSource::setClip(std::shared_ptr<AudioClip> clip) {
    clip_ = std::move(clip);
    // A pending playDelayed is neither playing nor paused, so its wait goes on and then starts the
    // new clip.
    if (playing_ || paused_) stop();
}

void AudioSource::setVolume(float v) { volume_ = std::clamp(v, 0.0f, 1.0f); }
void AudioSource::setSpatialBlend(float b) { spatialBlend_ = std::clamp(b, 0.0f, 1.0f); }

// A missing or zero-length clip leaves playing_ false, yet the serial still grows. Recording the
// frame keeps Audio::update from advancing the source before the next one.
void AudioSource::start(double at) {
    delay_ = 0;
    paused_ = false;
    time_ = at;
    playing_ = clip_ != nullptr && clip_->length() > 0;
    ++playSerial_;
    startedFrame_ = Time::frameCount();
    ensureFrameListener();
}

void AudioSource::play() { start(0); }

void AudioSource::playDelayed(float seconds) {
    if (seconds <= 0) {
        play();
        return;
    }
    playing_ = paused_ = false;
    time_ = 0;
    delay_ = seconds;
    ensureFrameListener();
}

void AudioSource::stop() {
    playing_ = paused_ = false;
    time_ = 0;
    delay_ = 0;
}

void AudioSource::pause() {
    if (!playing_) return;
    playing_ = false;
    paused_ = true;
}

void AudioSource::unPause() {
    if (!paused_) return;
    paused_ = false;
    playing_ = true;
    ++playSerial_;  // the channel resumes from time()
}

void AudioSource::setTime(float seconds) {
    double len = clipLength();
    time_ = std::clamp(static_cast<double>(seconds), 0.0, len);
    if (playing_) ++playSerial_;
}

float AudioSource::attenuation() const {
    const AudioListener* l = AudioListener::current();
    if (spatialBlend_ <= 0 || !l || !transform() || !l->transform()) return 1;
    float d = Vector3::distance(transform()->position(), l->transform()->position());
    float linear;
    if (d <= minDistance_) {
        linear = 1;
    } else if (d >= maxDistance_ || maxDistance_ <= minDistance_) {
        linear = 0;
    } else {
        // With minDistance 1, maxDistance 5 and d 2 this gives 1 - 1/4 = 0.75; at blend 0.5 the
        // method then returns 0.5 + 0.5 * 0.75 = 0.875.
        linear = 1 - (d - minDistance_) / (maxDistance_ - minDistance_);
    }
    return (1 - spatialBlend_) + spatialBlend_ * linear;
}

float AudioSource::gain() const { return mute_ ? 0 : volume_ * attenuation(); }

void AudioSource::advance(double seconds) {
    if (seconds <= 0) return;
    if (delay_ > 0) {
        delay_ -= seconds;
        if (delay_ > 0) return;
        // Taken before start(), which clears delay_. With 0.05 s left and 0.08 s elapsed, delay_
        // is -0.03 and the clip is already 0.03 s in after this frame.
        double late = -delay_;
        start(0);
        seconds = late;  // the part of the frame after the delay ran out
    }
    if (!playing_) return;
    time_ += seconds;
    double len = clipLength();
    if (time_ < len) return;
    if (loop_ && len > 0) {
        // One long step may span several rounds: 5 s in a 2 s clip lands at 1 s.
        time_ = std::fmod(time_, len);
    } else {
        playing_ = false;
        time_ = 0;
    }
}

void AudioSource::onEnable() {
    if (playOnAwake_ && clip_) play();
}

void AudioSource::onDisable() { stop(); }

// Copies the settings but no playback state: the copy is stopped at time 0, and its constructor
// puts it in the source list.
std::unique_ptr<Component> AudioSource::clone() const {
    auto c = std::make_unique<AudioSource>();
    c->clip_ = clip_;
    c->volume_ = volume_;
    c->loop_ = loop_;
    c->mute_ = mute_;
    c->playOnAwake_ = playOnAwake_;
    c->spatialBlend_ = spatialBlend_;
    c->minDistance_ = minDistance_;
    c->maxDistance_ = maxDistance_;
    return c;
}

void Audio::setBackend(std::unique_ptr<AudioBackend> backend) {
    backendSlot() = backend ? std::move(backend) : std::make_unique<AudioBackend>();
}

AudioBackend& Audio::backend() { return *backendSlot(); }

void Audio::update(double seconds) {
    for (AudioSource* s : sources())
        if (s->sceneObject() && s->startedFrame_ != Time::frameCount()) s->advance(seconds);
    backendSlot()->update(sources());
}

}  // namespace engine
