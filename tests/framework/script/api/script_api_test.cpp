// The script-facing API from Lua: reflection, camera mask, settings, stream and map data classes.
#include <gtest/gtest.h>

#include "framework/core/mono_base.h"
#include "framework/core/params_const.h"
#include "framework/resources/resource_manager.h"
#include "framework/sound/sound_manager.h"
#include "framework/world_map/map_data.h"
#include "framework/world_map/scene/tm_scene_manager.h"
#include "host_fixture.h"
#include "platform/engine/camera.h"
#include "platform/engine/input.h"
#include "platform/lua/class_registry.h"

namespace {

using TamloFramework::Define::ParamsConst;

// A class with an overloaded operation, registered the way the framework's classes are.
struct Probe {
    // The reflection test writes "2.5" here and expects it to survive two refused writes; 2.5 is
    // exact in a float, so it reads back without a rounding tail.
    float ratio = 0.5f;
    // Each describe overload answers with the name of its parameter type, so the returned text
    // tells which overload a reflective call picked.
    std::string describe(int) { return "int"; }
    std::string describe(std::string) { return "string"; }
    // The test passes the text "3" and expects 1.5, so the argument must have been converted to a
    // float before this ran.
    float half(float v) { return v / 2; }
};

// Adds two things to the started host: the Probe class under TamloFramework.Test, and a Lua global
// RefUtil. The test scripts use both by these names, so a test on another fixture would find
// neither.
class ScriptApiTest : public tamlo::test::HostFixture {
protected:
    void SetUp() override {
        // The base SetUp has to come first, since the following lines already use the host and its
        // Lua state.
        HostFixture::SetUp();
        host->InitStart();
        // The text overload of describe is registered ahead of the int one. A search in this order
        // that turned numbers into text would stop at it for the argument 7 and answer "string",
        // where the overload test expects "int".
        lua::module(L(), "TamloFramework.Test")
            .cls<Probe>("Probe")
            .ctor<>()
            .method("describe", [](Probe& p, std::string s) { return p.describe(s); })
            .method("describe", [](Probe& p, int i) { return p.describe(i); })
            .method("half", &Probe::half)
            .field("ratio", &Probe::ratio);
        // Runs in each test's SetUp, because a global lives only as long as the Lua state that
        // holds it.
        L().doString("RefUtil = TamloFramework.Utility.RefUtil");
    }
};

// Pointer events are queued and become visible to scripts after the next step(), so each check
// follows a step. Down and up are edges that hold for one frame, while the position stays readable
// after the release.
TEST_F(ScriptApiTest, ScriptsReadThePointerAndTheWorldPointUnderIt) {
    engine::SceneObject* camObject = make("Main Camera");
    // Engine.Camera.main in the script below must yield this camera, as the expected world point
    // is computed from it.
    camObject->setTag("MainCamera");
    auto* cam = camObject->addComponent<engine::Camera>();
    cam->setOrthographic(true);
    engine::Input::queueEvent({engine::PointerEvent::Type::Down, 0, {10, 20}});
    step();
    EXPECT_EQ(eval("return tostring(Engine.Input.getMouseButtonDown(0)) .. ' ' .. tostring(Engine.Input.getMouseButtonUp(0))").toString(),
              "true false");
    // The release goes into a frame of its own, so that the press frame above can be checked with
    // down true and up false.
    engine::Input::queueEvent({engine::PointerEvent::Type::Up, 0, {10, 20}});
    step();
    EXPECT_EQ(eval("return tostring(Engine.Input.getMouseButtonUp(0))").toString(), "true");
    EXPECT_EQ(eval("local p = Engine.Input.mousePosition return p.x .. ',' .. p.y").toString(), "10,20");
    // The world point under the pointer is what the engine computes for that camera.
    const engine::Vector3 expected = engine::Input::screenToWorld(*cam, {10, 20});
    // Lua hands back a double; it is narrowed to float so that both sides are compared at the
    // precision the engine computes in.
    EXPECT_FLOAT_EQ(static_cast<float>(eval("return Engine.Input.screenToWorld(Engine.Camera.main, Engine.Input.mousePosition).x").toNumber()),
                    expected.x);
    // A nil camera gives nil instead of raising, so a script may pass on a camera it failed to
    // find.
    EXPECT_TRUE(eval("return Engine.Input.screenToWorld(nil, Engine.Input.mousePosition) == nil").toBool());
    // No event is queued for this frame; passing it is what ends the release.
    step();
    EXPECT_EQ(eval("return tostring(Engine.Input.getMouseButtonUp(0))").toString(), "false") << "a release counts for its frame only";
}

// Three frames are stepped: press, hold and release. The onFrame handler notes getKeyDown and
// getKey in each, and the notes are compared at the end as one line.
TEST_F(ScriptApiTest, ScriptsSeeKeysAndTypedTextInjectedThroughTheEngineInput) {
    tamlo::test::Logs logs;
    // What a frame handler saw, frame by frame: a press counts in its own frame only.
    L().doString(R"lua(
        seen = {}
        Looper.onFrame:add(function()
            seen[#seen + 1] = tostring(Engine.Input.getKeyDown("f1")) .. "/" .. tostring(Engine.Input.getKey("f1"))
        end)
    )lua");
    engine::Input::queueKey("f1", true);
    engine::Input::queueText("hi");
    step();
    EXPECT_EQ(eval("return Engine.Input.inputString").toString(), "hi");
    // A frame without new key events: the key is still held, so the handler notes "false/true",
    // with the press edge gone and the state kept.
    step();
    engine::Input::queueKey("f1", false);
    step();
    // In the release frame the up edge is true while getKey is already false; the two do not
    // overlap.
    EXPECT_EQ(eval("return tostring(Engine.Input.getKeyUp('f1')) .. ' ' .. tostring(Engine.Input.getKey('f1'))").toString(),
              "true false");
    EXPECT_EQ(eval("return table.concat(seen, ' ')").toString(), "true/true false/true false/false");
    // A misspelt name reads false and is told once.
    EXPECT_FALSE(eval("return Engine.Input.getKey('F1') or Engine.Input.getKeyDown('F1')").toBool());
    // The name is tried twice, since getKey answers false and the "or" goes on to getKeyDown, yet
    // a single warning is expected. Names are case-sensitive: "f1" works above and "F1" does not.
    EXPECT_EQ(logs.count(engine::LogLevel::Warning, "no key named 'F1'"), 1);
    // Every listed name is one the engine takes.
    EXPECT_EQ(eval(R"lua(
        local bad = {}
        for _, k in ipairs(Engine.Input.keyNames) do
            if Engine.Input.getKey(k) ~= false then bad[#bad + 1] = k end
        end
        return #Engine.Input.keyNames .. " " .. #bad
    )lua").toString(), std::to_string(engine::Input::keyNames().size()) + " 0");
    // This is the check that proves the names valid. An unknown name also reads false, so the list
    // of bad names would stay empty for it; only a further warning, making the count 2, would show
    // it.
    EXPECT_EQ(logs.count(engine::LogLevel::Warning, "no key named"), 1);
}

// SetFieldValue reports success as a boolean and GetFieldValue answers nil for a name it does not
// find. A method such as GetMask is no field, so writing to it is refused just like an unknown
// name.
TEST_F(ScriptApiTest, FieldsConvertAndUnknownNamesFail) {
    tamlo::test::Logs logs;
    EXPECT_EQ(eval(R"lua(
        local m = TamloFramework.Scene.MapData.new()
        local ok = RefUtil.SetFieldValue(m, "cellSize", 3)
        local bad = RefUtil.SetFieldValue(m, "noSuchMember", 3)
        local readOnlyMethod = RefUtil.SetFieldValue(m, "GetMask", 3)
        return string.format("%s %s %s %.2f %s", tostring(ok), tostring(bad), tostring(readOnlyMethod),
                             RefUtil.GetFieldValue(m, "cellSize"), tostring(RefUtil.GetFieldValue(m, "nothing")))
    )lua").toString(), "true false false 3.00 nil");
    // A numeric text converts to the member's type too; a non-numeric one fails without raising.
    EXPECT_EQ(eval(R"lua(
        local p = TamloFramework.Test.Probe.new()
        local a = RefUtil.SetFieldValue(p, "ratio", "2.5")
        local b = RefUtil.SetFieldValue(p, "ratio", "many")
        local c = RefUtil.SetFieldValue(p, "ratio", {})
        return tostring(a) .. " " .. tostring(b) .. " " .. tostring(c) .. " " .. p.ratio
    )lua").toString(), "true false false 2.5");
    // A refused conversion is an answer, not a script error (the script console would fail on one).
    EXPECT_EQ(logs.count(engine::LogLevel::Error, ""), 0);
    // Four writes are refused above: noSuchMember, GetMask, the text "many" and the table. Only a
    // lower bound of two warnings is checked, so the exact number of messages may change.
    EXPECT_GE(logs.count(engine::LogLevel::Warning, "RefUtil: "), 2);
}

// Three arguments mean object, name and values; a fourth makes the third a list of parameter
// types. Naming the type picks the overload first and converts afterwards, so {"int"} with {"7"}
// answers "int", where the untyped call with "7" answers "string". An explicit nil as the fourth
// argument still counts as a typed call: read as the short form, {"int"} would be one text value
// and give "string" instead of nil. The tostring calls keep nil results out of table.concat, which
// raises on them.
TEST_F(ScriptApiTest, InvokeMothodOverloadRule) {
    // Overloaded: the first overload that takes the arguments as they are, nothing converted.
    // Single operation: the argument is converted to the parameter's type.
    EXPECT_EQ(eval(R"lua(
        local p = TamloFramework.Test.Probe.new()
        return table.concat({
            RefUtil.InvokeMothod(p, "describe", {"7"}),
            RefUtil.InvokeMothod(p, "describe", {7}),
            tostring(RefUtil.InvokeMothod(p, "half", {"3"})),
            tostring(RefUtil.InvokeMothod(p, "describe", {"int", "int"}, {7, 7})),  -- no such parameter list
            RefUtil.InvokeMothod(p, "describe", {"int"}, {"7"}),
            tostring(RefUtil.InvokeMothod(p, "missing", {})),
            tostring(RefUtil.InvokeMothod(nil, "half", {1})),
            -- A typed call without its argument list, or with one that is no table: nothing.
            tostring(RefUtil.InvokeMothod(p, "describe", {"int"}, nil)),
            tostring(RefUtil.InvokeMothod(p, "half", {"float"}, 5)),
        }, ",")
    )lua").toString(), "string,int,1.5,nil,int,nil,nil,nil,nil");
}

// Types are found by their full script name, and an unknown type or enum gives nil or false
// without raising. GetEnumValues fills the table it is given: "true1" is its result followed by
// the ClientInfo value now in t, which works because the call is evaluated before t is read.
// ExtName refuses the write that model accepts.
TEST_F(ScriptApiTest, StaticMembersTypesEnumsAndObjects) {
    EXPECT_EQ(eval(R"lua(
        local out = {}
        out[#out + 1] = RefUtil.InvokeStaticMothod("TamloFramework.Utility.Util", "md5", {"abc"})
        out[#out + 1] = tostring(RefUtil.InvokeStaticMothod("No.Such.Type", "md5", {"abc"}))
        out[#out + 1] = tostring(RefUtil.SetStaticFieldValue("TamloFramework.Define.AppConst", "model", "X1"))
        out[#out + 1] = RefUtil.GetStaticFieldValue("TamloFramework.Define.AppConst", "model")
        out[#out + 1] = tostring(RefUtil.SetStaticFieldValue("TamloFramework.Define.AppConst", "ExtName", ".zip"))
        local t = {}
        out[#out + 1] = tostring(RefUtil.GetEnumValues("TamloFramework.Scene.LogicCellBrushType", t)) .. t.ClientInfo
        out[#out + 1] = tostring(RefUtil.GetEnumValues("No.Enum", {}))
        local m = RefUtil.GetObj("TamloFramework.Scene.MapData", {})
        m.width = 4
        out[#out + 1] = tostring(m.width)
        out[#out + 1] = tostring(RefUtil.GetTypeByName("TamloFramework.Scene.MapData") == TamloFramework.Scene.MapData)
        out[#out + 1] = type(RefUtil.GetList("TamloFramework.Scene.MapData")) .. type(RefUtil.GetDict("string", "int"))
        out[#out + 1] = tostring(RefUtil.GetList("Nope"))
        out[#out + 1] = tostring(RefUtil.ChangeType("12", "int") + 1)
        return table.concat(out, ",")
    )lua").toString(),
              "900150983cd24fb0d6963f7d28e17f72,nil,true,X1,false,true1,false,4,true,tabletable,nil,13");
    // Read from C++ to show that the reflective write reached the real static and not a copy on
    // the Lua side.
    EXPECT_EQ(TamloFramework::Define::AppConst::model, "X1");
    // The static outlives the Lua state, so it is emptied here to keep "X1" from leaking into
    // later tests.
    TamloFramework::Define::AppConst::model.clear();
}

// A layer number is taken modulo 32 and used as a bit index: 33 sets bit 1, 4 sets bit 4, and 36
// clears bit 4 again.
TEST_F(ScriptApiTest, SetActiveLayerUsesTheLayerModulo32) {
    engine::SceneObject* camObject = make("Main Camera");
    camObject->setTag("MainCamera");
    auto* camera = camObject->addComponent<engine::Camera>();
    // Starting from an empty mask lets the checks compare the whole value, so a stray bit would
    // fail them too.
    camera->setCullingMask(0);
    L().doString("local C = TamloFramework.Utility.CameraUtil C.setActiveLayer(33, true) C.setActiveLayer(4, true)");
    // Bits 1 and 4 give 2 + 16 = 18, which also shows that the second call kept the bit set by the
    // first.
    EXPECT_EQ(camera->cullingMask(), (1 << 1) | (1 << 4));
    L().doString("TamloFramework.Utility.CameraUtil.setActiveLayer(36, false)");
    EXPECT_EQ(camera->cullingMask(), 1 << 1);
    // The script reads the mask as a plain number: only bit 1 is left, so it is 2.
    EXPECT_EQ(eval("return TamloFramework.Utility.CameraUtil.mainCamera.cullingMask").toNumber(), 2);
    EXPECT_EQ(eval("return TamloFramework.Utility.CameraUtil.getCameraZ()").toNumber(), -1200);
    // A plane point straight ahead of a camera looking down +z.
    auto p = eval(R"lua(
        local C = TamloFramework.Utility.CSharpUtil
        local a = C.GetPlaneInteractivePoint(10, Vector3(0, 0, 0), nil)
        local b = C.GetPlaneInteractivePoint(-4, Vector3(0, 0, 0))  -- camera left out: the main one
        return string.format("%.1f %.1f", a.z, b.z)
    )lua");
    // The first argument is the z of the plane and comes back as the z of the point, for 10 as for
    // -4. A nil camera and an omitted one are both accepted.
    EXPECT_EQ(p.toString(), "10.0 -4.0");
}

// The stream stores values in sequence, so the reads must repeat the order of the writes: int,
// string, size, int sequence, exception. After the last one no bytes are left, and the extra
// readLong fails inside pcall; the assignment keeps only pcall's first result, false.
TEST_F(ScriptApiTest, SerializeStreamRoundTripFromScripts) {
    EXPECT_EQ(eval(R"lua(
        local S = CEngine.Framework.Serialize.SerializeStream
        local w = S.new()
        w:writeInt(-5) w:writeString("汉字") w:writeSize(1000) w:writeIntSeq({1, 2, 3})
        w:writeException(CEngine.Framework.Util.CException.new("Oops", 20003))
        local bytes = w:getByteArray()
        local r = S.new(bytes)
        local ex
        local parts = { r:readInt(), r:readString(), r:readSize(), #r:readIntSeq() }
        ex = r:readException()
        parts[#parts + 1] = ex.Method .. ex.Code
        parts[#parts + 1] = r.size == #bytes
        parts[#parts + 1] = r:getBytesLeft()
        -- A read past the end is a Lua error, not a crash.
        parts[#parts + 1] = pcall(function() r:readLong() end)
        return table.concat({tostring(parts[1]), parts[2], parts[3], parts[4], parts[5], tostring(parts[6]),
                             parts[7], tostring(parts[8])}, ",")
    )lua").toString(), "-5,汉字,1000,3,Oops20003,true,0,false");
}

// Dates are held as whole 32-bit numbers: 1e300 becomes 2147483647, -1e300 becomes -2147483648,
// and 86400.9 loses its fraction. Elements of a date sequence follow the same rule. Map lookups
// with huge or NaN coordinates answer false.
TEST_F(ScriptApiTest, NumbersBeyondTheirRangeAreHeldAtTheEnds) {
    // Script numbers that no 32-bit field can hold: clamped (NaN is 0), never an overflow.
    EXPECT_EQ(eval(R"lua(
        local S = CEngine.Framework.Serialize.SerializeStream
        local w = S.new()
        for _, v in ipairs({1e300, -1e300, 0/0, 86400.9}) do w:writeDate(v) end
        w:writeDateSeq({1e12})
        local r = S.new(w:getByteArray())
        local out = {}
        for i = 1, 4 do out[#out + 1] = string.format("%d", r:readDate()) end
        out[#out + 1] = string.format("%d", r:readDateSeq()[1])
        local m = TamloFramework.Scene.MapData.new()
        out[#out + 1] = tostring(m:GetSafeValue(Vector2(1e30, -1e30)))
        out[#out + 1] = tostring(m:GetSafeValue(Vector2(0/0, 0)))
        return table.concat(out, ",")
    )lua").toString(), "2147483647,-2147483648,0,86400,2147483647,false,false");
}

// On a 2 by 2 map the valid indices are 0 and 1, so (1, 1) is inside and (2, 0) is not. No cells
// are loaded, and the lookups at (0, 0) still answer, with false and mask 0. ExtName still reads
// ".ab" after the refused write.
TEST_F(ScriptApiTest, MapDataAndAppConstMembers) {
    EXPECT_EQ(eval(R"lua(
        local m = TamloFramework.Scene.MapData.new()
        m.mapId = 3 m.width = 2 m.height = 2 m.offset_x = 1.5
        local A = TamloFramework.Define.AppConst
        A.IsReview = true
        local ok = RefUtil.SetStaticFieldValue("TamloFramework.Define.AppConst", "ExtName", ".zip")
        return table.concat({m.mapId, m.width, m.offset_x, tostring(m:IsVaildPoint(1, 1)), tostring(m:IsVaildPoint(2, 0)),
                             tostring(m:GetSafeValue(0, 0)), m:GetMask(0, 0), A.ExtName, tostring(ok),
                             TamloFramework.Scene.MapData.MAP_TYPE_BIG_MAP, tostring(A.DebugLog)}, ",")
    )lua").toString(), "3,2,1.5,true,false,false,0,.ab,false,0,true");
    EXPECT_TRUE(TamloFramework::Define::AppConst::IsReview);
    // IsReview is a static shared by the whole process, so the script's write is undone for the
    // tests that follow.
    TamloFramework::Define::AppConst::IsReview = false;
}

// The script goes through a manager it created, while the C++ checks use the static prop() without
// any instance; both must meet in the same block.
TEST_F(ScriptApiTest, SceneManagerPropIsOneSharedBlock) {
    // Every read hands out the same block, and what a script writes is what the views read.
    EXPECT_EQ(eval(R"lua(
        local m = TamloFramework.Scene.TMSceneManager.new()
        local empty = m.prop.isEmpty
        m.prop:setFloat("_Gray", 0.25)
        m.prop:setColor("_forceColor", Color(1, 0.5, 0, 1))
        local c = m.prop:getColor("_forceColor")
        return table.concat({tostring(empty), m.prop:getFloat("_Gray"), tostring(m.prop:hasProperty("_Gray")),
                             tostring(m.prop:hasProperty("_Other")), c.g, tostring(m.prop.isEmpty)}, ",")
    )lua").toString(), "true,0.25,true,false,0.5,false");
    const auto& block = TamloFramework::Scene::TMSceneManager::prop();
    EXPECT_FLOAT_EQ(block->getFloat("_Gray"), 0.25f);
    // Compares the addresses from two calls, since equal contents alone would not rule out a copy.
    EXPECT_EQ(block.get(), TamloFramework::Scene::TMSceneManager::prop().get());
    // The block outlives this test, and the script's first check expects it to be empty, so what
    // was written must be cleared for a repeated run.
    block->clear();
}

// Getters convert to the requested type and remember the first answer for a key, the default for a
// missing key included. Since these answers outlive a Lua state, a key read here should not be
// reused elsewhere with another value.
TEST_F(ScriptApiTest, ParamsConstValuesAreReadOnceAndKept) {
    L().doString("ParamsConst = { appName = 'Velnor', level = 7, rate = '2.5', on = true, huge = 1e300, big = -1e12 }");
    EXPECT_EQ(ParamsConst::getString("appName"), "Velnor");
    EXPECT_EQ(ParamsConst::getInt("level"), 7);
    // The script stores this rate as text, and the float getter converts it.
    EXPECT_FLOAT_EQ(ParamsConst::getFloat("rate"), 2.5f);
    EXPECT_TRUE(ParamsConst::getBool("on"));
    // This read matters later: it fixes the answer 0 for absentKey before the script gives the key
    // a value.
    EXPECT_EQ(ParamsConst::getInt("absentKey"), 0);
    EXPECT_EQ(ParamsConst::getString("absentText"), "");
    // Values beyond the target type are held at its ends.
    EXPECT_EQ(ParamsConst::getFloat("huge"), std::numeric_limits<float>::infinity());
    // -1e12 lies below the int32 range and is held at its lower end.
    EXPECT_EQ(ParamsConst::getInt("big"), std::numeric_limits<int32_t>::min());
    L().doString("ParamsConst.level = 8 ParamsConst.absentKey = 5 ParamsConst.fresh = 11");
    EXPECT_EQ(ParamsConst::getInt("level"), 7) << "the first value stays";
    // The script has since set absentKey to 5, but the earlier miss was remembered as 0.
    EXPECT_EQ(ParamsConst::getInt("absentKey"), 0);
    // A new state (Lua restart): the kept table is fetched again; the caches stay.
    engine::Engine::instance().destroyImmediate(host);
    // The old manager is destroyed before the new one is added, and host is pointed at the
    // replacement so that nothing below uses the destroyed one.
    host = root->addComponent<TamloFramework::Manager::LuaManager>();
    L().doString("ParamsConst = { level = 99, late = 12 }");
    // The new table says 99, but the key was answered before the restart and keeps 7.
    EXPECT_EQ(ParamsConst::getInt("level"), 7);
    // This key was never asked for, so it has to come from the new table; a kept reference to the
    // old one would not contain it.
    EXPECT_EQ(ParamsConst::getInt("late"), 12);
}

}  // namespace

namespace {

// Starts the host as the fixture above does, but registers no extra class and sets no RefUtil
// global.
class EventApiTest : public tamlo::test::HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        host->InitStart();
    }
};

// The same handler is added twice for 7001 and one removal silences it, while hasEventListener
// still answers true for that event. The owner given at registration arrives as the handler's
// first argument, which is why 7002 records "caller". Dispatching with an integer does not reach
// handlers added through addEventListener.
TEST_F(EventApiTest, DispatcherAndClockFromScripts) {
    EXPECT_EQ(eval(R"lua(
        local D = TamloFramework.Event.Dispatcher
        local got = {}
        local owner = {}
        local function h(self) got[#got + 1] = (self == owner) and "caller" or "none" end
        D.addEventListener(7001, h, owner)
        D.addEventListener(7001, h, owner)
        D.removeEventListener(7001, h, owner)
        D.dispatchEventFromLua0(7001)      -- removed: nothing
        local kept = D.hasEventListener(7001)
        D.addEventListener(7002, h, owner)
        D.dispatchEventFromLua0(7002)
        D.dispatchEventFromLua1(7002, 5)   -- only integer handlers: none
        return tostring(kept) .. "," .. table.concat(got, ",")
    )lua").toString(), "true,caller");
    // 1700000000 seconds after the Unix epoch falls in mid-November 2023, so the year check holds
    // in any time zone. For the same reason only the length of the formatted date is compared:
    // "yyyy-MM-dd" gives 4 + 1 + 2 + 1 + 2 = 10 characters. LuaStartSecs is read after a first
    // ServerDate exists, and making a second must not move it.
    EXPECT_EQ(eval(R"lua(
        local C = TamloFramework.Manager.ClockManager.instance
        local ok = C:setNowTimer(1700000000)
        local d = C.nowDate
        local s = TamloFramework.Server.ServerDate.new()
        local before = TamloFramework.Server.ServerDate.LuaStartSecs
        TamloFramework.Server.ServerDate.new()
        return tostring(ok) .. "," .. tostring(d.year >= 2023) .. "," ..
               tostring(TamloFramework.Server.ServerDate.LuaStartSecs == before) .. "," .. #d:toStringLua("yyyy-MM-dd")
    )lua").toString(), "true,true,true,10");
}

}  // namespace

namespace {

// An empty subclass, so that there is a concrete component to attach whose behaviour comes
// entirely from MonoBase.
struct Widget : TamloBase::MonoBase {};

// Unlike the two fixtures above, this one does not call InitStart itself; its tests attach the
// components they need.
class BaseApiTest : public tamlo::test::HostFixture {};

TEST_F(BaseApiTest, ComponentBasesFromScripts) {
    engine::SceneObject* obj = make("Hero");
    auto* widget = obj->addComponent<Widget>();
    lua_State* S = L().raw();
    // Widget is not registered with Lua in this test, so it is pushed as its base type and the
    // script sees the MonoBase members.
    lua::push(S, static_cast<TamloBase::MonoBase*>(widget));
    lua_setglobal(S, "w");
    // The same pointer is pushed a second time on purpose: the script's w == same checks that two
    // pushes of one component compare equal.
    lua::push(S, static_cast<TamloBase::MonoBase*>(widget));
    lua_setglobal(S, "same");
    EXPECT_EQ(eval("return w.go.name .. ' ' .. tostring(w == same) .. ' ' .. tostring(w.trans ~= nil)").toString(),
              "Hero true true");
    EXPECT_NE(eval("return w:ToString()").toString().find("Hero <"), std::string::npos);
    L().doString("w:Dispose()");
    // The component is gone right after the script's Dispose, without a step in between, so the
    // widget pointer must not be used from here on.
    EXPECT_EQ(obj->getComponent<Widget>(), nullptr);
    // The Lua global still holds a value at this point; IsNull is how a script learns that the
    // component behind it no longer exists.
    EXPECT_TRUE(eval("return IsNull(w)").toBool()) << "a disposed component reads as gone";
}

// Scripts reach each manager through its instance member and cannot create a ResourceManager, as
// its new is nil. The script path can differ from the C++ namespace: ResourceManager sits under
// TamloFramework.Resource. A callback is used up by the first OnLoaderInited, so two calls leave
// hits at 1.
TEST_F(BaseApiTest, ManagerSingletonsByTheirScriptNames) {
    engine::SceneObject* managers = make("Managers");
    // Both managers sit on one object, so the script can check that instance leads to the attached
    // component by reading the name "Managers" from it.
    managers->addComponent<TamloFramework::Manager::ResourceManager>();
    managers->addComponent<TamloFramework::Manager::SoundManager>();
    EXPECT_EQ(eval(R"lua(
        local R = TamloFramework.Resource.ResourceManager
        local S = TamloFramework.Manager.SoundManager
        local hits = 0
        R.instance:InitedCallback(function() hits = hits + 1 end)
        R.instance:OnLoaderInited()
        R.instance:OnLoaderInited()  -- once per InitedCallback
        return table.concat({tostring(R.instance == R.instance), tostring(R.new == nil), S.instance.go.name,
                             tostring(S.instance ~= R.instance), hits,
                             tostring(TamloFramework.Utility.Util.WebDir)}, ",")
    )lua").toString(), "true,true,Managers,true,1,nil");
}

}  // namespace
