// The layer's own start-up scripts: script-side value types, looper events and routine helpers.
#pragma once

namespace lua::startup {

// Vector2, Vector3, Quaternion and Color as plain tables with metatables: field access and
// arithmetic stay inside the JIT. The C++ side converts to and from these tables.
inline constexpr const char* kValueTypes = R"LUA(
local sqrt, abs, sin, cos, asin, atan2, min, max = math.sqrt, math.abs, math.sin, math.cos, math.asin, math.atan2, math.min, math.max
local rad, deg = math.pi / 180, 180 / math.pi
local rawget, setmetatable, type, tostring, format = rawget, setmetatable, type, tostring, string.format
local reg = debug.getregistry()

local function valueClass(name, statics)
  local mt = {}
  mt.__index = mt
  mt.__name = name
  local cls = setmetatable({}, {
    __call = function(_, ...) return mt.new(...) end,
    __index = function(_, k) local s = statics[k]; if s then return s() end; return mt[k] end,
  })
  reg["value." .. name] = mt
  _G[name] = cls
  return mt, cls
end

-- Vector2 ---------------------------------------------------------------------------------------
local V2S = {}
local V2, Vector2 = valueClass("Vector2", V2S)
local function v2(x, y) return setmetatable({x = x, y = y}, V2) end
function V2.new(x, y) return v2(x or 0, y or 0) end
V2S.zero = function() return v2(0, 0) end
V2S.one = function() return v2(1, 1) end
V2S.up = function() return v2(0, 1) end
V2S.down = function() return v2(0, -1) end
V2S.left = function() return v2(-1, 0) end
V2S.right = function() return v2(1, 0) end
V2.__add = function(a, b) return v2(a.x + b.x, a.y + b.y) end
V2.__sub = function(a, b) return v2(a.x - b.x, a.y - b.y) end
V2.__mul = function(a, b)
  if type(a) == "number" then return v2(a * b.x, a * b.y) end
  if type(b) == "number" then return v2(a.x * b, a.y * b) end
  return v2(a.x * b.x, a.y * b.y)
end
V2.__div = function(a, b)
  if type(b) == "number" then return v2(a.x / b, a.y / b) end
  return v2(a.x / b.x, a.y / b.y)
end
V2.__unm = function(a) return v2(-a.x, -a.y) end
V2.__eq = function(a, b) return a.x == b.x and a.y == b.y end
V2.__tostring = function(a) return format("(%.2f, %.2f)", a.x, a.y) end
function V2.set(a, x, y) a.x, a.y = x, y; return a end
function V2.clone(a) return v2(a.x, a.y) end
function V2.dot(a, b) return a.x * b.x + a.y * b.y end
function V2.sqrMagnitude(a) return a.x * a.x + a.y * a.y end
function V2.magnitude(a) return sqrt(a.x * a.x + a.y * a.y) end
V2.length = V2.magnitude
function V2.normalized(a)
  local m = sqrt(a.x * a.x + a.y * a.y)
  if m > 1e-5 then return v2(a.x / m, a.y / m) end
  return v2(0, 0)
end
function V2.distance(a, b) local dx, dy = a.x - b.x, a.y - b.y; return sqrt(dx * dx + dy * dy) end
function V2.lerp(a, b, t)
  t = min(max(t, 0), 1)
  return v2(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t)
end

-- Vector3 ---------------------------------------------------------------------------------------
local V3S = {}
local V3, Vector3 = valueClass("Vector3", V3S)
local function v3(x, y, z) return setmetatable({x = x, y = y, z = z}, V3) end
function V3.new(x, y, z) return v3(x or 0, y or 0, z or 0) end
V3S.zero = function() return v3(0, 0, 0) end
V3S.one = function() return v3(1, 1, 1) end
V3S.up = function() return v3(0, 1, 0) end
V3S.down = function() return v3(0, -1, 0) end
V3S.left = function() return v3(-1, 0, 0) end
V3S.right = function() return v3(1, 0, 0) end
V3S.forward = function() return v3(0, 0, 1) end
V3S.back = function() return v3(0, 0, -1) end
V3.__add = function(a, b) return v3(a.x + b.x, a.y + b.y, a.z + b.z) end
V3.__sub = function(a, b) return v3(a.x - b.x, a.y - b.y, a.z - b.z) end
V3.__mul = function(a, b)
  if type(a) == "number" then return v3(a * b.x, a * b.y, a * b.z) end
  if type(b) == "number" then return v3(a.x * b, a.y * b, a.z * b) end
  return v3(a.x * b.x, a.y * b.y, a.z * b.z)
end
V3.__div = function(a, b)
  if type(b) == "number" then return v3(a.x / b, a.y / b, a.z / b) end
  return v3(a.x / b.x, a.y / b.y, a.z / b.z)
end
V3.__unm = function(a) return v3(-a.x, -a.y, -a.z) end
V3.__eq = function(a, b) return a.x == b.x and a.y == b.y and a.z == b.z end
V3.__tostring = function(a) return format("(%.2f, %.2f, %.2f)", a.x, a.y, a.z) end
function V3.set(a, x, y, z) a.x, a.y, a.z = x, y, z; return a end
function V3.clone(a) return v3(a.x, a.y, a.z) end
function V3.dot(a, b) return a.x * b.x + a.y * b.y + a.z * b.z end
function V3.cross(a, b) return v3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x) end
function V3.sqrMagnitude(a) return a.x * a.x + a.y * a.y + a.z * a.z end
function V3.magnitude(a) return sqrt(a.x * a.x + a.y * a.y + a.z * a.z) end
V3.length = V3.magnitude
function V3.normalized(a)
  local m = sqrt(a.x * a.x + a.y * a.y + a.z * a.z)
  if m > 1e-5 then return v3(a.x / m, a.y / m, a.z / m) end
  return v3(0, 0, 0)
