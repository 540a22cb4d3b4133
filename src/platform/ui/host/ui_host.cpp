/*
 * Connects the UI to the engine by registering callbacks: install() hands over the draw function,
 * the pointer source, the text measurer and the sound player, and adds a per-frame listener for
 * typed text. From then on the engine and the UI call in here. The callbacks share one HostState,
 * which also remembers what is registered, so install() can be repeated without doubling anything.
 */
#include "platform/ui/host/ui_host.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <set>

#include "platform/engine/assets/asset_bundle.h"
#include "platform/engine/assets/audio_source.h"
#include "platform/engine/engine.h"
#include "platform/engine/input.h"
#include "platform/engine/log/log.h"
#include "platform/engine/render_backend.h"
#include "platform/engine/scene_object.h"
#include "platform/ui/canvas/canvas_renderer.h"
#include "platform/ui/canvas/pointer_events.h"
#include "platform/ui/input_pointer_source.h"
#include "platform/ui/ui_config.h"
#include "platform/ui/ui_draw.h"
#include "platform/ui/ui_objects.h"
#include "platform/ui/ui_package.h"

namespace ui::host {

namespace {

// drawPass is 0 while no pass is registered. hookedEngine is the serial of the engine that has the
// text listener, and it outlives uninstall().
struct HostState {
    InputPointerSource pointers;
    uint64_t drawPass = 0;
    uint64_t hookedEngine = 0;
    bool installed = false;
    engine::ObjectRef<engine::AudioSource> sound;
    std::set<std::string> missingSounds;  // each logged once
};

// Built on first use and kept until the program ends, so the address of its pointer source stays
// valid for those who were given it.
HostState& st() {
    static HostState s;
    return s;
}

void drawUi(engine::RenderBackend& backend) {
    drawItems(backend, UITree::instance().collect());
    for (const canvas::CanvasDrawList& list : canvas::CanvasRenderer::collectAll()) drawItems(backend, list.items);
}

float measure(const std::string& text, const std::string& font, float size) {
    engine::TextStyle style;
    style.font = dynamic_cast<const engine::Font*>(UIConfig::findFont(font));
    // Sizes are rounded to whole pixels and kept at 1 or more: 13.5 measures as 14, and 0.3 as 1
    // rather than 0.
    style.fontSize = std::max(1, static_cast<int>(std::lround(size)));
    style.wrap = false;
    // With no engine there is no active backend to ask, so a plain RenderBackend does the
    // measuring.
    if (!engine::Engine::hasInstance()) return engine::RenderBackend{}.measureText(style, text, 0).x;
    return engine::Engine::instance().renderBackend().measureText(style, text, 0).x;
}

void playSound(const std::string& url, float volume) {
    auto clip = findSoundClip(url);
    if (!clip) {
        // insert() reports true only for a URL not seen before, so a missing sound that is asked
        // for repeatedly gives one warning until uninstall() clears the set.
        if (st().missingSounds.insert(url).second) engine::Log::warning("UI sound not found: " + url);
        return;
    }
    // There is one source for all interface sounds, so each new sound replaces the clip and volume
    // of the one before.
    engine::AudioSource* source = interfaceSoundSource();
    source->setClip(std::move(clip));
    source->setVolume(volume);
    source->play();
}

// The frame's typed text and editing keys, in the order they came: text before a key goes in
// first, so typing then Enter submits what was typed.
void editFocusedInput() {
    const std::string& typed = engine::Input::inputString();
    size_t at = 0;
    UITree& tree = UITree::instance();
    for (const engine::KeyEvent& k : engine::Input::keyEvents()) {
        if (!k.down) continue;
        // textOffset says how much of the text came before this key. With "abc" typed and a key at
        // offset 2, "ab" goes in, the key acts, and "c" follows after the loop. The min keeps a
        // larger offset within the text.
        const size_t end = std::min(k.textOffset, typed.size());
        if (end > at) tree.inputText(typed.substr(at, end - at));
        // Never moves back, so a key with a smaller offset cannot make text go in twice.
        at = std::max(at, end);
        // Read again for each key, since an earlier key in the same frame may have moved or
        // cleared the focus.
        UITextInput* focus = tree.focus();
        if (!focus) continue;
        const bool shift = engine::Input::getKey("leftshift") || engine::Input::getKey("rightshift");
        if (k.key == "backspace") {
            focus->deleteBackward();
        } else if (k.key == "delete") {
            focus->deleteForward();
        } else if (k.key == "left" || k.key == "right") {
            focus->moveCaret(k.key == "left" ? -1 : 1, shift);
        } else if (k.key == "home") {
            focus->moveCaretTo(0, shift);
        } else if (k.key == "end") {
            focus->moveCaretTo(INT_MAX, shift);
        } else if ((k.key == "return" || k.key == "keypadenter") && !k.repeat) {
            // Repeats are left out here and for Escape, so holding Enter submits once, while held
            // Backspace, Delete and arrow keys keep acting.
            focus->submit();
        } else if (k.key == "escape" && !k.repeat) {
            tree.setFocus(nullptr);
        }
    }
    if (at < typed.size()) tree.inputText(typed.substr(at));
}

}  // namespace

void install() {
    HostState& s = st();
    s.installed = true;
    if (!s.drawPass) s.drawPass = engine::addDrawPass(engine::kUiPassOrder, drawUi);
    canvas::PointerEvents::setSource(&s.pointers);
    UITree::instance().setPointerSource(&s.pointers);
    UIConfig::setTextMeasurer(measure);
    UIConfig::setSoundPlayer(playSound);
    engine::Engine& e = engine::Engine::instance();
    // A new engine has a new serial and none of the old listeners, so the text listener is added
    // again for it, but not twice for the same engine.
    if (s.hookedEngine != e.serial()) {
        s.hookedEngine = e.serial();
        e.addFrameListener(engine::FramePhase::Update, [] {
            if (st().installed) editFocusedInput();
        });
    }
}

void uninstall() {
    HostState& s = st();
    s.installed = false;
    if (s.drawPass) engine::removeDrawPass(s.drawPass);
    s.drawPass = 0;
    // Another source may have been set since install(); only our own is taken away.
    if (canvas::PointerEvents::source() == &s.pointers) canvas::PointerEvents::setSource(nullptr);
    UITree::instance().setPointerSource(nullptr);
    UIConfig::setTextMeasurer(nullptr);
    UIConfig::setSoundPlayer(nullptr);
    s.missingSounds.clear();
    // The text listener stays with its engine (idle while uninstalled): a later install on the same
    // engine must not add a second one.
}

const PointerSource& pointerSource() { return st().pointers; }

std::shared_ptr<engine::AudioClip> findSoundClip(const std::string& url) {
    if (url.empty()) return nullptr;
    const PackageItem* item = url.rfind("ui://", 0) == 0 ? UIPackage::getItemByURL(url) : nullptr;
    const std::string& path = item ? item->file : url;
    if (path.empty()) return nullptr;
    return std::dynamic_pointer_cast<engine::AudioClip>(engine::AssetBundle::findLoadedAsset(path));
}

engine::AudioSource* interfaceSoundSource() {
    HostState& s = st();
    // The object is made again whenever the stored reference no longer yields a source.
    if (engine::AudioSource* a = s.sound.get()) return a;
    engine::Engine& e = engine::Engine::instance();
    engine::SceneObject* o = e.createSceneObject("UISound");
    e.dontDestroyOnLoad(o);
    auto* source = o->addComponent<engine::AudioSource>();
    source->setPlayOnAwake(false);
    s.sound = source;
    return source;
}

}  // namespace ui::host
