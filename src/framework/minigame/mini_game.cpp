/*
 * Registers the mini-game's components by name, fills their authored fields from JSON, and adapts
 * engine input to canvas pointer samples. registerTypes adds a reader for the types that have
 * authored fields; a reader checks the component's type, walks the JSON keys, and stops with a
 * message in error at the first key it cannot take. Asset lists go through readAssetList, which
 * asks the resolver for each path. Separately, InputPointerFeed rebuilds its samples on the first
 * query of a frame, and usePointerInputIfUnset installs it only if the canvas has no source.
 */
#include "framework/minigame/mini_game.h"

#include <nlohmann/json.hpp>

#include "framework/minigame/game1.h"
#include "framework/minigame/game_item.h"
#include "framework/minigame/joy_stick.h"
#include "framework/minigame/small_game.h"
#include "platform/engine/assets/scene_template.h"
#include "platform/engine/input.h"
#include "platform/engine/time.h"
#include "platform/ui/canvas/canvas_types.h"
#include "platform/ui/canvas/pointer_events.h"

namespace MiniGame {

namespace {

using json = nlohmann::json;

// Reads entries that are null or objects with an "asset" path, keeping order and count so that an
// index in the JSON is the same index in out. A bad entry ends the read midway, and out then holds
// the entries before it.
template <class T>
bool readAssetList(const json& v, const engine::AssetResolver& resolve, std::vector<std::shared_ptr<T>>& out,
                   const std::string& what, std::string& error) {
    // The comma expression sets error and then returns false; the readers below use the same form.
    if (!v.is_array()) return error = what + " is no list", false;
    out.clear();
    for (const auto& e : v) {
        // An empty entry stays empty: the pool reports it when it is asked for.
        if (e.is_null()) {
            out.push_back(nullptr);
            continue;
        }
        if (!e.is_object() || !e.contains("asset") || !e["asset"].is_string()) {
            return error = what + " holds no asset reference", false;
        }
        const std::string path = e["asset"].get<std::string>();
        // A missing resolver, an unresolved path and an asset of another type all come out null
        // here and give the same error.
        auto asset = std::dynamic_pointer_cast<T>(resolve ? resolve(path) : nullptr);
        if (!asset) return error = what + ": no loaded " + path, false;
        out.push_back(std::move(asset));
    }
    return true;
}

// out is written only after all three elements proved numeric, so a failure leaves it as it was.
bool readVector3(const json& v, engine::Vector3& out) {
    if (!v.is_array() || v.size() != 3) return false;
    for (const auto& x : v)
        if (!x.is_number()) return false;
    out = {v[0].get<float>(), v[1].get<float>(), v[2].get<float>()};
    return true;
}

// A key may be absent, and the component then keeps its default, but an unknown key is an error.
// Fields set before the error stay set.
bool readSmallGame(engine::Component& c, const json& fields, const engine::AssetResolver& resolve, std::string& error) {
    auto* g = dynamic_cast<SmallGame*>(&c);
    if (!g) return error = "SmallGame fields given to another component type", false;
    for (const auto& [key, v] : fields.items()) {
        // 50 is taken, while 50.5 or a quoted 50 fails this test and ends in the error branch
        // below.
        if (key == "AutoTurnTimer" && v.is_number_integer()) {
            g->AutoTurnTimer = v.get<int>();
        } else if (key == "sp_Times") {
            if (!readAssetList(v, resolve, g->sp_Times, "SmallGame.sp_Times", error)) return false;
        } else {
            return error = "SmallGame has no field " + key + " of that kind", false;
        }
    }
    return true;
}

bool readGame1(engine::Component& c, const json& fields, const engine::AssetResolver& resolve, std::string& error) {
    auto* g = dynamic_cast<Game1*>(&c);
    if (!g) return error = "Game1 fields given to another component type", false;
    for (const auto& [key, v] : fields.items()) {
        if (key == "templates_Game") {
            if (!readAssetList(v, resolve, g->templates_Game, "Game1.templates_Game", error)) return false;
        } else if (key == "Enemys_Range" && readVector3(v, g->Enemys_Range)) {
        } else {
            // Reached too when Enemys_Range is not three numbers: the condition above does the
            // reading itself, which is why its own branch is empty.
            return error = "Game1 has no field " + key + " of that kind", false;
        }
    }
    return true;
}

// Builds a reader for a type with one sprite list. List is a member pointer fixed at compile time;
// listName is the matching JSON key, captured by value because the reader outlives this call.
template <class T, std::vector<std::shared_ptr<engine::Sprite>> T::*List>
engine::ComponentFields::Reader spritesReader(std::string listName) {
    return [listName](engine::Component& c, const json& fields, const engine::AssetResolver& resolve, std::string& error) {
        auto* item = dynamic_cast<T*>(&c);
        if (!item) return error = std::string(T::kTypeName) + " fields given to another component type", false;
        for (const auto& [key, v] : fields.items()) {
            if (key == listName) {
                if (!readAssetList(v, resolve, item->*List, std::string(T::kTypeName) + "." + key, error)) return false;
            } else if constexpr (std::is_same_v<T, HurtItem>) {
                // Compiled for HurtItem alone, so the other item types need no font_TimeMax
                // member.
                if (key == "font_TimeMax" && v.is_number()) {
                    item->font_TimeMax = v.template get<float>();
                } else {
                    return error = std::string(T::kTypeName) + " has no field " + key + " of that kind", false;
                }
            } else {
                return error = std::string(T::kTypeName) + " has no field " + key + " of that kind", false;
            }
        }
        return true;
    };
}

// Leaves alone what is already registered under the name, so repeated calls add nothing. Type and
// reader are checked separately: a type registered earlier without a reader still gets one.
template <class T>
void add(engine::ComponentFields::Reader reader = nullptr) {
    std::string name(T::kTypeName);
    if (!engine::ComponentRegistry::isRegistered(name)) engine::ComponentRegistry::registerType<T>(name);
    if (reader && !engine::ComponentFields::reader(name)) engine::ComponentFields::registerReader(name, std::move(reader));
}

}  // namespace

void registerTypes() {
    engine::registerAssetComponentTypes();
    ui::canvas::registerCanvasComponentTypes();
    add<SmallGame>(readSmallGame);
    add<View1>();
    add<View2>();
    add<View3>();
    add<Game1>(readGame1);
    add<GameItem>();
    add<KingItem>();
    add<EnemyItem>(spritesReader<EnemyItem, &EnemyItem::item_Icons>("item_Icons"));
    add<BulletItem>();
    add<DropItem>(spritesReader<DropItem, &DropItem::item_Icons>("item_Icons"));
    add<HurtItem>(spritesReader<HurtItem, &HurtItem::hurt_Nums>("hurt_Nums"));
    add<JoyStick>();
}

// Both getters come through here, so whichever is called first in a frame rebuilds the samples,
// and later calls in that frame see the same set and serial.
void InputPointerFeed::refresh() const {
    uint64_t frame = engine::Time::frameCount();
    // frame_ starts at UINT64_MAX, so frame 0 also counts as new.
    if (frame == frame_) return;
    frame_ = frame;
    ++serial_;
    samples_.clear();
    for (const engine::PointerEvent& e : engine::Input::events()) {
        // An event type other than Down, Move or Up becomes Cancel.
        ui::PointerPhase phase = e.type == engine::PointerEvent::Type::Down ? ui::PointerPhase::Down
                                 : e.type == engine::PointerEvent::Type::Move ? ui::PointerPhase::Move
                                 : e.type == engine::PointerEvent::Type::Up   ? ui::PointerPhase::Up
                                                                              : ui::PointerPhase::Cancel;
        samples_.push_back({e.pointerId, phase, e.position});
    }
}

const std::vector<ui::PointerSample>& InputPointerFeed::framePointers() const {
    refresh();
    return samples_;
}

uint64_t InputPointerFeed::frameSerial() const {
    refresh();
    return serial_;
}

void usePointerInputIfUnset() {
    // Static because setSource is given its address, which must stay valid after this function
    // returns.
    static InputPointerFeed feed;
    if (!ui::canvas::PointerEvents::source()) ui::canvas::PointerEvents::setSource(&feed);
}

}  // namespace MiniGame
