// Action ids and the registry that maps ids, action names, animator state names and state hashes,
// read once from the scripts' "ActionName" table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace lua {
class State;
}

namespace TamloGame {

class ActionName {
public:
    static constexpr int32_t Idle = 0, Run = 1, BattleStand = 2, BattleRun = 3, DirectRun = 4, Touch = 6,
                             Attack01 = 10, Attack02 = 11, Hurt01 = 40, Death = 41;

    class ActionName_Lua {
    public:
        bool isInit = false;
        std::unordered_map<std::string, int32_t> allActionId;
        std::unordered_map<int32_t, int32_t> hashToName;
        std::unordered_map<std::string, std::string> allActionName;
        std::unordered_map<std::string, int32_t> hashToActionName;
        std::unordered_map<int32_t, std::string> actionIdToName;
        std::unordered_map<int32_t, int32_t> actionNameToHash;

        // From the Lua host's state; false (retried on the next lookup) without a state or table.
        bool init();
        bool init(lua::State& state);
        void reset();

        int32_t getActionIdByName(std::string_view name);
        std::optional<std::string> getActionNameById(int32_t id);
        std::optional<std::string> getActionNameById(std::string_view key);
        int32_t getActionHashByName(std::string_view name);
        int32_t getActionIdByHash(int32_t hash);

    private:
        void ensure() {
            if (!isInit) init();
        }
    };

    static ActionName_Lua& action();

    static std::optional<std::string> getStrName(int32_t actionName) { return action().getActionNameById(actionName); }
    static int32_t getActionNameByActionHasId(int32_t hash) { return action().getActionIdByHash(hash); }
    static bool isDeathAction(int32_t id);
    static bool isMountAction(int32_t id);
    static bool isSwimAction(int32_t id);
    static bool isRepeatedAction(int32_t id);
    static bool isBeCtrlAction(int32_t id);
    static bool isAttackAction(int32_t id);
    static bool isNormal(int32_t id);
    static bool isInjury(int32_t id);
};

}  // namespace TamloGame