end
function V3.distance(a, b)
  local dx, dy, dz = a.x - b.x, a.y - b.y, a.z - b.z
  return sqrt(dx * dx + dy * dy + dz * dz)
end
function V3.lerp(a, b, t)
  t = min(max(t, 0), 1)
  return v3(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t)
end

-- Quaternion ------------------------------------------------------------------------------------
-- Euler angles in degrees, applied z, then x, then y (the engine's convention).
local QS = {}
local Q, Quaternion = valueClass("Quaternion", QS)
local function q4(x, y, z, w) return setmetatable({x = x, y = y, z = z, w = w}, Q) end
function Q.new(x, y, z, w) return q4(x or 0, y or 0, z or 0, w or 1) end
QS.identity = function() return q4(0, 0, 0, 1) end
local function qmul(a, b)
  return q4(a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
            a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w,
            a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z)
end
local function rotate(q, v)
  local x, y, z = q.x * 2, q.y * 2, q.z * 2
  local xx, yy, zz = q.x * x, q.y * y, q.z * z
  local xy, xz, yz = q.x * y, q.x * z, q.y * z
  local wx, wy, wz = q.w * x, q.w * y, q.w * z
  return v3((1 - (yy + zz)) * v.x + (xy - wz) * v.y + (xz + wy) * v.z,
            (xy + wz) * v.x + (1 - (xx + zz)) * v.y + (yz - wx) * v.z,
            (xz - wy) * v.x + (yz + wx) * v.y + (1 - (xx + yy)) * v.z)
end
Q.__mul = function(a, b)
  if getmetatable(b) == Q then return qmul(a, b) end
  return rotate(a, b)
end
Q.__eq = function(a, b) return a.x == b.x and a.y == b.y and a.z == b.z and a.w == b.w end
Q.__tostring = function(a) return format("(%.3f, %.3f, %.3f, %.3f)", a.x, a.y, a.z, a.w) end
function Q.set(a, x, y, z, w) a.x, a.y, a.z, a.w = x, y, z, w; return a end
function Q.clone(a) return q4(a.x, a.y, a.z, a.w) end
function Q.dot(a, b) return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w end
function Q.inverse(a)
  local n = a.x * a.x + a.y * a.y + a.z * a.z + a.w * a.w
  if n <= 0 then return q4(0, 0, 0, 1) end
  return q4(-a.x / n, -a.y / n, -a.z / n, a.w / n)
end
function Q.normalized(a)
  local m = sqrt(a.x * a.x + a.y * a.y + a.z * a.z + a.w * a.w)
  if m < 1e-9 then return q4(0, 0, 0, 1) end
  return q4(a.x / m, a.y / m, a.z / m, a.w / m)
end
function Q.angleAxis(angle, axis)
  local n = V3.normalized(axis)
  local h = angle * rad * 0.5
  local s = sin(h)
  return q4(n.x * s, n.y * s, n.z * s, cos(h))
end
function Q.euler(x, y, z)
  if type(x) == "table" then x, y, z = x.x, x.y, x.z end
  local qx = Q.angleAxis(x, v3(1, 0, 0))
  local qy = Q.angleAxis(y, v3(0, 1, 0))
  local qz = Q.angleAxis(z, v3(0, 0, 1))
  return qmul(qmul(qy, qx), qz)
end
Q.fromEuler = Q.euler
function Q.eulerAngles(q)
  local x, y, z, w = q.x, q.y, q.z, q.w
  local sinX = min(max(2 * (w * x - y * z), -1), 1)
  local ex, ey, ez = asin(sinX) * deg
  if abs(sinX) < 0.99999 then
    ey = atan2(2 * (w * y + x * z), 1 - 2 * (x * x + y * y)) * deg
    ez = atan2(2 * (w * z + x * y), 1 - 2 * (x * x + z * z)) * deg
  else
    -- Gimbal lock: the z turn folds into y, as the engine does.
    ey = atan2(-2 * (x * z - w * y), 1 - 2 * (y * y + z * z)) * deg
    ez = 0
  end
  local function norm(a) a = a % 360; if a < 0 then a = a + 360 end; return a end
  return v3(norm(ex), norm(ey), norm(ez))
end
function Q.lerp(a, b, t)
  t = min(max(t, 0), 1)
  local s = (Q.dot(a, b) < 0) and -1 or 1
  return Q.normalized(q4(a.x + (b.x * s - a.x) * t, a.y + (b.y * s - a.y) * t,
                         a.z + (b.z * s - a.z) * t, a.w + (b.w * s - a.w) * t))
end

-- Color -----------------------------------------------------------------------------------------
local CS = {}
local C, Color = valueClass("Color", CS)
local function c4(r, g, b, a) return setmetatable({r = r, g = g, b = b, a = a}, C) end
function C.new(r, g, b, a) return c4(r or 0, g or 0, b or 0, a or 1) end
CS.white = function() return c4(1, 1, 1, 1) end
CS.black = function() return c4(0, 0, 0, 1) end
CS.red = function() return c4(1, 0, 0, 1) end
CS.green = function() return c4(0, 1, 0, 1) end
CS.blue = function() return c4(0, 0, 1, 1) end
CS.yellow = function() return c4(1, 0.92156863, 0.015686275, 1) end
CS.gray = function() return c4(0.5, 0.5, 0.5, 1) end
CS.clear = function() return c4(0, 0, 0, 0) end
C.__add = function(x, y) return c4(x.r + y.r, x.g + y.g, x.b + y.b, x.a + y.a) end
C.__sub = function(x, y) return c4(x.r - y.r, x.g - y.g, x.b - y.b, x.a - y.a) end
C.__mul = function(x, y)
  if type(x) == "number" then return c4(x * y.r, x * y.g, x * y.b, x * y.a) end
  if type(y) == "number" then return c4(x.r * y, x.g * y, x.b * y, x.a * y) end
  return c4(x.r * y.r, x.g * y.g, x.b * y.b, x.a * y.a)
end
C.__div = function(x, y) return c4(x.r / y, x.g / y, x.b / y, x.a / y) end
C.__eq = function(x, y) return x.r == y.r and x.g == y.g and x.b == y.b and x.a == y.a end
C.__tostring = function(x) return format("RGBA(%.3f, %.3f, %.3f, %.3f)", x.r, x.g, x.b, x.a) end
function C.clone(x) return c4(x.r, x.g, x.b, x.a) end
function C.lerp(x, y, t)
  t = min(max(t, 0), 1)
  return c4(x.r + (y.r - x.r) * t, x.g + (y.g - x.g) * t, x.b + (y.b - x.b) * t, x.a + (y.a - x.a) * t)
end
)LUA";

