// EventName: copying the script event integers into the framework's fields.
#include "framework/core/event/event_name.h"

#include "framework/core/event/script_host.h"
#include "platform/engine/log/log.h"
#include "platform/lua/state.h"
#include "platform/lua/value.h"

#include <charconv>
#include <cmath>
#include <optional>

namespace TamloFramework::Event {

namespace {

// Copies event integers from the script table EventName into static C++ fields, so both sides
// raise events under the same numbers. Init finds the Lua state and the table, then copyFrom walks
// a fixed list of fields, converts each entry and stores it twice: in the field and in the
// dictionary that getValue reads. Until a copy succeeds, a field keeps its earlier value and
// getValue gives 0 for its name.
#define TAMLO_EVENT_FIELD(name) EventName::Field{#name, &EventName::name}
// The macro turns the field's own name into the script key, so the two spellings must match. A
// field not listed here is not copied.
const EventName::Field allFields[] = {
    TAMLO_EVENT_FIELD(GameStateTest),          TAMLO_EVENT_FIELD(ServerClockOpenDayChange),
    TAMLO_EVENT_FIELD(ServerClockDateChange),  TAMLO_EVENT_FIELD(ServerClockHourChange),
    TAMLO_EVENT_FIELD(EntityBodyInited),       TAMLO_EVENT_FIELD(CSharpEntityEvent),
    TAMLO_EVENT_FIELD(Skill_AttackFrame),      TAMLO_EVENT_FIELD(Skill_AttackOver),
    TAMLO_EVENT_FIELD(Skill_AttackStop),       TAMLO_EVENT_FIELD(ActionEndEvent),
    TAMLO_EVENT_FIELD(SceneData_Loaded),       TAMLO_EVENT_FIELD(HexSceneResLoadBack),
    TAMLO_EVENT_FIELD(EntityFlash),            TAMLO_EVENT_FIELD(CopyEntityAction),
    TAMLO_EVENT_FIELD(WXBackGroundShow),       TAMLO_EVENT_FIELD(GeneralStrikeBack),
    TAMLO_EVENT_FIELD(PreLoadMapAtlasConfigFinish), TAMLO_EVENT_FIELD(PreLoadCopyBgGoFinish),
};
#undef TAMLO_EVENT_FIELD

// Numbers round to the nearest integer (ties to even), integer texts are parsed, booleans give
// 1 or 0; anything else, or a value outside 32 bits, gives nothing.
std::optional<int32_t> toInt32(const lua::Value& v) {
    if (v.isBool()) return v.toBool() ? 1 : 0;
    if (v.isNumber()) {
        const double d = std::nearbyint(v.toNumber());
        // Written as a negated range test so that NaN, which fails both comparisons, is refused
        // too. It must precede the cast, which is undefined for values that do not fit.
        if (!(d >= -2147483648.0 && d <= 2147483647.0)) return std::nullopt;
        return static_cast<int32_t>(d);
    }
    if (v.isString()) {
        std::string s = v.toString();
        size_t b = s.find_first_not_of(" \t");
        size_t e = s.find_last_not_of(" \t");
        if (b == std::string::npos) return std::nullopt;
        const char* first = s.data() + b;
        const char* last = s.data() + e + 1;
        // from_chars accepts a minus sign but not a plus.
        if (*first == '+') ++first;
        int32_t out = 0;
        auto [ptr, ec] = std::from_chars(first, last, out);
        // The whole text must be used up: "12a" stops at the letter and is refused, and
        // "3000000000" fails as out of range.
        if (ec != std::errc() || ptr != last) return std::nullopt;
        return out;
    }
    return std::nullopt;
}

}  // namespace

std::span<const EventName::Field> EventName::fields() { return allFields; }

void EventName::Init() {
    lua::State* state = hostLuaState();
    if (!state) {
        engine::Log::warning("EventName.Init: no Lua state");
        return;
    }
    Init(*state);
}

void EventName::Init(lua::State& state) {
    luaEventName = state.getTable("EventName");
    if (!luaEventName.valid()) return;
    copyFrom(luaEventName);
}

void EventName::copyFrom(const lua::Table& table) {
    for (const Field& f : allFields) {
        const lua::Value entry = table.get(f.name);
        // An absent entry is passed over without a warning, and values from an earlier copy stay
        // in place.
        if (entry.isNil()) continue;
        const std::optional<int32_t> value = toInt32(entry);
        if (!value) {
            engine::Log::warning(std::string("EventName.") + f.name + " is not a 32-bit integer; kept " +
                                 std::to_string(*f.value));
            continue;
        }
        *f.value = *value;
        _valueDic[f.name] = *value;
    }
}

int32_t EventName::getValue(std::string_view key) {
    auto it = _valueDic.find(std::string(key));
    // A result of 0 can mean an unknown name or an entry whose value is 0.
    return it == _valueDic.end() ? 0 : it->second;
}

}  // namespace TamloFramework::Event
