-- Small helpers shared by the sample scripts.
local Util = {}

function Util.log(text)
    print("[sample] " .. tostring(text))
end

return Util