// Looper events and the script half of Routine. `Looper.onFrame`, `Looper.onLateFrame` and
// `Looper.onFixedStep` are raised by the looper component; handlers are (fn, caller) pairs.
inline constexpr const char* kEvents = R"LUA(
local internal = package.loaded["lua.internal"]
local xpcall, traceback, setmetatable = xpcall, debug.traceback, setmetatable

local Event = {}
Event.__index = Event

function Event.new(name)
  return setmetatable({name = name, list = {}, count = 0, dirty = false}, Event)
end

function Event:find(fn, caller)
  local list = self.list
  for i = 1, self.count do
    local e = list[i]
    if e.fn == fn and e.caller == caller and not e.removed then return i end
  end
end

-- Adding the same pair twice keeps one entry.
function Event:add(fn, caller)
  if type(fn) ~= "function" then error("Event:add expects a function", 2) end
  if self:find(fn, caller) then return end
  self.count = self.count + 1
  self.list[self.count] = {fn = fn, caller = caller}
end

-- Safe while the event is being raised: the entry is skipped and dropped afterwards.
function Event:remove(fn, caller)
  local i = self:find(fn, caller)
  if i then self.list[i].removed = true; self.dirty = true end
end

function Event:clear()
  for i = 1, self.count do self.list[i].removed = true end
  self.dirty = true
