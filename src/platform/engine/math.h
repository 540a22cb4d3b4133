// Small value types for positions, rotations, colours and rectangles (left-handed, y up, z forward).
#pragma once

#include <cmath>
#include <cstdint>

namespace engine {

// Equality compares the floats exactly, so computed results are better compared with a tolerance,
// as math::approximately does.
struct Vector2 {
    float x = 0, y = 0;

    constexpr Vector2() = default;
    constexpr Vector2(float x_, float y_) : x(x_), y(y_) {}

    static constexpr Vector2 zero() { return {0, 0}; }
    static constexpr Vector2 one() { return {1, 1}; }

    constexpr Vector2 operator+(Vector2 o) const { return {x + o.x, y + o.y}; }
    constexpr Vector2 operator-(Vector2 o) const { return {x - o.x, y - o.y}; }
    constexpr Vector2 operator-() const { return {-x, -y}; }
    constexpr Vector2 operator*(float s) const { return {x * s, y * s}; }
    // The divisor is not checked: dividing by zero gives infinities or NaN, so callers must rule
    // it out first.
    constexpr Vector2 operator/(float s) const { return {x / s, y / s}; }
    Vector2& operator+=(Vector2 o) { x += o.x; y += o.y; return *this; }
    Vector2& operator-=(Vector2 o) { x -= o.x; y -= o.y; return *this; }
    Vector2& operator*=(float s) { x *= s; y *= s; return *this; }
    constexpr bool operator==(const Vector2&) const = default;

    float length() const { return std::sqrt(x * x + y * y); }
    // Saves the square root, which is enough for ordering lengths or comparing with a squared
    // limit: (3, 4) gives 25 here and 5 from length().
    constexpr float sqrLength() const { return x * x + y * y; }
    Vector2 normalized() const;
    static constexpr float dot(Vector2 a, Vector2 b) { return a.x * b.x + a.y * b.y; }
    static float distance(Vector2 a, Vector2 b) { return (a - b).length(); }
    // t is not clamped, so values outside 0 to 1 extrapolate: from (0, 0) to (10, 0), t = 1.5
    // gives (15, 0). Clamp with math::clamp01 where that is unwanted.
    static constexpr Vector2 lerp(Vector2 a, Vector2 b, float t) { return a + (b - a) * t; }
};
// Lets the scalar stand on the left; it forwards to the member operator so both orders give the
// same result.
constexpr Vector2 operator*(float s, Vector2 v) { return v * s; }

struct Vector3 {
    float x = 0, y = 0, z = 0;

    constexpr Vector3() = default;
    // z may be left out, which puts the point on the z = 0 plane.
    constexpr Vector3(float x_, float y_, float z_ = 0) : x(x_), y(y_), z(z_) {}
    // Explicit, so a Vector2 does not turn into a Vector3 unnoticed where a function expects three
    // components.
    constexpr explicit Vector3(Vector2 v) : x(v.x), y(v.y), z(0) {}

    static constexpr Vector3 zero() { return {0, 0, 0}; }
    static constexpr Vector3 one() { return {1, 1, 1}; }
    static constexpr Vector3 up() { return {0, 1, 0}; }
    static constexpr Vector3 down() { return {0, -1, 0}; }
    static constexpr Vector3 right() { return {1, 0, 0}; }
    static constexpr Vector3 left() { return {-1, 0, 0}; }
    static constexpr Vector3 forward() { return {0, 0, 1}; }
    static constexpr Vector3 back() { return {0, 0, -1}; }

    constexpr Vector3 operator+(Vector3 o) const { return {x + o.x, y + o.y, z + o.z}; }
    constexpr Vector3 operator-(Vector3 o) const { return {x - o.x, y - o.y, z - o.z}; }
    constexpr Vector3 operator-() const { return {-x, -y, -z}; }
    constexpr Vector3 operator*(float s) const { return {x * s, y * s, z * s}; }
    constexpr Vector3 operator/(float s) const { return {x / s, y / s, z / s}; }
    Vector3& operator+=(Vector3 o) { x += o.x; y += o.y; z += o.z; return *this; }
    Vector3& operator-=(Vector3 o) { x -= o.x; y -= o.y; z -= o.z; return *this; }
    Vector3& operator*=(float s) { x *= s; y *= s; z *= s; return *this; }
    Vector3& operator/=(float s) { x /= s; y /= s; z /= s; return *this; }
    constexpr bool operator==(const Vector3&) const = default;

