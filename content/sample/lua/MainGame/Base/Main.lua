-- Entry script of the sample game: the tables the framework reads, then the lobby.
local Util = require("MainGame/Base/Util")

-- Event ids shared with the framework (copied into its EventName class two frame ends from now).
EventName = {
    ServerClockOpenDayChange = 101,
    ServerClockDateChange = 102,
    ServerClockHourChange = 103,
    EntityBodyInited = 201,
    CSharpEntityEvent = 202,
    SceneData_Loaded = 301,
    HexSceneResLoadBack = 302,
}

-- Framework events fan out to script listeners here.
Dispatcher = { listeners = {} }
function Dispatcher.addListener(id, fn) Dispatcher.listeners[id] = fn end
function Dispatcher.dispatchEventFromCS(id, payload)
    local fn = Dispatcher.listeners[id]
    if fn then fn(payload) end
end

NetDispatcher = {}
function NetDispatcher.dispatchEventFromCS(id, payload) end

-- Settings the framework reads by name.
ParamsConst = { SampleName = "sample" }

-- Entry points the framework calls by name.
MainGameMng = {}
function MainGameMng.OnGameState6() Util.log("late scripts of state 6 are in") end
function MainGameMng.OnGameState7() Util.log("late scripts of state 7 are in") end
function MainGameMng.OnGameState8() Util.log("late scripts of state 8 are in") end
function MainGameMng.InitCallBack(json) Util.log("sdk init: " .. json) end

Main = Main or {}

-- What the game is doing, for the scripted player and the diagnostics.
SampleGame = { state = "starting" }

function Main.start()
    Util.log("sample game started")
    local ok, servers = pcall(require, "MainGame/Base/ServerList")
    if ok and type(servers) == "table" and servers[1] then
        SampleGame.Lobby = require("MainGame/Base/Lobby")
        SampleGame.World = require("MainGame/Base/World")
        SampleGame.Chat = require("MainGame/Base/Chat")
        SampleGame.Hud = require("MainGame/Base/Hud")
        -- The framework reads EventName and the dispatch functions two frame ends after this chunk;
        -- its events before that reach no script (the world map's load-done one among them), so
        -- the game starts once they are read.
        Routine.start(function()
            for _ = 1, 3 do Routine.endOfFrame() end
            SampleGame.Lobby.enter(servers[1], os.getenv("TAMLO_PLAYER") or "player")
        end)
    else
        Util.log("no game server listed")
    end
end

Main.start()
return Main
