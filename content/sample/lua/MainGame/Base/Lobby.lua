-- The sample lobby: opens the game-server session, says hello, and listens for news pushes.
local Util = require("MainGame/Base/Util")
local RMI = TamloFramework.RMI

local Lobby = {}
local GAME_SESSION = 2
local NEWS_COMMAND = 300

local function call(identity, write, onResponse, onException)
    RMI.LuaStream.sharedStream(true)
    if write then write(RMI.LuaStream.sharedStream(false)) end
    local outgoing = RMI.LuaOutgoing.sharedLuaOutgoing()
    outgoing:prepareInvoke(onResponse, onException, GAME_SESSION, identity)
    outgoing:invokeAsyncInAMIF()
end

-- The game reports its states as the player gets further; each loads a late script group.
local function reportState(state)
    TamloFramework.Utility.Util.OnGameState(state)
end

local function onConnected()
    Util.log("connected to the game server")
    reportState(6)
    call(100, function(s) s:writeString("hello from the sample game") end, function()
        Util.log("server echoed: " .. RMI.LuaStream.sharedStream(false):readString())
        reportState(7)
    end, function(code, text) Util.log("echo failed: " .. code .. " " .. text) end)

    local news = 0
    RMI.LuaMessageHandler.registerHandler(function(command)
        local r = RMI.LuaStream.sharedStream(false)
        Util.log("news " .. command .. ": " .. r:readString() .. " #" .. r:readInt())
        news = news + 1
        if news == 3 then reportState(8) end
    end, NEWS_COMMAND)
    call(101, function(s) s:writeInt(NEWS_COMMAND) s:writeInt(3) s:writeString("the world map is open") end)
end

function Lobby.enter(server)
    local url = server.host .. ":" .. server.port
    Util.log("opening a session to " .. url)
    local manager = RMI.LuaSessionManager.sharedLuaSession()
    manager:createSession(function(sessionType, event, code)
        if event == 1 then onConnected()
        elseif event == 2 then Util.log("game server closed the session")
        else Util.log("game server session failed: " .. code) end
    end, GAME_SESSION, url)
end

return Lobby
