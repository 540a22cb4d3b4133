/*
 * Implements the longer vector and quaternion operations, including conversions from and to Euler
 * angles, axis turns and look directions. The public functions take and return degrees and work in
 * radians inside. fromEuler and eulerAngles have to keep the same turn order, or a round trip
 * would change the rotation. Nothing here keeps state.
 */
#include "platform/engine/math.h"

#include <algorithm>

namespace engine {

Vector2 Vector2::normalized() const {
    float len = length();
    // A vector this short has no dependable direction, so it becomes zero instead of being divided
    // by almost nothing.
    return len > 1e-5f ? *this / len : Vector2{};
}

Vector3 Vector3::normalized() const {
    float len = length();
    return len > 1e-5f ? *this / len : Vector3{};
}

Vector3 Vector3::moveTowards(Vector3 current, Vector3 target, float maxDelta) {
    Vector3 d = target - current;
    float dist = d.length();
    // Never steps past the target: from 8 towards 10 with maxDelta 3 gives 10. The zero test
    // avoids 0 / 0 when maxDelta is negative.
    if (dist <= maxDelta || dist == 0.0f) return target;
    return current + d / dist * maxDelta;
}

Quaternion Quaternion::fromEuler(Vector3 deg) {
    // Applied about z first, then x, then y: q = qy * qx * qz.
    float hx = deg.x * math::kDegToRad * 0.5f, hy = deg.y * math::kDegToRad * 0.5f, hz = deg.z * math::kDegToRad * 0.5f;
    Quaternion qx{std::sin(hx), 0, 0, std::cos(hx)};
    Quaternion qy{0, std::sin(hy), 0, std::cos(hy)};
    Quaternion qz{0, 0, std::sin(hz), std::cos(hz)};
    return qy * qx * qz;
}

Quaternion Quaternion::angleAxis(float degrees, Vector3 axis) {
    Vector3 n = axis.normalized();
    // Unit quaternions hold the sine and cosine of half the angle: 90 degrees about y gives about
    // (0, 0.707, 0, 0.707).
    float h = degrees * math::kDegToRad * 0.5f;
    float s = std::sin(h);
    return {n.x * s, n.y * s, n.z * s, std::cos(h)};
}

namespace {

float wrapDegrees(float a) {
    a = std::fmod(a, 360.0f);
    if (a < 0) a += 360.0f;
    // Adding 360 to a tiny negative value can round to exactly 360, which becomes 0 here. -90
    // gives 270 and 725 gives 5.
    if (a >= 360.0f) a -= 360.0f;
    return a;
}

// Rotation matrix rows (m[row][col]) to a unit quaternion.
Quaternion fromMatrix(const float m[3][3]) {
    Quaternion q;
    float trace = m[0][0] + m[1][1] + m[2][2];
    // Each branch first finds a component that can't be small and divides by s, four times that
    // component. For a true rotation matrix s is then at least about 2, which keeps rounding
    // errors low.
    if (trace > 0) {
        float s = std::sqrt(trace + 1.0f) * 2;
        q.w = 0.25f * s;
        q.x = (m[2][1] - m[1][2]) / s;
        q.y = (m[0][2] - m[2][0]) / s;
        q.z = (m[1][0] - m[0][1]) / s;
    } else if (m[0][0] > m[1][1] && m[0][0] > m[2][2]) {
        float s = std::sqrt(1.0f + m[0][0] - m[1][1] - m[2][2]) * 2;
        q.w = (m[2][1] - m[1][2]) / s;
        q.x = 0.25f * s;
        q.y = (m[0][1] + m[1][0]) / s;
        q.z = (m[0][2] + m[2][0]) / s;
    } else if (m[1][1] > m[2][2]) {
        float s = std::sqrt(1.0f + m[1][1] - m[0][0] - m[2][2]) * 2;
        q.w = (m[0][2] - m[2][0]) / s;
        q.x = (m[0][1] + m[1][0]) / s;
        q.y = 0.25f * s;
        q.z = (m[1][2] + m[2][1]) / s;
    } else {
        float s = std::sqrt(1.0f + m[2][2] - m[0][0] - m[1][1]) * 2;
        q.w = (m[1][0] - m[0][1]) / s;
        q.x = (m[0][2] + m[2][0]) / s;
        q.y = (m[1][2] + m[2][1]) / s;
        q.z = 0.25f * s;
    }
    return q.normalized();
}

}  // namespace

Quaternion Quaternion::lookRotation(Vector3 forward, Vector3 up) {
    Vector3 f = forward.normalized();
    // A zero forward gives no direction to look in, so the result is no rotation.
    if (f.sqrLength() == 0) return identity();
    Vector3 r = Vector3::cross(up, f).normalized();
    if (r.sqrLength() == 0) {
        // up parallel to forward: any perpendicular right will do.
        r = Vector3::cross(std::fabs(f.y) < 0.9f ? Vector3::up() : Vector3::right(), f).normalized();
    }
    // f and r are perpendicular unit vectors, so u already has length 1.
    Vector3 u = Vector3::cross(f, r);
    // The columns are the right, up and forward axes, so the rotation turns +z onto forward.
    const float m[3][3] = {{r.x, u.x, f.x}, {r.y, u.y, f.y}, {r.z, u.z, f.z}};
    return fromMatrix(m);
}

float Quaternion::angle(const Quaternion& a, const Quaternion& b) {
    // A quaternion and its negative are the same rotation, hence fabs; min keeps rounding from
    // pushing the value out of the range of acos.
    float d = std::min(std::fabs(dot(a.normalized(), b.normalized())), 1.0f);
    // acos is imprecise close to 1, so angles below roughly 0.16 degrees read as 0.
    return d > 1.0f - 1e-6f ? 0.0f : 2.0f * std::acos(d) * math::kRadToDeg;
}

Quaternion Quaternion::slerp(const Quaternion& a, const Quaternion& bIn, float t) {
    t = math::clamp01(t);
    Quaternion b = bIn;
    float d = dot(a, b);
    // Negating b keeps its rotation but makes the blend take the shorter way round.
    if (d < 0) {
        b = {-b.x, -b.y, -b.z, -b.w};
        d = -d;
    }
    // For nearly equal rotations the sine below would be close to 0 as a divisor, so this blends
    // linearly and restores unit length.
    if (d > 0.9995f) {
        return Quaternion{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.w + (b.w - a.w) * t}
            .normalized();
    }
    float theta = std::acos(d);
    float s = std::sin(theta);
    float wa = std::sin((1 - t) * theta) / s, wb = std::sin(t * theta) / s;
    return {a.x * wa + b.x * wb, a.y * wa + b.y * wb, a.z * wa + b.z * wb, a.w * wa + b.w * wb};
}

Vector3 Quaternion::eulerAngles() const {
    Quaternion q = normalized();
    // Rows of the rotation matrix R = Ry * Rx * Rz.
    float m02 = 2 * (q.x * q.z + q.w * q.y);
    float m10 = 2 * (q.x * q.y + q.w * q.z);
    float m11 = 1 - 2 * (q.x * q.x + q.z * q.z);
    float m12 = 2 * (q.y * q.z - q.w * q.x);
    float m22 = 1 - 2 * (q.x * q.x + q.y * q.y);
    float m00 = 1 - 2 * (q.y * q.y + q.z * q.z);
    float m20 = 2 * (q.x * q.z - q.w * q.y);
    // Rounding can push the sine slightly past 1, where asin would return NaN.
    float sx = std::clamp(-m12, -1.0f, 1.0f);
    float x = std::asin(sx);
    float y, z;
    // The four entries used here all carry a factor cos(x), which vanishes near x = 90 or -90
    // degrees and leaves atan2 nothing to work with.
    if (std::fabs(sx) < 0.99999f) {
        y = std::atan2(m02, m22);
        z = std::atan2(m10, m11);
    } else {
        // Gimbal lock: fold the z turn into y.
        y = std::atan2(-m20, m00);
        z = 0;
    }
    return {wrapDegrees(x * math::kRadToDeg), wrapDegrees(y * math::kRadToDeg), wrapDegrees(z * math::kRadToDeg)};
}

Quaternion Quaternion::inverse() const {
    float n = x * x + y * y + z * z + w * w;
    if (n <= 0) return identity();
    // Dividing by the squared length makes this a true inverse for quaternions that aren't unit
    // length too.
    return {-x / n, -y / n, -z / n, w / n};
}

Quaternion Quaternion::normalized() const {
    float n = std::sqrt(x * x + y * y + z * z + w * w);
    if (n < 1e-8f) return identity();
    return {x / n, y / n, z / n, w / n};
}

Vector3 Quaternion::rotate(Vector3 v) const {
    Vector3 u{x, y, z};
    // Gives the same as q * v * inverse(q) with two cross products, but only for a unit
    // quaternion; nothing is normalized here.
    Vector3 t = Vector3::cross(u, v) * 2.0f;
    return v + t * w + Vector3::cross(u, t);
}

}  // namespace engine
