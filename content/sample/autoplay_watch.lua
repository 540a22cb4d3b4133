-- The watching player (TAMLO_PLAYER=watcher tamlo --autoplay content/sample/autoplay_watch.lua): logs
-- in, waits for another player's unit to walk by the server's push, tells where it ended, shoots an
-- arrow at it, waits for that player to leave and quits with 0. Run it beside autoplay.lua (with
-- TAMLO_PLAYERS=2) on one server.
local function say(text) print("[autoplay] " .. text) end

local function waitFor(what, test, frames)
    for _ = 1, frames or 1800 do
        if test() then return end
        Routine.nextFrame()
    end
    say("timed out waiting for " .. what)
    Engine.Application.quit(1)
    error("autoplay stopped")
end

Routine.start(function()
    waitFor("the world map", function() return SampleGame.state == "world" end)
    local World = SampleGame.World
    say("watching for another player's move")
    local seen
    World.onOtherArrived = function(id, x, y) seen = seen or { id = id, x = x, y = y } end
    -- The other client may still be starting (extracting its package, logging in): a minute at most.
    waitFor("another player's move", function() return seen end, 3600)
    local u = World.units[seen.id]
    say("saw " .. u.name .. " (player " .. seen.id .. ") end its move on " .. seen.x .. "," .. seen.y)
    local hit
    if not World.attack(seen.id, function(name) hit = name end) then
        Engine.Application.quit(4)
        return
    end
    waitFor("the hit", function() return hit end)
    say("hit " .. hit)
    -- Stays until the other player is gone (its Lua restart ends its session), so that player
    -- can shoot back at this unit and its chat line arrives here too.
    waitFor("the other player to leave", function() return not World.units[seen.id] end, 3600)
    say("summary: watched " .. u.name .. " walk to " .. seen.x .. "," .. seen.y .. ", hit it and saw it leave")
    Engine.Application.quit(0)
end)
