// A ballistic arc from a start to an end point with a given height above the higher of the two
// (gravity along y); shared by projectiles and the knock-back.
#pragma once

#include "platform/engine/math.h"

namespace TamloGame {

class ParabolaPath {
public:
    bool isClampStartEnd = false;

    // Returns the time scale that makes the moving point cover the arc's length at `speed` units per
    // second. Degenerate arcs (no height and no distance, a negative height, gravity that does not
    // pull down) give a zero-length arc that ends at once, and a time scale of 1.
    float Init(engine::Vector3 start, engine::Vector3 end, float speed, float height, float gravity);
    engine::Vector3 GetPosition(float t) const;

    engine::Vector3 start() const { return m_start; }
    engine::Vector3 end() const { return m_end; }
    float height() const { return m_height; }
    float gravity() const { return m_gravity; }
    float upTime() const { return m_upTime; }
    float downTime() const { return m_downTime; }
    float totalTime() const { return m_totalTime; }
    engine::Vector3 velocityStart() const { return m_velocityStart; }
    engine::Vector3 position() const { return m_position; }
    engine::Vector3 top() const { return GetPosition(m_upTime); }
    float time() const { return m_time; }
    void setTime(float value);

private:
    engine::Vector3 m_start{0, 0, 0}, m_end{0, 0, 0};
    float m_height = 0, m_gravity = 0, m_upTime = 0, m_downTime = 0, m_totalTime = 0;
    engine::Vector3 m_velocityStart{0, 0, 0};
    engine::Vector3 m_position{0, 0, 0};
    float m_time = 0;
};

}  // namespace TamloGame
