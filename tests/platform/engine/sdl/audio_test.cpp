// Audio source state advanced by the engine (the same on every backend), and SDL_mixer output on
// SDL's disk driver: a playing source gives samples, a stopped or muted one silence.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/engine/assets/audio_source.h"
#include "platform/engine/log/log.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/sdl/sdl_backend.h"
#include "platform/engine/transform.h"
#include "support/engine_fixture.h"

namespace {

// A mono 16-bit WAV with a sine tone.
std::shared_ptr<engine::AudioClip> tone(double seconds, int rate = 22050) {
    // The count is cut to a whole sample: 0.5 s at 22050 Hz gives n = 11025, and at two bytes per
    // sample a data chunk of 22050 bytes.
    int n = static_cast<int>(seconds * rate);
    std::vector<uint8_t> b;
    // Both writers put out the low byte first, as WAV requires, whatever the byte order of the
    // host.
    auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i))); };
    auto u16 = [&](uint16_t v) { b.push_back(static_cast<uint8_t>(v)); b.push_back(static_cast<uint8_t>(v >> 8)); };
    b.insert(b.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size leaves out its own 8-byte prefix: the header is 44 bytes, so 36 remain, plus
    // the samples.
    u32(36 + n * 2);
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    // PCM format, one channel, rate, bytes per second, bytes per sample frame, bits. The comma
    // operator runs left to right, so the fields land in this order.
    u32(16), u16(1), u16(1), u32(rate), u32(rate * 2), u16(2), u16(16);
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    u32(n * 2);
    // The cast goes through int16_t because converting a negative double straight to an unsigned
    // type is undefined.
    for (int i = 0; i < n; ++i) u16(static_cast<uint16_t>(static_cast<int16_t>(12000 * std::sin(i * 0.1))));
    std::string error;
    auto clip = engine::AudioClip::decode("tone", std::move(b), error);
    EXPECT_TRUE(clip) << error;
    return clip;
}

class AudioStateTest : public tamlo::test::EngineFixture {
protected:
    // The backend is set through a static call, so one installed by a test would otherwise still
    // be there for the next.
    void TearDown() override {
        engine::Audio::setBackend(nullptr);
        EngineFixture::TearDown();
    }
    engine::AudioSource* source(std::shared_ptr<engine::AudioClip> clip, bool playOnAwake = false) {
        auto* o = make("Speaker");
        auto* s = o->addComponent<engine::AudioSource>();
        s->setPlayOnAwake(playOnAwake);
        s->setClip(std::move(clip));
        return s;
    }
};

TEST_F(AudioStateTest, PlayDelayPauseLoopAndEnd) {
    auto* s = source(tone(0.5));
    EXPECT_NEAR(s->clipLength(), 0.5f, 1e-4);
    s->play();
    step(0.1);
    EXPECT_TRUE(s->isPlaying());
    EXPECT_NEAR(s->time(), 0, 1e-6) << "a source started in this frame advances from the next";
    step(0.1);
    EXPECT_NEAR(s->time(), 0.1, 1e-5);
    s->pause();
    step(0.1);
    EXPECT_FALSE(s->isPlaying());
    EXPECT_TRUE(s->isPaused());
    EXPECT_NEAR(s->time(), 0.1, 1e-5);
    s->unPause();
    // Unlike play(), unPause() loses no frame: 0.1 + 3 x 0.1 = 0.4.
    stepFrames(3, 0.1);
    EXPECT_NEAR(s->time(), 0.4, 1e-5);
    stepFrames(2, 0.1);
    EXPECT_FALSE(s->isPlaying()) << "ends with the clip";
    EXPECT_EQ(s->time(), 0);

    s->setLoop(true);
    s->play();
    // The first frame after play() does not advance, and 0.7 s in a 0.5 s clip wraps round to 0.2.
    stepFrames(8, 0.1);  // 0.7 s of play time
    EXPECT_TRUE(s->isPlaying());
    EXPECT_NEAR(s->time(), 0.2, 1e-4);
    s->stop();
    EXPECT_FALSE(s->isPlaying());
    EXPECT_EQ(s->time(), 0);

    s->setLoop(false);
    s->playDelayed(0.25);
    // The delay does count the first frame: 0.2 s after two steps is still short of 0.25, and the
    // third reaches 0.3, which leaves 0.05 of play.
    step(0.1);
    step(0.1);
    EXPECT_FALSE(s->isPlaying());
    EXPECT_TRUE(s->isWaitingToPlay());
    step(0.1);
    EXPECT_TRUE(s->isPlaying());
    EXPECT_NEAR(s->time(), 0.05, 1e-4) << "the rest of the frame after the delay counts";
}

