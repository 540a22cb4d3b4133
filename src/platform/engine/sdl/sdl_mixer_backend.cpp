/*
 * Plays audio sources through SDL_mixer, giving each source a channel of its own.
 * createMixerBackend opens the device and hands its real format to the backend, and
 * installMixerBackend makes that the engine's audio backend. From then on update compares each
 * source with its Voice and starts, stops or sets the volume of the channel. Decoded clips are
 * shared by all voices and kept until the backend is destroyed, while forget returns a source's
 * channel for reuse.
 */
#include <SDL.h>
#include <SDL_mixer.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <vector>

#include "platform/engine/log/log.h"
#include "platform/engine/sdl/sdl_backend.h"

namespace engine::sdl {

namespace {

class MixerBackend final : public AudioBackend {
public:
    MixerBackend(int frequency, Uint16 format, int channels) : frequency_(frequency), channels_(channels) {
        // Bytes for one sample on every channel: 16-bit stereo gives 16 / 8 * 2 = 4.
        bytesPerFrame_ = (SDL_AUDIO_BITSIZE(format) / 8) * channels;
    }

    ~MixerBackend() override {
        // Playback stops first because the channels read the chunks; the offset chunks go before
        // the decoded ones they point into, and the device closes last.
        Mix_HaltChannel(-1);
        for (auto& [src, v] : voices_) freeOffsetChunk(v);
        for (auto& [id, chunk] : chunks_) Mix_FreeChunk(chunk.chunk);
        Mix_CloseAudio();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }

    void update(const std::vector<AudioSource*>& sources) override {
        for (AudioSource* s : sources) {
            if (!s->sceneObject()) continue;
            Voice& v = voices_[s];
            // The channel is taken at first sight and stays with the source until forget.
            if (v.channel < 0) v.channel = takeChannel();
            if (!s->isPlaying()) {
                if (v.started) halt(v);
                continue;
            }
            // A changed play serial means the source was played again, so the sound restarts even
            // though the voice is already running.
            if (!v.started || v.serial != s->playSerial()) start(*s, v);
            if (v.started) Mix_Volume(v.channel, static_cast<int>(std::lround(std::clamp(s->gain(), 0.0f, 1.0f) * MIX_MAX_VOLUME)));
        }
    }

    void forget(const AudioSource& source) override {
        auto it = voices_.find(&source);
        if (it == voices_.end()) return;
        halt(it->second);
        if (it->second.channel >= 0) freeChannels_.push_back(it->second.channel);
        voices_.erase(it);
    }

    const char* name() const override { return "SDL_mixer"; }

private:
    struct Voice {
        int channel = -1;
        uint64_t serial = 0;
        bool started = false;
        Mix_Chunk* offsetChunk = nullptr;  // the clip from a later point (a view into the decoded chunk)
    };
    struct DecodedClip {
        Mix_Chunk* chunk = nullptr;
    };

    int takeChannel() {
        if (!freeChannels_.empty()) {
            int c = freeChannels_.back();
            freeChannels_.pop_back();
            return c;
        }
        int c = nextChannel_++;
        // Doubling keeps reallocations rare: handing out channel 16 makes nextChannel_ 17, above
        // the initial 16, so 34 are allocated.
        if (nextChannel_ > Mix_AllocateChannels(-1)) Mix_AllocateChannels(std::max(16, nextChannel_ * 2));
        return c;
    }

    void freeOffsetChunk(Voice& v) {
        if (v.offsetChunk) Mix_FreeChunk(v.offsetChunk);
        v.offsetChunk = nullptr;
    }

    void halt(Voice& v) {
        if (v.channel >= 0) Mix_HaltChannel(v.channel);
        v.started = false;
        freeOffsetChunk(v);
    }

    Mix_Chunk* decoded(const AudioClip& clip) {
        auto it = chunks_.find(clip.instanceId());
        if (it != chunks_.end()) return it->second.chunk;
        const auto& bytes = clip.bytes();
        Mix_Chunk* chunk = nullptr;
        if (!bytes.empty()) chunk = Mix_LoadWAV_RW(SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size())), 1);
        if (!chunk) Log::warning("audio: cannot decode " + clip.name() + ": " + Mix_GetError());
        // A failed decode is stored as null too, so a bad clip is decoded and logged once.
        chunks_[clip.instanceId()] = {chunk};
        return chunk;
    }

    void start(const AudioSource& s, Voice& v) {
        // Stops the old sound and frees its offset chunk before a new one is chosen. An early
        // return below leaves started false, so update tries again while the source is playing.
        halt(v);
        v.serial = s.playSerial();
        if (!s.clip()) return;
        Mix_Chunk* chunk = decoded(*s.clip());
        if (!chunk) return;
        Mix_Chunk* play = chunk;
        // Starting later in the clip (resume, time set): play the rest of the decoded samples.
        uint64_t offset = static_cast<uint64_t>(static_cast<double>(s.time()) * frequency_) * static_cast<uint64_t>(bytesPerFrame_);
        // The offset is whole frames times the frame size, so it cannot split a sample: 1.5 s at
        // 44100 Hz and 4 bytes is 264600. Looping clips start from the beginning, since a partial
        // chunk would repeat only its tail.
        if (offset > 0 && !s.loop()) {
            if (offset >= chunk->alen) return;
            v.offsetChunk = Mix_QuickLoad_RAW(chunk->abuf + offset, static_cast<Uint32>(chunk->alen - offset));
            if (!v.offsetChunk) return;
            play = v.offsetChunk;
        }
        Mix_Volume(v.channel, static_cast<int>(std::lround(std::clamp(s.gain(), 0.0f, 1.0f) * MIX_MAX_VOLUME)));
        if (Mix_PlayChannel(v.channel, play, s.loop() ? -1 : 0) < 0) {
            freeOffsetChunk(v);
            return;
        }
        v.started = true;
    }

    int frequency_;
    int channels_;
    int bytesPerFrame_;
    int nextChannel_ = 0;
    std::vector<int> freeChannels_;
    std::unordered_map<const AudioSource*, Voice> voices_;
    std::unordered_map<uint32_t, DecodedClip> chunks_;
};

}  // namespace

std::unique_ptr<AudioBackend> createMixerBackend(std::string& error) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        error = SDL_GetError();
        return nullptr;
    }
    if (Mix_OpenAudio(44100, AUDIO_S16SYS, 2, 1024) != 0) {
        error = Mix_GetError();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return nullptr;
    }
    int frequency = 0, channels = 0;
    Uint16 format = 0;
    // The device may open with another rate or channel count than requested, and clips are decoded
    // to what it really uses.
    Mix_QuerySpec(&frequency, &format, &channels);
    Mix_AllocateChannels(16);
    return std::make_unique<MixerBackend>(frequency, format, channels);
}

bool installMixerBackend() {
    std::string error;
    auto backend = createMixerBackend(error);
    if (!backend) {
        Log::info("audio: no audio device (" + error + "), sounds are not played");
        Audio::setBackend(nullptr);
        return false;
    }
    Audio::setBackend(std::move(backend));
    return true;
}

}  // namespace engine::sdl
