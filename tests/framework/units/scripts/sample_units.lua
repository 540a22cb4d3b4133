-- Units on the sample hex scene, driven from a script in the console.
-- arg[1]: "walk" (a unit walks an A* path, knocked back half-way when arg[2] is "beat"),
-- "shoot" (one unit fires an arrow at another, the hit effect plays and goes),
-- "pose" (two units, an arrow in flight and a UI model view, left on screen for a picture),
-- "hexwalk" (a hex-map unit walks an A* path reporting to a caller table, left on its goal),
-- "ground" (the fogged scene, left on screen),
-- anything else: the baseline report only.
EventName = { SceneData_Loaded = 301, HexSceneResLoadBack = 302 }
local raised = {}
Dispatcher = { dispatchEventFromCS = function(id) raised[id] = (raised[id] or 0) + 1 end }
NetDispatcher = { dispatchEventFromCS = function() end }

local Scene = TamloFramework.Scene
local cache = Scene.SceneCache.instance
local manager = Scene.TMSceneManager.instance
local resources = TamloFramework.Resource.ResourceManager.instance
local F = TamloGame.EntityFactory

local function waitFor(what, test)
    for _ = 1, 600 do
        if test() then return end
        Routine.nextFrame()
    end
    error("timed out waiting for " .. what)
end

local function fmt(v) return string.format("%.3f\t%.3f", v.x, v.y) end
local function cellOf(v) local c = cache:GetGridV3(v) return math.floor(c.x + 0.5) .. "," .. math.floor(c.y + 0.5) end

local function enter(fogged)
    -- Clear everywhere, or (for the picture of the fog) as the scene test has it: columns 0..7
    -- clear, column 9 clear in rows 0..4, the rest fogged.
    local words = {}
    if fogged then
        for c = 0, 7 do words[c .. "_0"] = 0x3FFFFFFF end
        words["9_0"] = 0x1F
    else
        for c = 0, 11 do words[c .. "_0"] = 0x3FFFFFFF end
    end
    cache:initFogInfo(1, { ["1"] = words })
    manager:enterSceneById(2, 1, true, true, 0, 0)
    waitFor("the ground", function() return raised[302] ~= nil end)
end

local function spawn(model, x, y)
    local id = F.createEntity(F.MovePlayer)
    local p = cache:GridToV3(x, y, -1)
    F.setPosition(id, p.x, p.y, p.z)
    F.updateBody(id, model, "")
    waitFor("the model " .. model, function() return F.getEntity(id).bodyInited end)
    return id
end

local function leave(ids)
    for _, id in ipairs(ids) do F.disposeEntity(id) end
    manager:exitScene(1)
    Routine.nextFrame()
    TamloFramework.Utility.Util.CleanByScene()
    Routine.nextFrame()
    print("units left", F.entityCount(), "effects left", F.liveEffectCount())
    print("after clean-up:")
    resources:LogContents()
end

