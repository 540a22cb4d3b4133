/*
 * Computes a ballistic arc in closed form, so a position depends only on the time asked for and
 * not on earlier steps. Init has to run first: it derives the rise and fall times and the launch
 * velocity that GetPosition evaluates. setTime then moves the stored position along that arc.
 */
#include "framework/units/parabola_path.h"

#include <algorithm>
#include <cmath>

namespace TamloGame {

float ParabolaPath::Init(engine::Vector3 start, engine::Vector3 end, float speed, float height, float gravity) {
    m_start = start;
    m_end = end;
    m_height = height;
    m_gravity = gravity;
    m_position = start;
    m_time = 0;
    const float top = std::max(start.y, end.y) + height;
    const float up = top - start.y;
    const float down = top - end.y;
    const float length = (end - start).length();
    // The negated comparisons also catch NaN, which would pass a plain "height < 0".
    if (!(height >= 0) || !(gravity < 0) || up + down + length <= 0) {
        // Nothing to fly: a root of a negative number or a division by zero otherwise.
        m_upTime = m_downTime = m_totalTime = 0;
        m_velocityStart = {0, 0, 0};
        return 1.0f;
    }
    // Time to cover a height h from rest is sqrt(2h / |g|). With both ends at y 0, height 2 and
    // gravity -4, each half takes 1 and the launch speed is 4 upwards.
    m_upTime = std::sqrt(-2.0f / gravity * up);
    m_downTime = std::sqrt(-2.0f / gravity * down);
    m_totalTime = m_upTime + m_downTime;
    if (m_totalTime <= 0) {
        // Level ends with no height: straight along the ground in no time.
        m_velocityStart = {0, 0, 0};
        return 1.0f;
    }
    m_velocityStart = {(end.x - start.x) / m_totalTime, -(m_upTime * gravity), (end.z - start.z) / m_totalTime};
    // The path length is approximated by rise plus fall plus the straight distance. Rise 2, fall
    // 2, distance 4, speed 4 and total time 2 give 2 * 4 / 8 = 1.
    return m_totalTime * speed / (up + down + length);
}

engine::Vector3 ParabolaPath::GetPosition(float t) const {
    if (t == 0) return m_start;
    // Returns the stored end itself, so rounding in the formula below cannot leave the mover
    // slightly off its goal.
    if (t == m_totalTime) return m_end;
    return {m_start.x + m_velocityStart.x * t, m_start.y + m_velocityStart.y * t + 0.5f * m_gravity * t * t,
            m_start.z + m_velocityStart.z * t};
}

void ParabolaPath::setTime(float value) {
    // Without the clamp, times outside the flight extrapolate the parabola beyond its ends.
    if (isClampStartEnd) value = std::clamp(value, 0.0f, m_totalTime);
    m_time = value;
    m_position = GetPosition(m_time);
}

}  // namespace TamloGame
