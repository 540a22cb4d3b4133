-- The chat line: the word filter masks forbidden words (the server filters again with the same
-- list), the emoji parser turns [smile] tags into the Chat package's pictures.
local Util = require("MainGame/Base/Util")
local Net = require("MainGame/Base/Net")

local Chat = { lines = {} }

function Chat.init()
    local filter = TamloFramework.Utility.WordFilter.Instance
    filter:loadFile("ChatWords")
    filter:startLoad()
    Chat.emoji = EmojiParser.inst
end

function Chat.send(text)
    Util.click()
    local filter = TamloFramework.Utility.WordFilter.Instance
    Net.call(Net.CHAT, function(s) s:writeString(filter:filterStr(text, true)) end)
end

function Chat.show(name, text)
    Chat.lines[#Chat.lines + 1] = name .. ": " .. text
    Util.log("chat " .. name .. ": " .. text)
    if Chat.view and Chat.emoji then Chat.emoji:SetEmojiesRichText(Chat.view, text) end
end

return Chat
