// Puts the UI on the engine: both UIs drawn in the UI pass (the toolkit stage, then the canvases,
// overlays on top), pointers, typed text and the editing keys (Backspace, Enter submits, Escape
// leaves the field) read from engine::Input, text measured by the render backend, and the toolkit's interface sounds played through an audio source.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/pointer_source.h"

namespace engine {
class AudioClip;
class AudioSource;
}  // namespace engine

namespace ui::host {

// Once per engine (again after an engine reset): frame listeners belong to the engine instance.
void install();
// Removes the draw pass and forgets the sources, measurer and sound player (tests).
void uninstall();

// What the canvas event system and the toolkit stage read: the frame's Input events.
const PointerSource& pointerSource();

// The clip a sound URL names: a toolkit package sound item (its file) or an asset path, looked up
// in the open bundles; nullptr when none holds it.
std::shared_ptr<engine::AudioClip> findSoundClip(const std::string& url);
// The source interface sounds play on (made on first use, kept across scene loads).
engine::AudioSource* interfaceSoundSource();

}  // namespace ui::host
