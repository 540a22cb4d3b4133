-- A game-server session from the script console: open it, make a call, receive pushes, exit.
--
--   build/bin/tamlo-server --listen 127.0.0.1:0          (prints "listening on HOST:PORT")
--   build/bin/tamlo --script examples/session.lua HOST:PORT
--
-- The demo server answers by operation number: 100 echoes the arguments back, 101 sends
-- `count` pushes of one command number, 102 answers with a server exception.
local RMI = TamloFramework.RMI
local Time = Engine.Time

local GAME_SESSION = 2   -- the game server's session type
local ECHO, PUSHES, FAIL = 100, 101, 102
local NEWS = 300         -- the command number our pushes carry
local PUSH_COUNT = 3
local TIME_LIMIT = 10    -- seconds before giving up on the server

local function say(...)
  local parts = {}
  for i = 1, select('#', ...) do parts[#parts + 1] = tostring((select(i, ...))) end
  print('session: ' .. table.concat(parts, ' '))
end

local address = arg[1]
if not address then
  say('usage: tamlo --script examples/session.lua HOST:PORT')
  os.exit(2)
end

-- Every call goes the same way: reset the shared stream, write the arguments into it, and send
-- them with the handlers that get the answer. Replies and pushes are read from the same stream.
local function call(operation, write, onResponse, onException)
  RMI.LuaStream.sharedStream(true)
  if write then write(RMI.LuaStream.sharedStream(false)) end
  local outgoing = RMI.LuaOutgoing.sharedLuaOutgoing()
  outgoing:prepareInvoke(onResponse, onException, GAME_SESSION, operation)
  outgoing:invokeAsyncInAMIF()
end

-- Waits frame by frame until done() holds; gives up (exit code 1) after the time limit.
local function waitUntil(what, done)
  local deadline = Time.unscaledTime + TIME_LIMIT
  while not done() do
    if Time.unscaledTime > deadline then
      say('gave up waiting for ' .. what)
      os.exit(1)
    end
    Routine.nextFrame()
  end
end

Routine.start(function()
  -- 1. Open the session. The handler hears of the link: connected, closed, or failed to connect.
  -- A connection the server refuses ends as a close that comes before any connect.
  local connected = false
  local Event = RMI.LuaSessionEvent
  say('opening a session to ' .. address)
  local started = RMI.LuaSessionManager.sharedLuaSession():createSession(function(sessionType, event, code)
    if event == Event.EventTypeOnConnect then
      connected = true
    elseif event == Event.EventTypeOnClose and connected then
      say('the server closed the session')
      os.exit(1)
    else
      say('cannot connect to ' .. address .. ' (event ' .. event .. ', code ' .. code .. ')')
      os.exit(1)
    end
  end, GAME_SESSION, address)
  if not started then
    say('cannot open a session to ' .. address)
    os.exit(1)
  end
  waitUntil('the connection', function() return connected end)
  say('connected')

  -- 2. A call with a reply: the echo sends our string back.
  local echoed
  call(ECHO, function(s) s:writeString('hello from the example') end, function()
    echoed = RMI.LuaStream.sharedStream(false):readString()
  end, function(code, text)
    say('echo failed: ' .. code .. ' ' .. text)
    os.exit(1)
  end)
  waitUntil('the echo', function() return echoed ~= nil end)
  say('echo: ' .. echoed)

  -- 3. A call the server refuses: the exception handler gets its code and text.
  local refused = false
  call(FAIL, function(s) s:writeString('not today') s:writeInt(7) end, function()
    say('expected a server exception, got a reply')
    os.exit(1)
  end, function(code, text)
    say('server exception: ' .. code .. ' ' .. text)
    refused = true
  end)
  waitUntil('the server exception', function() return refused end)

  -- 4. Pushes: a handler per command number, then ask the server for a few. A call with neither
  -- handler expects no reply.
  local pushes = 0
  RMI.LuaMessageHandler.registerHandler(function(command)
    local r = RMI.LuaStream.sharedStream(false)
    say('push ' .. command .. ': ' .. r:readString() .. ' #' .. r:readInt())
    pushes = pushes + 1
  end, NEWS)
  call(PUSHES, function(s) s:writeInt(NEWS) s:writeInt(PUSH_COUNT) s:writeString('news of the day') end)
  waitUntil('the pushes', function() return pushes >= PUSH_COUNT end)
  RMI.LuaMessageHandler.clearHandler()

  say('done')
  os.exit(0)
end)
