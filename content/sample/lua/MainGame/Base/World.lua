-- The world map: the hex scene with fog, the player's unit walking where the player clicks, other
-- players' units moved by the server's pushes, the chat line and the diagnostics overlay.
local Util = require("MainGame/Base/Util")
local Net = require("MainGame/Base/Net")
local Chat = require("MainGame/Base/Chat")

local Scene = TamloFramework.Scene
local Units = TamloGame.EntityFactory

local World = { SCENE_ID = 2, GROUP = 1, units = {} }

local function cache() return Scene.SceneCache.instance end
local function manager() return Scene.TMSceneManager.instance end

-- The fog of the sample map: the left eight columns are explored, the rest is fogged.
local function fog()
    local words = {}
    for c = 0, 7 do words[c .. "_0"] = 0x3FFFFFFF end
    return { [tostring(World.GROUP)] = words }
end

local function place(id, x, y)
    local p = cache():GridToV3(x, y, 0)
    Units.setPosition(id, p.x, p.y, p.z)
end

-- Each player's unit: the soldier model for the player, the archer for the others.
local function spawn(player)
    local id = Units.createEntity(Units.MovePlayer)
    place(id, player.x, player.y)
    Units.updateBody(id, player.id == (World.me and World.me.id) and "Soldier" or "Archer", "")
    -- A unit of the hex map crosses a cell in a third of a second, whatever the cell size.
    Units.isHexScenePlayer(id, true, 3000)
    World.units[player.id] = { entity = id, x = player.x, y = player.y, name = player.name }
    return id
end

-- The unit's cell now.
function World.cellOf(playerId)
    local u = World.units[playerId]
    local c = cache():GetGridV3(Units.getPosition(u.entity))
    return math.floor(c.x + 0.5), math.floor(c.y + 0.5)
end

-- The factory reports a walk's steps, not its end: the end is when the unit stops. `onArrived(x, y)`
-- gets the cell it stopped on.
local function whenStopped(playerId, onArrived)
    local entity = World.units[playerId].entity
    Routine.start(function()
        Routine.nextFrame()
        for _ = 1, 1200 do
            if not Units.getIsMove(entity) then break end
            Routine.nextFrame()
        end
        local x, y = World.cellOf(playerId)
        if onArrived then onArrived(x, y) end
    end)
end

