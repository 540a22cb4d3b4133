-- Small helpers shared by the sample scripts.
local Util = {}

function Util.log(text)
    print("[sample] " .. tostring(text))
end

local function sound() return TamloFramework.Manager.SoundManager.instance end

-- The click sound of buttons and map clicks.
function Util.click()
    local s = sound()
    if s then s:playClip("Sound/Click", 0, 0) end
end

function Util.music(path)
    local s = sound()
    if s then s:playBackground(path) end
end

return Util