TEST_F(AudioStateTest, PlayOnAwakeAndDisableStops) {
    auto* s = source(nullptr, true);
    EXPECT_FALSE(s->isPlaying()) << "nothing to play yet";
    s->setClip(tone(1));
    // Switching the source off and on gives play-on-awake another chance, now that there is a
    // clip.
    s->setEnabled(false);
    s->setEnabled(true);
    EXPECT_TRUE(s->isPlaying());
    s->sceneObject()->setActive(false);
    EXPECT_FALSE(s->isPlaying());
}

TEST_F(AudioStateTest, SpatialBlendWithLinearRollOff) {
    auto* listener = make("Ears");
    listener->addComponent<engine::AudioListener>();
    auto* s = source(tone(1));
    s->setVolume(0.8f);
    s->setMinDistance(2);
    s->setMaxDistance(12);
    // Roll-off falls from 1 at distance 2 to 0 at 12, so at 7 it is (12 - 7) / 10 = 0.5. Blend
    // mixes it with the flat volume: at 0.5 the gain is 0.8 x (0.5 + 0.5 x 0.5) = 0.6.
    struct Case {
        float blend, distance, gain;
    } cases[] = {
        {0, 100, 0.8f}, {1, 1, 0.8f}, {1, 7, 0.4f}, {1, 12, 0}, {1, 50, 0}, {0.5f, 7, 0.6f},
    };
    for (const Case& c : cases) {
        s->setSpatialBlend(c.blend);
        s->transform()->setPosition({c.distance, 0, 0});
        EXPECT_NEAR(s->gain(), c.gain, 1e-5) << "blend " << c.blend << " at " << c.distance;
    }
    s->setMute(true);
    EXPECT_EQ(s->gain(), 0);
}

TEST_F(AudioStateTest, NoDeviceKeepsTheNullBackendWithOneLogLine) {
    ::setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    int lines = 0;
    // The callback holds a reference to the local counter, so it has to be unsubscribed before the
    // test returns.
    uint64_t id = engine::Log::subscribe([&](const engine::LogRecord& r) { lines += r.text.find("audio") != std::string_view::npos; });
    EXPECT_FALSE(engine::sdl::installMixerBackend());
    engine::Log::unsubscribe(id);
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    EXPECT_EQ(lines, 1);
    EXPECT_STREQ(engine::Audio::backend().name(), "null");
}

// Mixes `seconds` of real time through the disk driver and returns the largest sample magnitude.
class DiskAudioTest : public AudioStateTest {
protected:
    int mixAndMeasure(const std::function<void(engine::AudioSource&)>& setUp) {
        path_ = std::filesystem::temp_directory_path() / ("tamlo-audio-" + std::to_string(::getpid()) + ".raw");
        ::setenv("SDL_AUDIODRIVER", "disk", 1);
        ::setenv("SDL_DISKAUDIOFILE", path_.c_str(), 1);
        bool opened = engine::sdl::installMixerBackend();
        ::setenv("SDL_AUDIODRIVER", "dummy", 1);
        EXPECT_TRUE(opened);
        // -1 fails both kinds of caller, the one that wants a loud peak and those that want
        // exactly 0.
        if (!opened) return -1;
        auto* s = source(tone(1.0));
        setUp(*s);
        for (int i = 0; i < 15; ++i) {
            step(0.02);
            // The device consumes sound in real time while step() only moves the engine's clock,
            // so the sleep keeps the two level. The 0.3 s in total stays inside the 1 s clip.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        engine::Audio::setBackend(nullptr);  // closes the device, which finishes the file
        std::ifstream in(path_, std::ios::binary);
        std::vector<char> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::filesystem::remove(path_);
        // An empty file would also give a peak of 0, so without this check the silence tests could
        // pass with nothing written.
        EXPECT_GT(raw.size(), 1000u) << "the disk driver wrote the mix";
        int peak = 0;
        for (size_t i = 0; i + 1 < raw.size(); i += 2) {
            int16_t v = static_cast<int16_t>(static_cast<uint8_t>(raw[i]) | (static_cast<uint8_t>(raw[i + 1]) << 8));
            peak = std::max(peak, std::abs(static_cast<int>(v)));
        }
        return peak;
    }
    std::filesystem::path path_;
};

TEST_F(DiskAudioTest, PlayingSourceIsMixed) {
    EXPECT_GT(mixAndMeasure([](engine::AudioSource& s) { s.play(); }), 1000);
}

TEST_F(DiskAudioTest, StoppedOrMutedSourceIsSilent) {
    EXPECT_EQ(mixAndMeasure([](engine::AudioSource& s) {
        s.play();
        s.stop();
    }), 0);
    // Here the source keeps playing and only its gain is zero, unlike the stopped case above.
    EXPECT_EQ(mixAndMeasure([](engine::AudioSource& s) {
        s.setMute(true);
        s.play();
    }), 0);
    EXPECT_EQ(mixAndMeasure([](engine::AudioSource& s) {
        s.setVolume(0);
        s.play();
    }), 0);
}

}  // namespace