-- Walks a unit along a path of points (another player's move, pushed by the server).
function World.walk(playerId, points, onArrived)
    Units.moveToPath(World.units[playerId].entity, points, function() end, nil, true)
    whenStopped(playerId, onArrived)
end

-- The scene manager's answers to a tap: -997 when the walk starts (with its first point), -998 for
-- an empty path, -999 for none; the walk's steps come to the same function with their positions.
local WALK_STARTS, EMPTY_PATH, NO_PATH = -997, -998, -999

-- A click on cell (x, y): the server checks the order, then the scene manager presses the cell,
-- finds the A* path (around fog) and walks the player's unit. `onArrived(x, y)` when the walk ends.
function World.clickCell(x, y, onArrived)
    Util.click()
    local me = World.me
    local fx, fy = World.cellOf(me.id)
    Net.call(Net.MOVE, function(s) s:writeInt(x) s:writeInt(y) end, function(r)
        local result = r:readInt()
        if result ~= 0 then
            Util.log("move to " .. x .. "," .. y .. " refused (" .. result .. ")")
            return
        end
        local entity = World.units[me.id].entity
        manager():clickScene(fx, fy, x, y, entity, true, function(_, code)
            if code == WALK_STARTS then
                Util.log("walking to " .. x .. "," .. y)
                whenStopped(me.id, function(ax, ay)
                    Util.log("walk ended at " .. ax .. "," .. ay)
                    if onArrived then onArrived(ax, ay) end
                end)
            elseif code == EMPTY_PATH or code == NO_PATH then
                Util.log("no path to " .. x .. "," .. y)
            end
        end, World, false)
    end)
end

-- A straw target on the map, so a player alone in the world has something to shoot at. The game
-- server knows it as target 0 on this cell.
World.TARGET_CELL = { x = 8, y = 3 }
World.PRACTICE_TARGET = 0

local function placePracticeTarget()
    local id = Units.createEntity(Units.MovePlayer)
    place(id, World.TARGET_CELL.x, World.TARGET_CELL.y)
    Units.updateBody(id, "Archer", "")
    World.practice = { entity = id, x = World.TARGET_CELL.x, y = World.TARGET_CELL.y, name = "the practice target" }
end

local function target(targetId)
    if targetId == World.PRACTICE_TARGET then return World.practice end
    return World.units[targetId]
end

-- An arrow from one unit to another; the hit spark plays where it lands. `onHit(name)` on the hit.
local function shoot(shooter, aim, onHit)
    local arrow = Units.addTrackTargetPlayer(shooter.entity, aim.entity, "Arrow", 2, 0, 6, 0, function(_, arrowId)
        Units.disposeEntity(arrowId)
        local at = Units.getPosition(aim.entity)
        -- The spark plays once and goes by itself.
        Units.addEffectToTargetPos(aim.entity, "HitSpark", "", 6, at, 1, 1, function() end, nil)
        Util.log(shooter.name .. " hit " .. aim.name)
        if onHit then onHit(aim.name) end
    end, 0, 1, false)
    if arrow <= 0 then
        Util.log("the arrow of " .. shooter.name .. " at " .. aim.name .. " could not be fired")
        return
    end
    Util.log(shooter.name .. " fires an arrow at " .. aim.name)
end

-- This player's attacks the server has not pushed back yet, oldest first: it answers and pushes
-- each in the order they were asked.
World.shots = {}

local function dropShot(shot)
    for i, s in ipairs(World.shots) do
        if s == shot then
            table.remove(World.shots, i)
            return
        end
    end
end

-- Asks the server for an attack of the player's unit on another player's unit (the practice
-- target when `targetPlayerId` is nil). The server checks the target and the range and pushes the
-- attack to every player, this one included, and every client shows the arrow and the hit from
-- that push. `onHit(name)` on the hit of this attack. False when there is nothing to shoot at.
function World.attack(targetPlayerId, onHit)
    local targetId = targetPlayerId or World.PRACTICE_TARGET
    local aim = target(targetId)
    if not World.units[World.me.id] or not aim then
        Util.log("nobody to attack (player " .. tostring(targetPlayerId) .. ")")
        return false
    end
    Util.click()
    local shot = { onHit = onHit }
    World.shots[#World.shots + 1] = shot
    Net.call(Net.ATTACK, function(s) s:writeInt(targetId) end, function(r)
        local result = r:readInt()
        if result ~= 0 then
            Util.log("attack on " .. aim.name .. " refused (" .. result .. ")")
            dropShot(shot)
        end
    end, function() dropShot(shot) end)
    return true
end

-- Another player in the world (the first one found), or nil.
function World.otherPlayer()
    for id, u in pairs(World.units) do
        if id ~= World.me.id then return id, u end
    end
end

-- The diagnostics overlay (the TestFps component of the Diagnostics template), on and off.
function World.toggleDiagnostics()
    if World.diagnostics then
        TamloFramework.Resource.ResourceManager.instance:ObjDestroy(World.diagnostics, true)
        World.diagnostics = nil
        Util.log("diagnostics off")
        return
    end
    TamloFramework.Resource.ResourceManager.instance:InstTemplate("Model/Com/Diagnostics", "Diagnostics", function(go)
        World.diagnostics = go
        Util.log("diagnostics on")
    end)
end

local function onPushes()
    Net.on(Net.JOINED, function(s)
        local p = { id = s:readInt(), name = s:readString(), x = s:readInt(), y = s:readInt() }
        Util.log(p.name .. " joined at " .. p.x .. "," .. p.y)
        spawn(p)
    end)
    Net.on(Net.MOVED, function(s)
        local id, n = s:readInt(), s:readInt()
        local cells = {}
        for i = 1, n do cells[i] = { x = s:readInt(), y = s:readInt() } end
        local u = World.units[id]
        if id == World.me.id or not u then return end
        -- Another player's unit walks the server's path.
        local points = {}
        for i = 2, n do points[#points + 1] = cache():GridToV3(cells[i].x, cells[i].y, 0) end
        local goal = cells[n]
        Util.log(u.name .. " moves to " .. goal.x .. "," .. goal.y)
        World.walk(id, points, function(x, y)
            Util.log(u.name .. " arrived at " .. x .. "," .. y)
            if World.onOtherArrived then World.onOtherArrived(id, x, y) end
        end)
    end)
    Net.on(Net.CHATTED, function(s)
        local _, name, text = s:readInt(), s:readString(), s:readString()
        Chat.show(name, text)
    end)
    Net.on(Net.ATTACKED, function(s)
        local from, to = s:readInt(), s:readInt()
        local onHit
        if from == World.me.id then
            local shot = table.remove(World.shots, 1)
            onHit = shot and shot.onHit
        end
        local shooter, aim = World.units[from], target(to)
        if not shooter or not aim then
            Util.log("attack of player " .. from .. " on " .. to .. " not shown: a unit is not on this map")
            return
        end
        shoot(shooter, aim, onHit)
    end)
    Net.on(Net.LEFT, function(s)
        local id = s:readInt()
        local u = World.units[id]
        if u then
            Units.disposeEntity(u.entity)
            World.units[id] = nil
            Util.log(u.name .. " left")
        end
    end)
end

-- A click (a press and release of the pointer) on the map walks the player's unit there.
local function onFrame()
    if SampleGame.state ~= "world" or not Engine.Input.getMouseButtonUp(0) then return end
    -- A click on the chat box or a button is the UI's, not a walk.
    if UI.UIComponent.ObjectAtScreen(Engine.Input.mousePosition) then return end
    local point = Engine.Input.screenToWorld(Engine.Camera.main, Engine.Input.mousePosition)
    if not point then return end
    local cell = cache():GetGridV3(point)
    World.clickCell(math.floor(cell.x + 0.5), math.floor(cell.y + 0.5))
end

function World.enter(me, players)
    World.me = me
    World.units = {}
    World.practice = nil
    World.shots = {}
    onPushes()
    Chat.init()
    Util.music("Sound/Music")
    cache():initFogInfo(World.GROUP, fog())
    manager():enterSceneById(World.SCENE_ID, World.GROUP, true, true, 0, 0)
    Dispatcher.addListener(EventName.HexSceneResLoadBack, function()
        for _, p in pairs(players) do spawn(p) end
        -- Placed with the players, so its body is there by the time anyone shoots at it.
        placePracticeTarget()
        -- The game's own screen is up: the start screen gives way to it, and the main camera
        -- looks down on the middle of the map.
        local startView = Engine.SceneObject.find("StartViewCanvas")
        if startView then startView:setActive(false) end
        local cam = Engine.Camera.main
        if cam then
            cam.orthographic = true
            cam.orthographicSize = 6
            local centre = cache():GridToV3(5, 4, -1)
            cam.transform.position = Vector3(centre.x, centre.y, -20)
        end
        Looper.onFrame:add(onFrame)
        Util.log("world map entered: fog at 9,5 " .. tostring(manager():isCurScenePosInFog(9, 5)))
        SampleGame.state = "world"
    end)
end

return World