    constexpr Vector2 xy() const { return {x, y}; }
    float length() const { return std::sqrt(x * x + y * y + z * z); }
    constexpr float sqrLength() const { return x * x + y * y + z * z; }
    Vector3 normalized() const;
    static constexpr float dot(Vector3 a, Vector3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
    // The order of the arguments sets the sign: cross(right(), up()) gives (0, 0, 1), which is
    // forward(), and swapping them gives back().
    static constexpr Vector3 cross(Vector3 a, Vector3 b) {
        return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    }
    // Multiplies component by component and stays a vector, unlike dot, which sums the products.
    static constexpr Vector3 scale(Vector3 a, Vector3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
    static float distance(Vector3 a, Vector3 b) { return (a - b).length(); }
    // Unclamped like the Vector2 form. At t = 1 the result is a + (b - a), which rounding can
    // leave slightly off b, so do not test for arrival with ==.
    static constexpr Vector3 lerp(Vector3 a, Vector3 b, float t) { return a + (b - a) * t; }
    // Moves from current towards target by at most maxDelta without overshooting.
    static Vector3 moveTowards(Vector3 current, Vector3 target, float maxDelta);
};
constexpr Vector3 operator*(float s, Vector3 v) { return v * s; }

struct Quaternion {
    // The defaults form the identity rotation. An all-zero quaternion is not a rotation, so w must
    // start at 1.
    float x = 0, y = 0, z = 0, w = 1;

    constexpr Quaternion() = default;
    constexpr Quaternion(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}

    static constexpr Quaternion identity() { return {0, 0, 0, 1}; }
    // Euler angles in degrees, applied about z, then x, then y.
    static Quaternion fromEuler(Vector3 degrees);
    static Quaternion fromEuler(float x, float y, float z) { return fromEuler(Vector3{x, y, z}); }
    static Quaternion angleAxis(float degrees, Vector3 axis);
    // Rotation whose forward is `forward` and whose up is as close to `up` as possible.
    static Quaternion lookRotation(Vector3 forward, Vector3 up = Vector3::up());
    static float angle(const Quaternion& a, const Quaternion& b);
    static Quaternion slerp(const Quaternion& a, const Quaternion& b, float t);
    // For unit quaternions this is the cosine of half the angle between them, up to sign: q and -q
    // are the same rotation but give dot products of opposite sign.
    static constexpr float dot(const Quaternion& a, const Quaternion& b) {
        return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
    }

    // Euler angles in degrees, each in [0, 360).
    Vector3 eulerAngles() const;
    Quaternion inverse() const;
    Quaternion normalized() const;

    // Hamilton product, so the order of the operands matters: (1, 0, 0, 0) * (0, 1, 0, 0) gives
    // (0, 0, 1, 0), while the swapped product gives (0, 0, -1, 0).
    constexpr Quaternion operator*(const Quaternion& r) const {
        return {w * r.x + x * r.w + y * r.z - z * r.y, w * r.y + y * r.w + z * r.x - x * r.z,
                w * r.z + z * r.w + x * r.y - y * r.x, w * r.w - x * r.x - y * r.y - z * r.z};
    }
    Vector3 operator*(Vector3 v) const { return rotate(v); }
    Vector3 rotate(Vector3 v) const;
    // Compares components, not rotations: q and -q turn a vector the same way yet are unequal
    // here.
    constexpr bool operator==(const Quaternion&) const = default;
};

struct Color {
    // The default is opaque black; clear() differs from it only in its alpha of 0.
    float r = 0, g = 0, b = 0, a = 1;

    constexpr Color() = default;
    constexpr Color(float r_, float g_, float b_, float a_ = 1) : r(r_), g(g_), b(b_), a(a_) {}

    static constexpr Color white() { return {1, 1, 1, 1}; }
    static constexpr Color black() { return {0, 0, 0, 1}; }
    static constexpr Color clear() { return {0, 0, 0, 0}; }
    static constexpr Color red() { return {1, 0, 0, 1}; }
    static constexpr Color green() { return {0, 1, 0, 1}; }
    static constexpr Color blue() { return {0, 0, 1, 1}; }
    // Alpha is blended like the other channels. Since t is not clamped, a t outside 0 to 1 can
    // push channels out of that range.
    static constexpr Color lerp(Color a, Color b, float t) {
        return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
    }
    constexpr bool operator==(const Color&) const = default;
};

struct Rect {
    float x = 0, y = 0, width = 0, height = 0;

    constexpr Rect() = default;
    constexpr Rect(float x_, float y_, float w, float h) : x(x_), y(y_), width(w), height(h) {}

    constexpr float xMax() const { return x + width; }
    constexpr float yMax() const { return y + height; }
    constexpr Vector2 center() const { return {x + width / 2, y + height / 2}; }
    // Half-open on both axes: with x = 0 and width = 10, 0 is inside and 10 is not, so rectangles
    // sharing an edge do not both claim a point on it. A zero or negative width or height contains
    // nothing.
    constexpr bool contains(Vector2 p) const { return p.x >= x && p.x < x + width && p.y >= y && p.y < y + height; }
    constexpr bool operator==(const Rect&) const = default;
};

struct Ray {
    Vector3 origin;
    Vector3 direction;  // unit length
    // The parameter equals real distance only because direction has unit length; a longer
    // direction would stretch it.
    Vector3 getPoint(float distance) const { return origin + direction * distance; }
};

namespace math {
constexpr float kPi = 3.14159265358979323846f;
constexpr float kDegToRad = kPi / 180.0f;
constexpr float kRadToDeg = 180.0f / kPi;
// NaN fails both comparisons and is returned unchanged.
constexpr float clamp01(float v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }
constexpr float lerp(float a, float b, float t) { return a + (b - a) * t; }
// The tolerance is absolute, not relative. Near 1000 neighbouring floats are about 6e-5 apart, so
// the default then accepts only equal values; pass a larger epsilon for large magnitudes.
inline bool approximately(float a, float b, float epsilon = 1e-5f) { return std::fabs(a - b) <= epsilon; }
}  // namespace math

}  // namespace engine
