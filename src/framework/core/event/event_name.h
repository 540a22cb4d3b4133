// EventName: the event integers, copied from the scripts' global table "EventName".
#pragma once

#include "platform/lua/ref.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace lua {
class State;
}

namespace TamloFramework::Event {

class EventName {
public:
    // Each stays 0 until Init finds the script entry of the same name.
    static inline int32_t GameStateTest = 0;
    static inline int32_t ServerClockOpenDayChange = 0;
    static inline int32_t ServerClockDateChange = 0;
    static inline int32_t ServerClockHourChange = 0;
    static inline int32_t EntityBodyInited = 0;
    static inline int32_t CSharpEntityEvent = 0;
    static inline int32_t Skill_AttackFrame = 0;
    static inline int32_t Skill_AttackOver = 0;
    static inline int32_t Skill_AttackStop = 0;
    static inline int32_t ActionEndEvent = 0;
    static inline int32_t SceneData_Loaded = 0;
    static inline int32_t HexSceneResLoadBack = 0;
    static inline int32_t EntityFlash = 0;
    static inline int32_t CopyEntityAction = 0;
    static inline int32_t WXBackGroundShow = 0;
    static inline int32_t GeneralStrikeBack = 0;
    static inline int32_t PreLoadMapAtlasConfigFinish = 0;
    static inline int32_t PreLoadCopyBgGoFinish = 0;

    // The script table, kept after Init.
    static inline lua::Table luaEventName;

    // Reads "EventName" from the Lua state of LuaManager.instance; without a host or state the
    // fields keep their values.
    static void Init();
    // Reads "EventName" from `state`. An absent table (logged by the state) or an absent entry
    // leaves the fields as they are; an entry that is no 32-bit integer is logged and skipped.
    static void Init(lua::State& state);

    // The value Init recorded under `key`, or 0.
    static int32_t getValue(std::string_view key);

    // Name and address of every field, in declaration order.
    struct Field {
        const char* name;
        int32_t* value;
    };
    static std::span<const Field> fields();

private:
    static void copyFrom(const lua::Table& table);
    static inline std::unordered_map<std::string, int32_t> _valueDic;
};

}  // namespace TamloFramework::Event
