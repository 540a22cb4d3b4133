-- The scripted player of scripts/screenshot-world.sh: on the world map it chats two lines with emoji
-- through the chat box, lets the screen settle and quits, so the last frame shows the world screen.
local function waitFor(test)
    for _ = 1, 1800 do
        if test() then return end
        Routine.nextFrame()
    end
    print("[shot] timed out")
    Engine.Application.quit(1)
    error("screenshot stopped")
end

Routine.start(function()
    waitFor(function() return SampleGame.state == "world" and SampleGame.Hud.box end)
    local Hud, Chat = SampleGame.Hud, SampleGame.Chat
    for _, line in ipairs({ "hello [:smile]", "[:laugh] nice map [:cry]" }) do
        local before = #Chat.lines
        Hud.input.text = line
        Hud.sendButton:Tap()
        waitFor(function() return #Chat.lines > before end)
    end
    Hud.input.text = "typing [:smile]"
    for _ = 1, 30 do Routine.nextFrame() end
    Engine.Application.quit(0)
end)
