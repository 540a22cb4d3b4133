-- Entry script of the sample game.
local Util = require("MainGame/Base/Util")

Main = Main or {}

function Main.start()
    Util.log("sample game started")
end

return Main
