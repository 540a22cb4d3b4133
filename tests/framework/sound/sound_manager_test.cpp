// The sound manager on bundle files: music switching and loading, voice lines with their script
// call, world effects with their clean-up timer, and what the disk audio driver hears.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "framework/core/tick_manager.h"
#include "framework/core/timer.h"
#include "framework/sound/sound_manager.h"
#include "platform/engine/assets/audio_source.h"
#include "platform/engine/sdl/sdl_backend.h"
#include "platform/lua/state.h"
#include "platform/ui/ui_config.h"
#include "resources_fixture.h"

using namespace TamloFramework;
using Manager::ResourceManager;
using Manager::SoundManager;
using Manager::SoundType;

namespace {

// A mono 16-bit WAV with a tone, `seconds` long.
std::string wav(double seconds, int rate = 8000) {
    // The count follows from length and rate: 0.75 s at 8000 Hz gives 6000 samples and 12000 data
    // bytes. The lengths that the tests expect, such as "0.75", come back from this.
    const int n = static_cast<int>(seconds * rate);
    std::string b;
    // WAV fields are little-endian. Shifting writes the low byte first whatever the byte order of
    // the machine.
    auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>(v >> (8 * i))); };
    auto u16 = [&](uint16_t v) { b.push_back(static_cast<char>(v)); b.push_back(static_cast<char>(v >> 8)); };
    b += "RIFF";
    // The RIFF size counts what follows it: 4 bytes for "WAVE", 24 for the format chunk, 8 for the
    // data header and then 2 bytes a sample.
    u32(36 + n * 2);
    b += "WAVEfmt ";
    // Format chunk of 16 bytes: PCM, one channel, the rate, bytes per second, 2 bytes per sample
    // frame, 16 bits. At 8000 Hz the byte rate is 16000.
    u32(16), u16(1), u16(1), u32(rate), u32(rate * 2), u16(2), u16(16);
    b += "data";
    u32(n * 2);
    // The peak of 12000 stays well inside the 16-bit range. Going through int16_t before uint16_t
    // keeps the bit pattern of negative samples.
    for (int i = 0; i < n; ++i) u16(static_cast<uint16_t>(static_cast<int16_t>(12000 * std::sin(i * 0.3))));
    return b;
}

