-- The game-server session: one RMI session, calls by identity, pushes by command.
local Util = require("MainGame/Base/Util")
local RMI = TamloFramework.RMI

local Net = { SESSION = 2 }

-- Operations of the sample's game server (tamlo-server --help lists their values).
Net.LOGIN, Net.WORLD, Net.MOVE, Net.CHAT, Net.ATTACK = 200, 201, 202, 203, 204
-- Pushes it sends.
Net.JOINED, Net.MOVED, Net.CHATTED, Net.CLOCK, Net.LEFT, Net.ATTACKED = 400, 401, 402, 403, 404, 405

-- `write(stream)` fills the arguments; `onReply(stream)` reads the answer.
function Net.call(identity, write, onReply, onError)
    RMI.LuaStream.sharedStream(true)
    if write then write(RMI.LuaStream.sharedStream(false)) end
    local outgoing = RMI.LuaOutgoing.sharedLuaOutgoing()
    outgoing:prepareInvoke(function()
        if onReply then onReply(RMI.LuaStream.sharedStream(false)) end
    end, function(code, text)
        Util.log("call " .. identity .. " failed: " .. tostring(code) .. " " .. tostring(text))
        if onError then onError(code, text) end
    end, Net.SESSION, identity)
    outgoing:invokeAsyncInAMIF()
end

-- `fn(stream)` reads one push of `command`.
function Net.on(command, fn)
    RMI.LuaMessageHandler.registerHandler(function()
        fn(RMI.LuaStream.sharedStream(false))
    end, command)
end

-- `onOpen()` once connected; `onClosed(reason)` when the session ends or cannot start.
function Net.open(server, onOpen, onClosed)
    local url = server.host .. ":" .. server.port
    Util.log("opening a session to " .. url)
    RMI.LuaSessionManager.sharedLuaSession():createSession(function(_, event, code)
        if event == 1 then onOpen()
        elseif event == 2 then onClosed("closed")
        else onClosed("failed " .. tostring(code)) end
    end, Net.SESSION, url)
end

return Net
