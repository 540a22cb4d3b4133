-- The scripted player (tamlo --autoplay content/sample/autoplay.lua): logs in, walks its unit,
-- shoots at another player's unit (the practice target when it is alone), chats through the chat box
-- (checking that the line shows its emoji picture), taps the restart button and checks that the
-- game comes back to the lobby, then quits with 0. With TAMLO_PLAYERS=2 it waits for
-- a second player in the world before it walks, so that player sees the move.
-- It only calls what the sample game offers a player (SampleGame) and the script API.
local GOAL_X, GOAL_Y = 6, 3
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
    waitFor("the lobby", function() return SampleGame.state ~= "starting" end)
    if AutoplayRun > 1 then
        say("back in the lobby after the restart")
        waitFor("the world map", function() return SampleGame.state == "world" end)
        waitFor("the chat box", function() return SampleGame.Hud.box end)
        say("the world screen is back with its chat box")
        say("summary: logged in, walked to " .. GOAL_X .. "," .. GOAL_Y .. ", hit a unit, chatted, restarted and came back")
        Engine.Application.quit(0)
        return
    end
    waitFor("the world map", function() return SampleGame.state == "world" end)
    local World, Chat, Hud = SampleGame.World, SampleGame.Chat, SampleGame.Hud
    World.toggleDiagnostics()
    if tonumber(os.getenv("TAMLO_PLAYERS") or "1") > 1 then
        waitFor("a second player", function() return World.otherPlayer() end)
        say("a second player is in the world")
    end
    local arrived
    World.clickCell(GOAL_X, GOAL_Y, function(x, y) arrived = { x, y } end)
    waitFor("the walk", function() return arrived end)
    if arrived[1] ~= GOAL_X or arrived[2] ~= GOAL_Y then
        say("walk ended on " .. arrived[1] .. "," .. arrived[2] .. ", not on the goal " .. GOAL_X .. "," .. GOAL_Y)
        Engine.Application.quit(3)
        return
    end
    say("walk ended on the goal " .. GOAL_X .. "," .. GOAL_Y)
    local hit
    local other = World.otherPlayer()
    if not World.attack(other, function(name) hit = name end) then
        Engine.Application.quit(4)
        return
    end
    waitFor("the hit", function() return hit end)
    say("hit " .. hit)
    local before = #Chat.lines
    -- The word list loads a batch of lines every few frames.
    waitFor("the word list", function() return TamloFramework.Utility.WordFilter.Instance:hasFilterStr("darn") end)
    -- Typed into the chat box and sent with its button, as a player would.
    waitFor("the chat box", function() return Hud.box end)
    Hud.input.text = "well darn it [:smile]"
    if not Hud.sendButton:Tap() then
        say("the send button is covered")
        Engine.Application.quit(5)
        return
    end
    waitFor("the chat line", function() return #Chat.lines > before end)
    say("chat line: " .. Chat.lines[#Chat.lines])
    local pictures = Hud.lastLine():ImageURLs()
    if pictures[1] ~= UI.UIPackage.GetItemURL("Chat", "smile") then
        say("the chat box shows no smile picture (" .. tostring(pictures[1]) .. ")")
        Engine.Application.quit(6)
        return
    end
    say("the chat box shows the smile picture " .. pictures[1])
    if not Hud.restartButton:Tap() then
        say("the restart button is covered")
        Engine.Application.quit(7)
    end
end)