std::string readFile(const std::filesystem::path& p) {
    // A file that cannot be opened yields an empty string, not an error, so callers check the size
    // of what they get.
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class SoundManagerTest : public tamlo::test::ResourcesFixture {
protected:
    void SetUp() override {
        ResourcesFixture::SetUp();
        // Game timers are static and would carry over from one test to the next, so they are
        // cleared both here and in TearDown.
        Tick::GameTimer::clear();
        useMode(true);
        addLuaBundle("lua/lua_maingame_base", {{"maingame/base/main.lua", "return 1"}});
        clip("Sound/bg", 1.0);
        clip("Sound/bg_2", 1.0);
        clip("Sound/Voice/hello", 0.75);
        clip("Sound/Voice/bye", 0.5);
        clip("Sound/Fx/hit", 2.5);
        clip("Sound/Fx/spark", 0.5);
        // The template that effect copies are made from: one object with an AudioSource. The pool
        // knows it as "MusicPlay", the name a later test uses to check that a copy went back.
        addBundle("resroot/model/com/musicplay",
                  {{"assets/resroot/model/com/musicplay/musicplay.template.json", "MusicPlay", engine::AssetType::Template,
                    R"({"name": "MusicPlay", "components": [{"type": "AudioSource"}]})"}});
        std::string click = readFile(std::filesystem::path(TAMLO_SOURCE_DIR) / "content/sample/res/Sound/UI/click.wav");
        ASSERT_GT(click.size(), 100u);
        addBundle("resroot/sound/ui/click",
                  {{"assets/resroot/sound/ui/click/click.wav", "click", engine::AssetType::AudioClip, click}});
        // The manifest is written after all bundles have been added and before the manager starts,
        // so the manager finds every clip the tests ask for.
        writeManifest();
        rm = startManager();
        // The wait ends on failure as well as on success, so a failed start is reported at once
        // with its load error instead of running into the step limit.
        ASSERT_TRUE(stepUntil([&] { return rm->inited || rm->startFailed(); }));
        ASSERT_TRUE(rm->inited) << rm->lastLoadError();
        sm = make("SoundManager")->addComponent<SoundManager>();
        // One frame passes before the music and voice sources are checked; every test relies on
        // both being there.
        frame();
        ASSERT_NE(sm->bgAudioSource(), nullptr);
        ASSERT_NE(sm->npcAudioSource(), nullptr);
    }
    void TearDown() override {
        Tick::GameTimer::clear();
        ResourcesFixture::TearDown();
    }

    // A clip bundle as the game names them: the bundle's path, the clip named after its last part.
    void clip(const std::string& path, double seconds) {
        // "Sound/Voice/hello" becomes the bundle resroot/sound/voice/hello with the asset
        // .../hello/hello.wav. Paths are lower case, while the clip's name keeps its case. The
        // bundle file is remembered for refs().
        const std::string low = engine::toLowerAscii(path);
        const std::string name = path.substr(path.rfind('/') + 1);
        bundles_[path] = addBundle("resroot/" + low, {{"assets/resroot/" + low + "/" + engine::toLowerAscii(name) + ".wav", name,
                                      engine::AssetType::AudioClip, wav(seconds)}});
    }
    int refs(const std::string& path) const {
        const std::string name = path.substr(path.rfind('/') + 1);
        auto it = bundles_.find(path);
        // Records are keyed by bundle file, "#" and clip name. An unknown path or a missing record
        // counts as 0, so 0 means not loaded now, whether it was released or never requested.
        const Resource::SResource* r = it == bundles_.end() ? nullptr : rm->record(it->second + "#" + name);
        return r ? r->refCount : 0;
    }
    // One frame of the game: the engine, then the timers the root manager ticks.
    void frame(double dt = 0.125) {
        // A timer started during the engine step is ticked with the same dt right after it. The
        // default 0.125 is exact in binary, so sums such as 24 frames = 3.0 s do not drift.
        step(dt);
        Tick::TickManager::instance()->OnUpdate(static_cast<float>(dt));
    }
    template <class F>
    bool frameUntil(F done, int limit = 60) {
        // The condition is tested before each frame, so one that already holds costs no time. At
        // the default step the limit of 60 frames is 7.5 s of game time; after that the last test
        // of done decides.
        for (int i = 0; i < limit && !done(); ++i) frame();
        return done();
    }
    std::string bgName() const {
        auto* s = sm->bgAudioSource();
        return s && s->clip() ? s->clip()->name() : std::string();
    }
    size_t effects(SoundType type) const {
        size_t n = 0;
        // The comparison adds 1 or 0, so this counts the records of one type.
        for (const auto& s : sm->playingEffects()) n += s->soundType == type;
        return n;
    }
    engine::AudioSource* effectSource(SoundType type) const {
        // Returns the first source of the type without taking ownership, or null when no effect of
        // that type is listed.
        for (const auto& s : sm->playingEffects())
            if (s->soundType == type) return s->audio.get();
        return nullptr;
    }

    ResourceManager* rm = nullptr;
    SoundManager* sm = nullptr;
    std::map<std::string, std::string> bundles_;  // clip path -> bundle file
};

TEST_F(SoundManagerTest, StartsSilentWithBothSwitchesOff) {
    EXPECT_FALSE(sm->canPlayBackSound());
    EXPECT_FALSE(sm->canPlaySoundEffect());
    EXPECT_EQ(sm->bgAudioSource()->volume(), 0);
    EXPECT_EQ(sm->npcAudioSource()->volume(), 0);
    EXPECT_TRUE(sm->sceneObject()->survivesSceneLoad());
}

TEST_F(SoundManagerTest, MusicPlayedTwiceLoadsOnceAndPlaysLooping) {
    // Both switches start off, and music asked for while off does not load, so it has to be turned
    // on first.
    sm->setBgSound(true, 0.6f);
    sm->playBackground("Sound/bg_2");
    sm->playBackground("Sound/bg_2");  // still loading: no second request
    ASSERT_TRUE(frameUntil([&] { return !bgName().empty(); }));
    frame();
    sm->playBackground("Sound/bg_2");  // on the source: nothing to load
    frame();
    // One reference and one live copy after three requests: neither the call during loading nor
    // the one with the clip already on the source took another.
    EXPECT_EQ(refs("Sound/bg_2"), 1);
    EXPECT_EQ(rm->liveCopyCount(), 1u);
    EXPECT_EQ(bgName(), "bg_2");
    EXPECT_TRUE(sm->bgAudioSource()->isPlaying());
    EXPECT_TRUE(sm->bgAudioSource()->loop());
    EXPECT_FLOAT_EQ(sm->bgAudioSource()->volume(), 0.6f);
}

TEST_F(SoundManagerTest, MusicNameIsComparedWholeNotAsAPart) {
    sm->setBgSound(true, 1);
    sm->playBackground("Sound/bg");
    ASSERT_TRUE(frameUntil([&] { return bgName() == "bg"; }));
    // "bg" occurs inside "Sound/bg_2" but is another track.
    sm->playBackground("Sound/bg_2");
    ASSERT_TRUE(frameUntil([&] { return bgName() == "bg_2"; }));
    frame();
    EXPECT_EQ(refs("Sound/bg"), 0) << "the old track was released";
    EXPECT_EQ(refs("Sound/bg_2"), 1);
}

TEST_F(SoundManagerTest, MusicAskedForWhileOffStartsWhenSwitchedOnAtThatVolume) {
    sm->playBackground("Sound/bg");
    stepFrames(5);
    EXPECT_EQ(bgName(), "") << "music off: nothing loads";
    // The path is remembered although nothing was loaded, and that is what lets setBgSound start
    // the track below without a second playBackground.
    EXPECT_EQ(sm->playingBgMusicPath(), "Sound/bg");
    sm->setBgSound(true, 0.4f);
    ASSERT_TRUE(frameUntil([&] { return !bgName().empty(); }));
    EXPECT_EQ(bgName(), "bg");
    EXPECT_TRUE(sm->bgAudioSource()->isPlaying());
    EXPECT_FLOAT_EQ(sm->bgAudioSource()->volume(), 0.4f);
}

TEST_F(SoundManagerTest, SwitchingMusicOffStopsItAndLateClipsAreDropped) {
    sm->setBgSound(true, 1);
    sm->playBackground("Sound/bg");
    ASSERT_TRUE(frameUntil([&] { return !bgName().empty(); }));
    sm->setBgSound(false, 1);
    EXPECT_FALSE(sm->bgAudioSource()->isPlaying());
    EXPECT_EQ(bgName(), "");
    // The source loses its clip at once, but the reference count is checked only after a frame has
    // passed.
    frame();
    EXPECT_EQ(refs("Sound/bg"), 0);
    EXPECT_EQ(sm->playingBgMusicPath(), "Sound/bg") << "the path stays for switching on again";

    // Switched off, stopped or replaced while loading: the clip that comes is released, unplayed.
    const struct {
        const char* name;
        std::function<void()> meanwhile;
        const char* expected;
    } cases[] = {
        {"off", [&] { sm->setBgSound(false, 1); }, ""},
        {"stop", [&] { sm->stopBackground(); }, ""},
        {"newer", [&] { sm->playBackground("Sound/bg_2"); }, "bg_2"},
    };
    // No frame passes between the request and the interruption, so the clip always arrives after
    // it. In "newer" the late bg must not replace bg_2. Switching off at the end gives the next
    // case a silent start.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sm->setBgSound(true, 1);
        sm->playBackground("Sound/bg");
        c.meanwhile();
        stepFrames(10);
        frame();
        EXPECT_EQ(bgName(), c.expected);
        EXPECT_EQ(refs("Sound/bg"), 0);
        sm->setBgSound(false, 1);
        frame();
    }
}

