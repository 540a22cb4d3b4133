-- The chat line: the word filter masks forbidden words (the server filters again with the same
-- list), the emoji parser turns [:smile] tags into the Chat package's pictures wherever a line is
-- shown (the chat box of Hud.lua).
local Util = require("MainGame/Base/Util")
local Net = require("MainGame/Base/Net")

-- `lines`: every line received, "name: text"; `onLine(line)` when one arrives.
local Chat = { lines = {}, EMOJI = { "smile", "cry", "laugh" } }

function Chat.init()
    local filter = TamloFramework.Utility.WordFilter.Instance
    filter:loadFile("ChatWords")
    filter:startLoad()
    Chat.emoji = EmojiParser.inst
    -- Each tag names an image item of the Chat package.
    for _, name in ipairs(Chat.EMOJI) do Chat.emoji:AddTag(name) end
end

function Chat.send(text)
    Util.click()
    local filter = TamloFramework.Utility.WordFilter.Instance
    Net.call(Net.CHAT, function(s) s:writeString(filter:filterStr(text, true)) end)
end

function Chat.show(name, text)
    local line = name .. ": " .. text
    Chat.lines[#Chat.lines + 1] = line
    Util.log("chat " .. line)
    if Chat.onLine then Chat.onLine(line) end
end

return Chat
