-- A session against the demo server at arg[1]: open, echo, server exception, pushes, server close.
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
local function call(id, write, onResponse, onException)
  RMI.LuaStream.sharedStream(true)
  if write then write(RMI.LuaStream.sharedStream(false)) end
  local outgoing = RMI.LuaOutgoing.sharedLuaOutgoing()
  outgoing:prepareInvoke(onResponse, onException, 2, id)
  outgoing:invokeAsyncInAMIF()
end

Routine.start(function()
  out('open', manager:createSession(function(type, event, code, url)
    events[#events + 1] = event
    out('event', type, event, code, '[' .. url .. ']')
  end, 2, arg[1]))
  waitUntil(function() return #events >= 1 end)

  local answered = false
  call(100, function(s) s:writeInt(42) s:writeString('hello') s:writeLong64(-3.9) end, function()
    local r = RMI.LuaStream.sharedStream(false)
    out('echo', r:readInt(), r:readString(), r:readLong64())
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
  call(101, function(s) s:writeInt(300) s:writeInt(2) s:writeString('news') end, nil, nil)
  waitUntil(function() return pushes >= 2 end)

  call(104, nil, nil, nil)
  waitUntil(function() return events[#events] == 2 end)
  out('record', manager:getSession(2) == nil)
  os.exit(0)
end)
