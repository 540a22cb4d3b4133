-- The world screen's own UI, built from the Chat UI package: the chat box (the last lines with their
-- emoji pictures, a field to type in, a send button), the restart button, and the keys: Enter to
-- chat, Space to shoot at another player (the practice target when alone), F1 or ` for the
-- diagnostics overlay.
local Util = require("MainGame/Base/Util")
local Chat = require("MainGame/Base/Chat")

local Hud = {}
local LINES = 4

local function place(object, x, y)
    object.x, object.y = x, y
    UI.UIComponent.root:AddChild(object)
end

-- The lines shown, newest at the bottom.
local function showLines()
    local first = math.max(1, #Chat.lines - LINES + 1)
    for i = 1, LINES do
        local line = Chat.lines[first + i - 1]
        Chat.emoji:SetEmojiesRichText(Hud.box:GetChild("line" .. i), line or "")
    end
end

-- The chat box's send: the typed line goes out, the field empties and keeps the keyboard.
function Hud.send()
    local text = Hud.input.text
    if text:match("^%s*$") then return end
    Hud.input.text = ""
    Chat.send(text)
end

-- The field where the newest line shows.
function Hud.lastLine()
    return Hud.box:GetChild("line" .. math.min(#Chat.lines, LINES)).asRichText
end

local function onKeys()
    -- While the player types, keys are text for the field (it takes Enter itself).
    if Hud.input.focused then return end
    local World = SampleGame.World
    if Engine.Input.getKeyDown("return") then Hud.input.focused = true end
    if Engine.Input.getKeyDown("space") then World.attack(World.otherPlayer()) end
    if Engine.Input.getKeyDown("f1") or Engine.Input.getKeyDown("backquote") then
        World.toggleDiagnostics()
    end
end

local function build()
    local root = UI.UIComponent.root
    Hud.box = UI.UIPackage.CreateObject("Chat", "ChatBox").asComponent
    place(Hud.box, 10, root.height - Hud.box.height - 10)
    Hud.input = Hud.box:GetChild("input").asTextInput
    Hud.sendButton = Hud.box:GetChild("send")
    Hud.input:AddSubmit(Hud.send)
    Hud.sendButton:AddClick(Hud.send)
    Hud.restartButton = UI.UIPackage.CreateObject("Chat", "RestartButton")
    place(Hud.restartButton, root.width - Hud.restartButton.width - 10, 10)
    Hud.restartButton:AddClick(function() SampleGame.Lobby.restartButton() end)
    Chat.onLine = showLines
    showLines()
    Looper.onFrame:add(onKeys)
    Util.log("hud up: chat box and restart button")
end

-- `onReady()` once the chat box and the restart button are on screen.
function Hud.enter(onReady)
    -- The emoji pictures and the widgets are items of the Chat package, in its own bundle.
    TamloFramework.Resource.ResourceManager.instance:InstUIPackage("UI/Chat", function(name, err)
        if not name then
            Util.log("no chat box: " .. tostring(err))
            return
        end
        build()
        if onReady then onReady() end
    end)
end

-- The UI outlives the Lua state: it goes before a restart, with the handlers that call into it.
function Hud.leave()
    if not Hud.box then return end
    Looper.onFrame:remove(onKeys)
    Chat.onLine = nil
    Hud.box:Dispose()
    Hud.restartButton:Dispose()
    Hud.box, Hud.input, Hud.sendButton, Hud.restartButton = nil, nil, nil, nil
end

return Hud