TEST_F(SoundManagerTest, PauseWithMusicOnAndOff) {
    sm->setBgSound(true, 1);
    sm->playBackground("Sound/bg");
    ASSERT_TRUE(frameUntil([&] { return !bgName().empty(); }));
    sm->pauseBackground(true);
    EXPECT_TRUE(sm->bgAudioSource()->isPaused());
    // Unpausing continues with the clip on the source, whereas stopBackground takes the clip off,
    // so its name reads empty afterwards.
    sm->pauseBackground(false);
    EXPECT_TRUE(sm->bgAudioSource()->isPlaying());
    sm->stopBackground();
    EXPECT_EQ(bgName(), "");
    EXPECT_FALSE(sm->bgAudioSource()->isPlaying());
}

TEST_F(SoundManagerTest, VoiceLineCallsBackWithItsLengthAndReplaysWithoutLoading) {
    lua::State L;
    ASSERT_TRUE(L.doString(R"lua(
        calls = {}
        caller = {}
        function onVoice(self, len) calls[#calls + 1] = string.format("%s %.2f", tostring(self == caller), len) end
    )lua"));
    auto calls = [&] { return L.runString("return table.concat(calls, ',')")->at(0).toString(); };
    sm->setEffectSound(true, 0.5f);
    // The delay is in milliseconds. The script function gets the caller table as self and the clip
    // length in seconds as its second argument, so the recorded text is "true 0.75".
    sm->playNPCSound("Sound/Voice/hello", 500, L.getFunction("onVoice"), L.getTable("caller"));
    ASSERT_TRUE(frameUntil([&] { return calls() != ""; }));
    engine::AudioSource* npc = sm->npcAudioSource();
    EXPECT_EQ(calls(), "true 0.75");
    // Clips on the voice source carry the whole path as their name, whereas the music source shows
    // only the last part, such as "bg".
    EXPECT_EQ(npc->clip()->name(), "Sound/Voice/hello");
    EXPECT_FALSE(npc->loop());
    EXPECT_TRUE(npc->isWaitingToPlay()) << "500 ms is half a second, not zero";
    EXPECT_FLOAT_EQ(npc->volume(), 0.5f);
    // These frames add 0.75 s, which passes the 0.5 s delay but not the end of the 0.75 s clip at
    // 1.25 s, so the voice must be playing now.
    frame(0.25);
    frame(0.25);
    frame(0.25);
    EXPECT_TRUE(npc->isPlaying());

    auto* clipBefore = npc->clip().get();
    sm->playNPCSound("Sound/Voice/hello", 0, L.getFunction("onVoice"), L.getTable("caller"));
    EXPECT_EQ(calls(), "true 0.75,true 0.75") << "called at once: nothing to load";
    // The same clip object and a reference count still at 1 show that the replay used what was on
    // the source.
    EXPECT_EQ(npc->clip().get(), clipBefore);
    EXPECT_EQ(refs("Sound/Voice/hello"), 1);

    // Without a caller there is no script call.
    sm->playNPCSound("Sound/Voice/hello", 0, L.getFunction("onVoice"));
    EXPECT_EQ(calls(), "true 0.75,true 0.75");
}

TEST_F(SoundManagerTest, TwoQuickVoiceLinesPlayTheNewerAndCallBackOnlyForIt) {
    lua::State L;
    ASSERT_TRUE(L.doString(R"lua(
        calls = {}
        caller = {}
        function onVoice(self, len) calls[#calls + 1] = string.format("%.2f", len) end
    )lua"));
    auto calls = [&] { return L.runString("return table.concat(calls, ',')")->at(0).toString(); };
    sm->setEffectSound(true, 1);
    sm->playNPCSound("Sound/Voice/hello", 0, L.getFunction("onVoice"), L.getTable("caller"));
    // The second line is requested before any frame, so both are loading together. The only
    // callback reports 0.50, the length of "bye"; the older request must stay without a call.
    sm->playNPCSound("Sound/Voice/bye", 0, L.getFunction("onVoice"), L.getTable("caller"));
    stepFrames(10);
    frame();
    EXPECT_EQ(calls(), "0.50");
    EXPECT_EQ(sm->npcAudioSource()->clip()->name(), "Sound/Voice/bye");
    EXPECT_EQ(refs("Sound/Voice/hello"), 1) << "the late line waits in its pool, kept loaded";
    EXPECT_EQ(refs("Sound/Voice/bye"), 1);

    // Switching effects off stops the voice and releases it; a line asked for while off is dropped.
    sm->setEffectSound(false, 1);
    EXPECT_EQ(sm->npcAudioSource()->clip(), nullptr);
    EXPECT_FALSE(sm->npcAudioSource()->isPlaying());
    sm->playNPCSound("Sound/Voice/hello", 0, L.getFunction("onVoice"), L.getTable("caller"));
    stepFrames(5);
    EXPECT_EQ(calls(), "0.50");
}

TEST_F(SoundManagerTest, EffectWithDelayIsCleanedUpWhenClipAndDelayHavePassed) {
    sm->setEffectSound(true, 0.7f);
    sm->playFightSound("Sound/Fx/hit", 500);  // 2.5 s clip, 500 ms delay: 3000 ms
    ASSERT_TRUE(frameUntil([&] { return effects(SoundType::Fight) == 1; }));
    engine::AudioSource* src = effectSource(SoundType::Fight);
    ASSERT_NE(src, nullptr);
    EXPECT_TRUE(src->isWaitingToPlay());
    EXPECT_FLOAT_EQ(src->volume(), 0.7f);
    EXPECT_FALSE(src->loop());
    EXPECT_FALSE(src->playOnAwake());
    EXPECT_EQ(sm->playingEffects()[0]->name, "Sound/Fx/hit");
    // Taken once the effect is playing, so the count includes its clean-up timer. The later check
    // for one less proves that this timer's entry was removed when it fired.
    const size_t timersAfterStart = Tick::GameTimer::size();
    EXPECT_GE(timersAfterStart, 1u);
    // The timer got this frame's 0.125 s already: 22 more frames make 2.875 s, one more 3.0 s.
    for (int i = 0; i < 22; ++i) frame();
    EXPECT_EQ(effects(SoundType::Fight), 1u) << "2875 ms";
    frame();
    EXPECT_EQ(effects(SoundType::Fight), 0u) << "3000 ms";
    EXPECT_EQ(Tick::GameTimer::size(), timersAfterStart - 1) << "the fired timer's entry is gone";
    frame();
    EXPECT_EQ(refs("Sound/Fx/hit"), 1) << "the clip waits in its pool, kept loaded";
    // The source can still be read here because the ended effect's object is pooled, not
    // destroyed.
    EXPECT_TRUE(Pool::PoolManager::instance()->IsPooled(src->sceneObject(), "MusicPlay")) << "the copy went back";
}

TEST_F(SoundManagerTest, StopFightSoundLeavesNormalAndCopyEffectsPlaying) {
    sm->setEffectSound(true, 1);
    // The same clip plays three times under three types, so the stop calls can tell them apart
    // only by type and not by name.
    sm->playFightSound("Sound/Fx/hit", 0);
    sm->playCopySound("Sound/Fx/hit", 0);
    sm->playAt("Sound/Fx/hit", 3, 4, 5, 0);
    ASSERT_TRUE(frameUntil([&] { return sm->playingEffects().size() == 3; }));
    frame();
    sm->stopFightSound();
    EXPECT_FALSE(effectSource(SoundType::Fight)->isPlaying());
    // A stopped effect is silenced and muted, but its record stays in playingEffects, which is why
    // effectSource still finds it.
    EXPECT_EQ(effectSource(SoundType::Fight)->volume(), 0);
    EXPECT_TRUE(effectSource(SoundType::Copy)->isPlaying());
    EXPECT_TRUE(effectSource(SoundType::Normal)->isPlaying());
    EXPECT_EQ(effectSource(SoundType::Normal)->transform()->position(), (engine::Vector3{3, 4, 5}));
    sm->stopCopySound();
    EXPECT_FALSE(effectSource(SoundType::Copy)->isPlaying());
    EXPECT_TRUE(effectSource(SoundType::Normal)->isPlaying());

    // Effects switched off keep running, at the new volume.
    sm->setEffectSound(false, 0.25f);
    EXPECT_TRUE(effectSource(SoundType::Normal)->isPlaying());
    EXPECT_FLOAT_EQ(effectSource(SoundType::Normal)->volume(), 0.25f);
    // The interface volume follows the switch: 0 while effects are off and the given volume while
    // on. Running world effects take the new volume in both cases.
    EXPECT_EQ(ui::UIConfig::interfaceSoundVolume(), 0);
    sm->setEffectSound(true, 0.25f);
    EXPECT_FLOAT_EQ(ui::UIConfig::interfaceSoundVolume(), 0.25f);
}

TEST_F(SoundManagerTest, EffectArrivingWhileOffIsReleasedAndPlaysNothing) {
    sm->setEffectSound(true, 1);
    sm->playFightSound("Sound/Fx/spark", 0);
    // Switched off before a frame passes, so the clip arrives with effects already off. All audio
    // sources in the engine are then checked, not just those the manager lists.
    sm->setEffectSound(false, 1);
    stepFrames(10);
    frame();
    EXPECT_TRUE(sm->playingEffects().empty());
    for (engine::AudioSource* s : engine::AudioSource::all()) EXPECT_FALSE(s->isPlaying());
    // Requests while off are dropped too.
    sm->playFightSound("Sound/Fx/spark", 0);
    stepFrames(10);
    EXPECT_TRUE(sm->playingEffects().empty());
}

TEST_F(SoundManagerTest, TimerOfAnEffectBeforeClearLeavesAReusedRecordAlone) {
    sm->setEffectSound(true, 1);
    sm->playFightSound("Sound/Fx/spark", 0);  // 0.5 s
    ASSERT_TRUE(frameUntil([&] { return sm->playingEffects().size() == 1; }));
    // Kept only to compare addresses later; it shows that the next effect reuses this very record.
    Manager::SSound* first = sm->playingEffects()[0].get();
    sm->Clear();
    EXPECT_TRUE(sm->playingEffects().empty());
    // The next effect takes the pooled record; the old timer fires while it still plays.
    sm->playFightSound("Sound/Fx/hit", 0);  // 2.5 s
    ASSERT_TRUE(frameUntil([&] { return sm->playingEffects().size() == 1; }));
    EXPECT_EQ(sm->playingEffects()[0].get(), first) << "the pool hands the record out again";
    // Eight frames are 1.0 s: past the old 0.5 s timer but before the 2.5 s clip ends. A timer
    // that recognised its effect by the record alone would remove the newer one here.
    for (int i = 0; i < 8; ++i) frame();  // the 0.5 s timer has fired by now
    ASSERT_EQ(sm->playingEffects().size(), 1u) << "the newer effect was cut short";
    EXPECT_EQ(sm->playingEffects()[0]->name, "Sound/Fx/hit");
    EXPECT_TRUE(effectSource(SoundType::Fight)->isPlaying());
}

TEST_F(SoundManagerTest, ClearReleasesEveryClipAndKeepsTheSwitches) {
    sm->setBgSound(true, 1);
    sm->setEffectSound(true, 1);
    sm->playBackground("Sound/bg");
    sm->playNPCSound("Sound/Voice/hello", 0);
    sm->playClip("Sound/Fx/hit", 0, SoundType::Normal);
    // All three kinds of sound must be in place before Clear, or the zero reference counts below
    // would prove nothing for one that was still loading.
    ASSERT_TRUE(frameUntil([&] { return !bgName().empty() && sm->npcAudioSource()->clip() && !sm->playingEffects().empty(); }));
    sm->Clear();
    frame();
    EXPECT_EQ(bgName(), "");
    EXPECT_EQ(sm->npcAudioSource()->clip(), nullptr);
    EXPECT_TRUE(sm->playingEffects().empty());
    EXPECT_EQ(refs("Sound/bg"), 0);
    EXPECT_EQ(refs("Sound/Voice/hello"), 0);
    // After an effect ends normally its clip stays loaded in the pool with one reference. Clear
    // goes further and drops that one too, while the switches and the music path stay.
    EXPECT_EQ(refs("Sound/Fx/hit"), 0);
    EXPECT_TRUE(sm->canPlayBackSound());
    EXPECT_TRUE(sm->canPlaySoundEffect());
    EXPECT_EQ(sm->playingBgMusicPath(), "Sound/bg");
}

TEST_F(SoundManagerTest, DestroyedEffectSourcesAreSkipped) {
    sm->setEffectSound(true, 1);
    sm->playClip("Sound/Fx/hit", 0, SoundType::Fight);
    ASSERT_TRUE(frameUntil([&] { return !sm->playingEffects().empty(); }));
    // The object is destroyed behind the manager's back while its record is still listed. The
    // stop, the volume change and Clear below each meet that record or its remains and must not
    // touch the lost source.
    eng().destroy(effectSource(SoundType::Fight)->sceneObject());
    frame();
    sm->stopFightSound();
    sm->setEffectSound(true, 0.5f);
    sm->Clear();
    // 30 frames make 3.75 s, past the 2.5 s of the clip, so the clean-up timer comes due within
    // the loop.
    for (int i = 0; i < 30; ++i) frame();  // its timer fires on a gone copy
    EXPECT_TRUE(sm->playingEffects().empty());
}

TEST_F(SoundManagerTest, LoadAudioHandsOverTheClipNamedAfterThePath) {
    std::shared_ptr<engine::AudioClip> got;
    int calls = 0;
    sm->loadAudio("Sound/Voice/bye", [&](const std::shared_ptr<engine::AudioClip>& c) { got = c, ++calls; });
    sm->loadAudio("Sound/Voice/missing", [&](const std::shared_ptr<engine::AudioClip>&) { ++calls; });
    stepFrames(10);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->name(), "bye");
    EXPECT_NEAR(got->length(), 0.5f, 1e-3);
    // Only the existing clip leads to a call. For a path without a bundle the callback is not run
    // at all, not even with null.
    EXPECT_EQ(calls, 1);
}

// SDL's disk driver writes the mix to a file: the click is heard, and after effects go off at
// volume 0 nothing is.
class SoundOutputTest : public SoundManagerTest {
protected:
    void TearDown() override {
        // The backend is removed before the base class tears down the engine, also when a test
        // ended early with the device open.
        engine::Audio::setBackend(nullptr);
        SoundManagerTest::TearDown();
    }
    int peakOfClick(bool effectsOff) {
        const auto path = std::filesystem::temp_directory_path() / ("tamlo-sound-" + std::to_string(::getpid()) + ".raw");
        ::setenv("SDL_AUDIODRIVER", "disk", 1);
        ::setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
        // SDL reads the driver variable when audio is opened, so it is set just before this call
        // and put back to "dummy" right after, which keeps later openings off the disk driver.
        const bool opened = engine::sdl::installMixerBackend();
        ::setenv("SDL_AUDIODRIVER", "dummy", 1);
        EXPECT_TRUE(opened);
        // Returns -1 when no device could be opened, a value that neither caller accepts as a
        // peak.
        if (!opened) return -1;
        sm->setEffectSound(true, 1);
        // Effects go on first and then off at volume 0, so the silent run covers the switch-over
        // and not just the initial state.
        if (effectsOff) sm->setEffectSound(false, 0);
        sm->playClip("Sound/UI/click", 0, SoundType::Normal);
        for (int i = 0; i < 20; ++i) {
            frame(0.02);
            // The mixer runs on real time, not on the engine's dt, so each 0.02 s frame also waits
            // 20 ms. Without the wait the loop would end before the click had been mixed.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        engine::Audio::setBackend(nullptr);  // closes the device, which finishes the file
        const std::string raw = readFile(path);
        std::filesystem::remove(path);
        // This holds for the silent run too: silence is written out as samples, so an empty file
        // would mean that the driver did not run.
        EXPECT_GT(raw.size(), 1000u) << "the disk driver wrote the mix";
        int peak = 0;
        for (size_t i = 0; i + 1 < raw.size(); i += 2) {
            // Two bytes make one little-endian sample: 0x34 0x12 gives 0x1234. The casts to
            // uint8_t stop a negative char from spreading its sign into the high byte.
            int16_t v = static_cast<int16_t>(static_cast<uint8_t>(raw[i]) | (static_cast<uint8_t>(raw[i + 1]) << 8));
            // Widening to int first lets -32768 become 32768, which does not fit in 16 bits.
            peak = std::max(peak, std::abs(static_cast<int>(v)));
        }
        return peak;
    }
};

TEST_F(SoundOutputTest, ClickIsHeardAndSilentOnceEffectsAreOff) {
    EXPECT_GT(peakOfClick(false), 500);
    // Clearing and one frame remove what the first run left behind, so the second recording must
    // be silent by itself: its peak has to be exactly 0.
    sm->Clear();
    frame();
    EXPECT_EQ(peakOfClick(true), 0);
}

}  // namespace
