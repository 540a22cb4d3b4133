-- A session against the demo server at arg[1]: open, reopen while open, echo of every value type,
-- server exception, pushes until cleared, server close and reopen, destroyed sessions, time-out.
local RMI = TamloFramework.RMI
local manager = RMI.LuaSessionManager.sharedLuaSession()
local function out(...)
  local t = {}
  for i = 1, select('#', ...) do t[#t + 1] = tostring((select(i, ...))) end
  print('bridge: ' .. table.concat(t, ' '))
end

local events, pushes = {}, 0
local function waitUntil(done)
  while not done() do Routine.nextFrame() end
end
local function waitFrames(n)
  for _ = 1, n do Routine.nextFrame() end
end
local function call(id, write, onResponse, onException)
  RMI.LuaStream.sharedStream(true)
  if write then write(RMI.LuaStream.sharedStream(false)) end
  local outgoing = RMI.LuaOutgoing.sharedLuaOutgoing()
  outgoing:prepareInvoke(onResponse, onException, 2, id)
  outgoing:invokeAsyncInAMIF()
end
local function onEvent(type, event, code, url)
  events[#events + 1] = event
  out('event', type, event, code, '[' .. url .. ']')
end
-- An echo of one int, answered on a later frame.
local function echo(value)
  local answer
  call(100, function(s) s:writeInt(value) end, function() answer = RMI.LuaStream.sharedStream(false):readInt() end, nil)
  waitUntil(function() return answer ~= nil end)
  return answer
end

Routine.start(function()
  out('open', manager:createSession(onEvent, 2, arg[1]))
  waitUntil(function() return #events >= 1 end)
  -- Open already: the first handler reports at once, the new one is never called.
  out('again', manager:createSession(function() out('second handler') end, 2, arg[1]))

  -- Answered by the 10 s time-out long before the server's reply at 11 s.
  local timedOut = false
  call(103, function(s) s:writeInt(11000) end, function() out('late reply') end, function(code, text)
    out('timeout', code, text)
    timedOut = true
  end)

  local answered = false
  call(100, function(s)
    s:writeByte(200) s:writeBool(true) s:writeShort(-1234) s:writeInt(42) s:writeLong64(-3.9) s:writeFloat(1.5)
    s:writeDouble(-2.25) s:writeString('hello') s:writeDate(1700000000) s:writeException('busy', 7) s:writeSize(300)
  end, function()
    local r = RMI.LuaStream.sharedStream(false)
    out('echo', r:readByte(), r:readBool(), r:readShort(), r:readInt(), r:readLong64(), r:readFloat(), r:readDouble(),
        r:readString(), r:readDate())
    local text, code = r:readException()
    out('echo', text, code, r:readSize(), r:readInt())
    answered = true
  end, nil)
  waitUntil(function() return answered end)

  answered = false
  call(102, function(s) s:writeString('busy') s:writeInt(7) end, nil, function(code, text)
    out('exception', code, text)
    answered = true
  end)
  waitUntil(function() return answered end)

  RMI.LuaMessageHandler.registerHandler(function(command)
    local r = RMI.LuaStream.sharedStream(false)
    out('push', command, r:readString(), r:readInt())
    pushes = pushes + 1
  end, 300)
  -- Neither handler: the call goes out without a reply id, its arguments as a byte sequence.
  call(101, function(s) s:writeInt(300) s:writeInt(2) s:writeString('news') end, nil, nil)
  waitUntil(function() return pushes >= 2 end)
  RMI.LuaMessageHandler.clearHandler()
  call(101, function(s) s:writeInt(300) s:writeInt(2) s:writeString('dropped') end, nil, nil)
  echo(1)
  waitFrames(5)
  out('pushes', pushes)

  call(104, nil, nil, nil)
  waitUntil(function() return events[#events] == 2 end)
  out('record', manager:getSession(2) == nil)
  out('open', manager:createSession(onEvent, 2, arg[1]))
  waitUntil(function() return events[#events] == 1 end)
  out('echo', echo(5))

  -- The abandoned session closes without telling the scripts; the fresh manager has no record.
  local count = #events
  RMI.LuaSessionManager.destroyLuaSession()
  waitFrames(10)
  out('destroyed', #events - count, RMI.LuaSessionManager.sharedLuaSession():getSession(2) == nil)

  waitUntil(function() return timedOut end)
  os.exit(0)
end)
