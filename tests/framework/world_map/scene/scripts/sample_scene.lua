-- Enters the sample hex scene from a script, checks what it built, finds paths and exits.
-- arg[1]: "scene" to enter the scene, anything else to stop after the baseline report.
-- arg[2..]: "x1 y1 x2 y2|expected cells" path cases, the cells as the map tool prints them.
EventName = { SceneData_Loaded = 301, HexSceneResLoadBack = 302 }
local raised = {}
Dispatcher = { dispatchEventFromCS = function(id) raised[id] = (raised[id] or 0) + 1 end }
NetDispatcher = { dispatchEventFromCS = function() end }

local Scene = TamloFramework.Scene
local cache = Scene.SceneCache.instance
local manager = Scene.TMSceneManager.instance
local resources = TamloFramework.Resource.ResourceManager.instance

local function waitFor(what, test)
    for _ = 1, 600 do
        if test() then return end
        Routine.nextFrame()
    end
    error("timed out waiting for " .. what)
end

Routine.start(function()
    -- The event ids are read two frame ends after the chunk.
    Routine.nextFrame() Routine.nextFrame() Routine.nextFrame()
    print("baseline:")
    resources:LogContents()
    if arg[1] ~= "scene" then return end

    -- Fog of group 1: columns 0..7 clear, column 9 clear in rows 0..4, the rest fogged.
    local words = {}
    for c = 0, 7 do words[c .. "_0"] = 0x3FFFFFFF end
    words["9_0"] = 0x1F
    cache:initFogInfo(1, { ["1"] = words })
    manager:enterSceneById(2, 1, true, true, 0, 0)
    waitFor("the ground", function() return raised[302] ~= nil end)
    local root = Engine.SceneObject.find("HexRoot")
    print("views", root.transform.childCount, "loaded events", raised[301], raised[302])
    print("fog", manager:isCurScenePosInFog(0, 0), manager:isCurScenePosInFog(8, 0),
          manager:isCurScenePosInFog(9, 4), manager:isCurScenePosInFog(9, 5))
    print("safe", cache:getIsSafeAreaEvent(10, 7), cache:getIsSafeAreaEvent(0, 0))
    print("walkable", cache:IsWalkable(4, 2), cache:IsWalkable(0, 0), cache:IsWalkableServer(3, 2))

    for k = 2, #arg do
        local x1, y1, x2, y2, expected = arg[k]:match("^(%d+) (%d+) (%d+) (%d+)|(.*)$")
        x1, y1, x2, y2 = tonumber(x1), tonumber(y1), tonumber(x2), tonumber(y2)
        local answer
        cache:FindPath(x1, y1, x2, y2, function(list) answer = list end, false)
        assert(answer, "no path for " .. arg[k])
        -- The answer leaves out the start cell; the tool prints it.
        local cells = { x1 .. "," .. y1 }
        for _, p in ipairs(answer) do
            local c = cache:GetGridV3(p)
            cells[#cells + 1] = math.floor(c.x) .. "," .. math.floor(c.y)
        end
        local got = table.concat(cells, " ")
        print("path", got == expected and "same" or ("differs: " .. got .. " / " .. expected))
    end

    manager:updateCameraGrid(true)
    manager:exitScene(1)
    -- Released copies are destroyed at the end of the frame.
    Routine.nextFrame()
    print("after exit", root.transform.childCount, manager:getCurSceneId(), cache:IsWalkable(0, 0))
    TamloFramework.Utility.Util.CleanByScene()
    Routine.nextFrame()
    print("after clean-up:")
    resources:LogContents()
end)
