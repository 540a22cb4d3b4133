-- The lobby: log in to the game server, see who is online, then enter the world map.
local Util = require("MainGame/Base/Util")
local Net = require("MainGame/Base/Net")
local World = require("MainGame/Base/World")
local Hud = require("MainGame/Base/Hud")

local Lobby = { players = {} }

local function reportState(state)
    -- Each state loads its late script bundle group (6, 7, 8).
    TamloFramework.Utility.Util.OnGameState(state)
end

local function readWorld(s)
    local players = {}
    for _ = 1, s:readInt() do
        local p = { id = s:readInt(), name = s:readString(), x = s:readInt(), y = s:readInt() }
        players[p.id] = p
    end
    return players
end

-- The server sends its clock right after the login answer: the handler must be there first.
local function onClock()
    Net.on(Net.CLOCK, function(s)
        local ms = s:readLong64()
        TamloFramework.Manager.ClockManager.instance:setNowTimer(ms / 1000)
        Util.log("server clock set")
    end)
end

function Lobby.enter(server, name)
    Net.open(server, function()
        reportState(6)
        onClock()
        Net.call(Net.LOGIN, function(s) s:writeString(name) end, function(r)
            local me = { id = r:readInt(), name = name, x = r:readInt(), y = r:readInt() }
            Util.log("logged in as " .. name .. " (player " .. me.id .. ") at " .. me.x .. "," .. me.y)
            reportState(7)
            Net.call(Net.WORLD, nil, function(w)
                Lobby.players = readWorld(w)
                local count = 0
                for _ in pairs(Lobby.players) do count = count + 1 end
                Util.log("lobby: " .. count .. " player(s) online")
                SampleGame.state = "lobby"
                reportState(8)
                World.enter(me, Lobby.players)
                Hud.enter()
            end)
        end)
    end, function(reason) Util.log("game server session " .. reason) end)
end

-- The restart button (on the world screen): a Lua restart; the entry script runs again and comes
-- back here.
function Lobby.restartButton()
    Util.click()
    Util.log("restart requested")
    Hud.leave()
    TamloFramework.Utility.Util.OnGameRestartLua(0)
end

return Lobby