local function walk(beat)
    local id = spawn("Soldier", 0, 0)
    F.setSpeed(id, 1000)
    local path
    cache:FindPath(0, 0, 6, 0, function(list) path = list end, false)
    assert(path, "no path")
    local goal = path[#path]
    print("goal", cellOf(goal), fmt(goal))
    local reports = 0
    F.moveToPath(id, path, function() reports = reports + 1 end, nil, false)
    -- An ordinary unit: the call reports nothing, the steps come from the first tick on.
    print("first step", F.getIsMove(id), reports, fmt(F.getPosition(id)))
    local frame, beaten, landed = 0, false, nil
    while F.getIsMove(id) and frame < 2000 do
        Routine.nextFrame()
        frame = frame + 1
        local p = F.getPosition(id)
        print("frame", frame, fmt(p), F.getIsMove(id))
        if beat and not beaten and frame == 40 then
            beaten = true
            landed = Vector3(p.x - 0.5, p.y, p.z)
            print("knock-back from", fmt(p), "to", fmt(landed))
            F.beatBack(id, landed, 0.5, 5)
        end
    end
    -- A few more frames: a stopped unit stays where it stopped.
    local stop = F.getPosition(id)
    for _ = 1, 5 do Routine.nextFrame() end
    local still = F.getPosition(id)
    print("stopped", frame, cellOf(stop), fmt(stop), F.getIsMove(id),
          math.abs(still.x - stop.x) + math.abs(still.y - stop.y) < 1e-6, "reports", reports)
    leave({ id })
end

-- A hex-map unit (each segment about a third of a second) walks an A* path with a caller table:
-- the cell centres it heads for are reported from the call on, the steps from the first tick.
local function hexWalk()
    local id = spawn("Soldier", 0, 0)
    F.isHexScenePlayer(id, true, 3000)
    local path
    cache:FindPath(0, 0, 6, 0, function(list) path = list end, false)
    assert(path, "no path")
    for i, p in ipairs(path) do print("waypoint", i, cellOf(p), fmt(p)) end
    local inCall, centres, steps = true, 0, 0
    F.moveToPath(id, path, function(_, x, y, nx, ny)
        if x == -1000 and y == -1000 then centres = centres + 1 else steps = steps + 1 end
        if inCall then print("in the call", x, y, nx, ny) end
    end, {}, false)
    inCall = false
    print("after the call", F.getIsMove(id), centres, steps)
    local frame = 0
    while F.getIsMove(id) and frame < 2000 do
        Routine.nextFrame()
        frame = frame + 1
    end
    local stop = F.getPosition(id)
    print("hex stopped", frame, cellOf(stop), fmt(stop), F.getIsMove(id), "centres", centres, "steps", steps)
    return id
end

local function shoot(keepInFlight)
    local a = spawn("Archer", 1, 2)
    local b = spawn("Soldier", 5, 2)
    local arrived, hit, hitEnded = 0, nil, 0
    local arrow = F.addTrackTargetPlayer(a, b, "Arrow", 2, 0, 6, 0, function(_, effectId, isDispose)
        arrived = arrived + 1
        print("arrow arrived", effectId, isDispose, fmt(F.getPosition(b)))
        F.disposeEntity(effectId)
        hit = F.addEffectToTargetPos(b, "HitSpark", "", 6, F.getPosition(b), 1, 1, function(_, hitId, isDispose)
            hitEnded = hitEnded + 1
            print("hit effect ended", hitId == hit, isDispose)
        end, nil)
        print("hit effect", hit > 0, F.liveEffectCount())
    end, 0, 1, false)
    print("arrow", arrow > 0, F.liveEffectCount())
    if keepInFlight then
        for _ = 1, 20 do Routine.nextFrame() end
        return a, b
    end
    waitFor("the arrow", function() return arrived > 0 end)
    waitFor("the hit effect", function() return hitEnded > 0 end)
    Routine.nextFrame()
    print("effects after the hit", F.liveEffectCount(), F.attachedEffectCount(a), F.attachedEffectCount(b),
          "arrived", arrived, "hit ended", hitEnded)
    leave({ a, b })
end

-- The main camera looks at the middle of the map from the front, orthographic: the test knows
-- where each cell lands on the screen from this.
local function frame()
    -- The start screen covers the whole screen.
    local start = Engine.SceneObject.find("StartViewCanvas")
    if start then start:setActive(false) end
    local cam = Engine.Camera.main
    cam.orthographic = true
    cam.orthographicSize = 6
    local centre = cache:GridToV3(5, 4, -1)
    cam.transform.position = Vector3(centre.x, centre.y, -20)
    print("camera", fmt(centre), cam.orthographicSize)
    for _, c in ipairs({ {0, 0}, {3, 2}, {7, 0}, {8, 0}, {9, 4}, {9, 5}, {10, 7}, {1, 2}, {5, 2} }) do
        print("cell", c[1] .. "," .. c[2], fmt(cache:GridToV3(c[1], c[2], -1)))
    end
end

local function pose()
    frame()
    local a, b = shoot(true)
    local view = F.createUIPlayer()
    view:SetModelPath("Soldier", 100, 1)
    waitFor("the UI model", function() return view.isLoadedBody end)
    for _ = 1, 2 do Routine.nextFrame() end
    print("pose", fmt(F.getPosition(a)), fmt(F.getPosition(b)), F.liveEffectCount())
    -- Where the arrow flies and how the UI model view's texture is made.
    local root = Engine.SceneObject.find("Effect_Root")
    for i = 0, (root and root.transform.childCount or 0) - 1 do
        local t = root.transform:getChild(i)
        if t.sceneObject.name == "Arrow" then print("arrow at", fmt(t.position)) end
    end
    -- The view's camera draws the model into its own texture: count its pixels in the body's
    -- colour (every 4th column and row) and the rest.
    local rt = view.cameraRenderTexture
    local body, rest = 0, 0
    for y = 0, rt.height - 1, 4 do
        for x = 0, rt.width - 1, 4 do
            local r, g, b = rt:getPixel(x, y)
            if math.abs(r - 220 / 255) < 0.03 and math.abs(g - 40 / 255) < 0.03 and math.abs(b - 40 / 255) < 0.03 then
                body = body + 1
            else
                rest = rest + 1
            end
        end
    end
    print("ui view", rt.width, rt.height, body, rest)
    -- Left as it is: the last frame drawn is the picture.
end

Routine.start(function()
    Routine.nextFrame() Routine.nextFrame() Routine.nextFrame()
    print("baseline:")
    resources:LogContents()
    local mode = arg[1]
    if mode ~= "walk" and mode ~= "shoot" and mode ~= "pose" and mode ~= "ground" and mode ~= "hexwalk" then return end
    enter(mode == "ground")
    if mode == "walk" then walk(arg[2] == "beat")
    elseif mode == "shoot" then shoot(false)
    elseif mode == "pose" then pose()
    elseif mode == "hexwalk" then frame() hexWalk() Routine.nextFrame()
    else frame() Routine.nextFrame() end
end)