end

function Event:compact()
  local list, n = self.list, 0
  for i = 1, self.count do
    local e = list[i]
    if not e.removed then n = n + 1; list[n] = e end
  end
  for i = n + 1, self.count do list[i] = nil end
  self.count, self.dirty = n, false
end

-- Handlers added while raising run from the next raise on; an error in one is logged and the
-- others still run.
function Event:raise(...)
  local list, n = self.list, self.count
  for i = 1, n do
    local e = list[i]
    if not e.removed then
      local ok, err
      if e.caller ~= nil then
        ok, err = xpcall(e.fn, traceback, e.caller, ...)
      else
        ok, err = xpcall(e.fn, traceback, ...)
      end
      if not ok then internal.logError(self.name .. ": " .. tostring(err)) end
    end
  end
  if self.dirty then self:compact() end
end

Looper = {
  Event = Event,
  onFrame = Event.new("Looper.onFrame"),
  onLateFrame = Event.new("Looper.onLateFrame"),
  onFixedStep = Event.new("Looper.onFixedStep"),
}

-- Routines: the waits yield a request the host reads; outside a routine they are an error.
local running, yield, create = coroutine.running, coroutine.yield, coroutine.create
local routines = setmetatable({}, {__mode = "k"})
local token = {}
internal.routineToken = token

local function inRoutine(what)
  local co = running()
  if co == nil or routines[co] == nil then
    error("Routine." .. what .. " must be called inside a routine started with Routine.start", 3)
  end
end

Routine = {}

function Routine.start(fn, ...)
  if type(fn) ~= "function" then error("Routine.start expects a function", 2) end
  local co = create(fn)
  routines[co] = true
  return internal.startRoutine(co, ...)
end

function Routine.wait(seconds)
  inRoutine("wait")
  return yield(token, "wait", tonumber(seconds) or 0)
end
function Routine.nextFrame() inRoutine("nextFrame"); return yield(token, "nextFrame") end
function Routine.endOfFrame() inRoutine("endOfFrame"); return yield(token, "endOfFrame") end
function Routine.fixedStep() inRoutine("fixedStep"); return yield(token, "fixedStep") end
function Routine.waitFor(handle)
  inRoutine("waitFor")
  if getmetatable(handle) ~= internal.RoutineHandle then error("Routine.waitFor expects a routine handle", 2) end
  return yield(token, "waitFor", handle)
end
function Routine.stop(handle)
  if getmetatable(handle) ~= internal.RoutineHandle then return end
  internal.stopRoutine(handle)
end
function Routine.isDone(handle)
  if getmetatable(handle) ~= internal.RoutineHandle then return true end
  return internal.routineDone(handle)
end
)LUA";

}  // namespace lua::startup
