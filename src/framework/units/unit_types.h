// The shared constant sets and small value records of the units subsystem.
#pragma once

#include <cstdint>

#include "platform/engine/math.h"

namespace TamloGame {

enum class TrackType : int32_t {
    StraightTrack = 0, ParabolaTrack = 1, LaserTrack = 2, ActionTrack = 3, SpecialHangTrack = 6, ShootOff = 10
};
enum class DragType : int32_t { None = 0, HOnly = 1, VOnly = 2, Free = 3 };
enum class ModelSettingType : int32_t { Normal = 0, MainCity = 1 };

struct FollowType {
    static constexpr int32_t Selected = 1, Track = 2, SelfEffect = 3, TargetPosEffect = 4, AttackDis = 5,
                             TargetPos = 6;
};
struct MoveState {
    static constexpr int32_t Normal = 0, Flash = 1, Charge = 2;
};
struct AIUpdateReason {
    static constexpr int32_t forceUpdate = 0, MoveAI = 1, BeatBackAI = 2;
};
struct SendToLuaType {
    static constexpr int32_t AnimationEvent = 0;
};
struct EffectEventCode {
    static constexpr int32_t templateLoad = 0, trackBack = 1, attackFrame = 2;
};
struct FightDir {
    static constexpr int32_t Left = -1, Right = 1;
};
struct GeneralEffectType {
    static constexpr int32_t EffectStrikeBack = 1;
};

class EnumeTypes {};

struct FSMStateMsg {
    int32_t EventName = 0;
};

struct NextPosition {
    bool hasPos = false;
    engine::Vector3 position{0, 0, 0};
};

// The scene facts the units read and the world scene sets: the battle time scale, the fight
// rectangle and the hex grid's cell-to-world conversion.
struct FightRange {
    int32_t minX = 0, minY = 0, maxX = 0, maxY = 0;
};

}  // namespace TamloGame
