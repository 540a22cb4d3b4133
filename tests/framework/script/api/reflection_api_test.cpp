// Reflection beyond the script API, walking class tables, the UI root values and the generated
// script API reference.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "framework/core/event/event_name.h"
#include "framework/core/tick_manager.h"
#include "framework/net/lua_session_manager.h"
#include "framework/resources/pool_manager.h"
#include "framework/resources/resource_manager.h"
#include "framework/script/api/api_doc.h"
#include "framework/sound/sound_manager.h"
#include "framework/text/emoji_parser.h"
#include "framework/units/entity_factory.h"
#include "framework/units/ui_player.h"
#include "framework/units/unit_types.h"
#include "framework/world_map/scene/tm_scene_manager.h"
#include "host_fixture.h"
#include "platform/engine/assets/assets.h"
#include "platform/engine/assets/audio_source.h"
#include "platform/engine/camera.h"
#include "platform/engine/texture.h"
#include "platform/lua/class_registry.h"
#include "platform/ui/ui_objects.h"
#include "platform/ui/ui_root.h"

namespace {

// Base fixture for the reflection tests. Its SetUp brings the host up and defines one Lua global,
// RefUtil, which the script chunks below use by its short name. HiddenSurfaceTest derives from it
// and adds the objects that its larger table of cases needs, so a change here reaches both groups
// of tests.
class ReflectionApiTest : public tamlo::test::HostFixture {
protected:
    // The order matters: the base SetUp has to run first, because host and L() are used right
    // after it, and InitStart comes before the script line, which needs the TamloFramework module
    // to be there.
    void SetUp() override {
        HostFixture::SetUp();
        host->InitStart();
        // RefUtil is a global and not a local because a Lua local ends with its chunk, while each
        // later doString and eval call is a chunk of its own.
        L().doString("RefUtil = TamloFramework.Utility.RefUtil");
    }
};

// One script collects fourteen answers in a fixed order and joins them with commas, so the
// expected string is read position by position. Adding a check in the middle means adding its
// answer at the same place in that string.
TEST_F(ReflectionApiTest, RefUtilReachesFrameworkClassesAndMembersBeyondTheScriptApi) {
    // A value set from C++ before the script runs. Reading 4107 back in Lua shows that reflection
    // looks at the live static field and not at a number recorded when the class was registered.
    TamloFramework::Event::EventName::ServerClockDateChange = 4107;
    // Some answers worked out. The stream holds two four-byte integers, 7 and 9, so moving the
    // read point by 4 skips the 7 and readInt gives 9. February 2024 is in a leap year, so
    // monthLength gives 29. The distance arguments are two x values and then two y values:
    // differences 3 and 4 give 5, where the points (0,3) and (0,4) would give 1. In "true4" the
    // call on the left fills the table e before the right side reads it.
    EXPECT_EQ(eval(R"lua(
        local out = {}
        local t = RefUtil.GetTypeByName("TamloFramework.Event.EventName")
        out[#out + 1] = type(t)
        out[#out + 1] = RefUtil.GetStaticFieldValue("TamloFramework.Event.EventName", "ServerClockDateChange")
        out[#out + 1] = tostring(RefUtil.SetStaticFieldValue("TamloFramework.Event.EventName", "GameStateTest", 12))
        out[#out + 1] = RefUtil.GetStaticFieldValue("TamloFramework.Event.EventName", "GameStateTest")
        local s = CEngine.Framework.Serialize.SerializeStream.new()
        s:writeInt(7) s:writeInt(9)
        out[#out + 1] = tostring(RefUtil.InvokeMothod(s, "addReadPoint", {4}))  -- returns nothing
        out[#out + 1] = s:readInt()
        out[#out + 1] = RefUtil.GetFieldValue(s, "isWritable") and "writable" or "read-only"
        out[#out + 1] = RefUtil.GetStaticFieldValue("CEngine.Framework.Serialize.SerializeStream", "SIZE_SHORT_MAX")
        -- The hidden member of a base class through a derived object.
        local ls = TamloFramework.RMI.LuaStream.new()
        out[#out + 1] = tostring(RefUtil.InvokeMothod(ls, "getReadPoint", {}))
        -- A hidden static method and a hidden class's static method.
        out[#out + 1] = RefUtil.InvokeStaticMothod("TamloFramework.Server.ServerDate", "monthLength", {2024, 2})
        out[#out + 1] = RefUtil.InvokeStaticMothod("TamloFramework.Utility.MathUtil", "distance", {0, 3, 0, 4})
        local e = {}
        out[#out + 1] = tostring(RefUtil.GetEnumValues("CEngine.Engine.Rmi.ERMIDispatchStatus", e)) .. e.DispatchOperationNotExist
        out[#out + 1] = RefUtil.GetTypeByName("TamloFramework.Scene.CellType").Hexagon
        out[#out + 1] = tostring(RefUtil.GetTypeByName("TamloFramework.Event.NoSuchClass"))
        return table.concat(out, ",")
    )lua").toString(),
              "table,4107,true,12,nil,9,writable,65534,0,29,5,true4,1,nil");
    // The script already read 12 back through RefUtil. This reads the C++ field itself, so a write
    // that only landed in some Lua table would be caught here.
    EXPECT_EQ(TamloFramework::Event::EventName::GameStateTest, 12);
    // Static fields outlive the test, and other tests in the same process would see 12 and 4107,
    // so both go back to 0. EXPECT_EQ does not end the test on a mismatch, so the two resets run
    // after a failed check as well.
    TamloFramework::Event::EventName::GameStateTest = 0;
    TamloFramework::Event::EventName::ServerClockDateChange = 0;
}

// The counterpart of the test above: what RefUtil reaches must give nil when a script simply
// indexes the object or the class. It covers hidden instance methods, fields, constants and static
// methods, and whole hidden classes.
TEST_F(ReflectionApiTest, HiddenMembersAreInvisibleToPlainAccess) {
    // The expected text is eight times nil and then one false from the refused write. tostring
    // takes only the first result of pcall, so the error message does not show up. The loop over
    // pairs(S) adds a name only if a hidden member turns up in the walk, which would make the text
    // longer and fail the comparison.
    EXPECT_EQ(eval(R"lua(
        local S = CEngine.Framework.Serialize.SerializeStream
        local s = S.new()
        local out = {
            tostring(s.addReadPoint), tostring(s.isWritable), tostring(S.SIZE_SHORT_MAX), tostring(S.addReadPoint),
            tostring(TamloFramework.Event.EventName), tostring(TamloFramework.Utility.MathUtil),
            tostring(TamloFramework.Scene.MapData.new().isLoading),
            tostring(TamloFramework.Server.ServerDate.monthLength),
        }
        -- A hidden member is not writable by plain access either.
        out[#out + 1] = tostring(pcall(function() TamloFramework.Scene.MapData.new().isLoading = false end))
        for k in pairs(S) do if k == "addReadPoint" or k == "SIZE_SHORT_MAX" then out[#out + 1] = k end end
        return table.concat(out, ",")
    )lua").toString(),
              "nil,nil,nil,nil,nil,nil,nil,nil,false");
    // Hidden registrations never replace a member the class shows.
    EXPECT_EQ(eval("return TamloFramework.Scene.MapData.MAP_TYPE_BIG_MAP").toNumber(), 0);
    // The stream class has both shown and hidden members, so the flag is checked on the member and
    // not on the class. The pointer is asserted first because the next line reads through it.
    const lua::MemberRecord* seek = L().classes().findMember("CEngine.Framework.Serialize.SerializeStream", "seek");
    ASSERT_NE(seek, nullptr);
    EXPECT_FALSE(seek->hidden);
}

// Walking a class table with pairs lists its methods and constants but neither instance fields nor
// hidden members. That is why mapId and isLoading both come out as nil here although they are
// members of MapData objects.
TEST_F(ReflectionApiTest, WalkingAClassShowsInstanceMethodsAndConstants) {
    // The walk stores one text per key: just the type for a function, and type and value for
    // anything else, so MAP_TYPE_BIG_MAP becomes "number=0". A key the walk never met is absent
    // from seen, and tostring turns that into nil. Looking the names up in a fixed list afterwards
    // keeps the result independent of the order in which pairs visits the keys, which Lua does not
    // define.
    EXPECT_EQ(eval(R"lua(
        local seen = {}
        for k, v in pairs(TamloFramework.Scene.MapData) do seen[k] = type(v) .. (type(v) ~= "function" and ("=" .. tostring(v)) or "") end
        local names = {}
        for _, k in ipairs({"new", "GetMask", "IsVaildPoint", "GetSafeValue", "MAP_TYPE_BIG_MAP", "mapId", "isLoading"}) do
            names[#names + 1] = k .. ":" .. tostring(seen[k])
        end
        -- Statics and the script's own values still show; a module shows its classes.
        TamloFramework.Utility.Util.mine = 5
        local util = {}
        for k in pairs(TamloFramework.Utility.Util) do util[k] = true end
        local module = {}
        for k in pairs(TamloFramework.Scene) do module[k] = true end
        names[#names + 1] = tostring(util.md5) .. tostring(util.mine) .. tostring(module.MapData)
        -- pairs of plain tables and its errors are unchanged.
        local n = 0
        for _ in pairs({a = 1, b = 2}) do n = n + 1 end
        names[#names + 1] = n
        names[#names + 1] = tostring(select(2, pcall(pairs, nil)):find("bad argument #1 to 'pairs'") ~= nil)
        return table.concat(names, ",")
    )lua").toString(),
              "new:function,GetMask:function,IsVaildPoint:function,GetSafeValue:function,MAP_TYPE_BIG_MAP:number=0,"
              "mapId:nil,isLoading:nil,truetruetrue,2,true");
    // A constant stays read-only although the walk lists it.
    EXPECT_NE(eval("return select(2, pcall(function() TamloFramework.Scene.MapData.MAP_TYPE_BIG_MAP = 3 end))")
                  .toString()
                  .find("has no writable member"),
              std::string::npos);
}

// Scripts may read the root's layout values but not set them. The write to safeTop is tried before
// the values are listed, so the 66 in the result also shows that the refused write changed
// nothing.
TEST_F(ReflectionApiTest, UiRootValuesOfTheSetUpAreReadable) {
    // All six numbers differ, so two fields bound to each other's names, such as safeTop 66 and
    // safeBottom 68, would show up as a swapped pair in the joined text.
    ui::UIRoot::baseWidth = 1280;
    ui::UIRoot::baseHeight = 720;
    ui::UIRoot::safeWidth = 1200;
    ui::UIRoot::safeHeight = 700;
    ui::UIRoot::safeTop = 66;
    ui::UIRoot::safeBottom = 68;
    EXPECT_EQ(eval(R"lua(
        local U = UI.UIRoot
        local ok = pcall(function() U.safeTop = 1 end)
        return table.concat({U.baseWidth, U.baseHeight, U.safeWidth, U.safeHeight, U.safeTop, U.safeBottom, tostring(ok)}, ",")
    )lua").toString(),
              "1280,720,1200,700,66,68,false");
    // These are static fields shared by the whole process. Without this the sizes set above would
    // still hold for tests that run later and lay out UI objects.
    ui::UIRoot::resetToDefaults();
}

// Checks what the class registry records about signatures and access, without running any of the
// members. It compares rendered text, so a failure shows the whole signature that was recorded.
TEST_F(ReflectionApiTest, RegistryRecordsParametersOptionalsCallbacksAndAccess) {
    const lua::ClassRegistry& reg = L().classes();
    // Renders every overload of a member as one line of text. Each parameter is followed by a
    // space, with a question mark if it is optional, then comes the arrow, then each result with a
    // space before it. A method with one parameter and no result therefore ends in "->" with
    // nothing after it.
    auto overloads = [&](const char* cls, const char* member) {
        const lua::MemberRecord* m = reg.findMember(cls, member);
        std::vector<std::string> out;
        // A member that is not registered gives an empty list, so a wrong name fails the
        // comparison with an expected signature and does not crash the test.
        if (!m) return out;
        for (const lua::OverloadInfo& o : m->overloads) {
            std::string s;
            for (const lua::TypeInfo& p : o.params) s += reg.typeName(p) + (p.optional ? "?" : "") + " ";
            s += "->";
            for (const lua::TypeInfo& r : o.results) s += " " + reg.typeName(r);
            // What a callback receives is kept as free text apart from the parameter types. For
            // getScreenTexture the pieces are "function table ", "->", no results, and then " | "
            // with the callback text, which gives the expected line further down.
            if (!o.callbackArgs.empty()) s += " | " + o.callbackArgs;
            out.push_back(s);
        }
        return out;
    };
    using V = std::vector<std::string>;
    // The lists are compared in order, so this also fixes the order of the overloads: the Vector2
    // form is recorded before the form with two numbers.
    EXPECT_EQ(overloads("TamloFramework.Scene.MapData", "GetSafeValue"), (V{"Vector2 -> boolean", "number number -> boolean"}));
    // The date parts are required and the three time parts are optional, which matches the calls
    // in this document: fromParts is called with three numbers in one test and with six in the
    // fixture below.
    EXPECT_EQ(overloads("TamloFramework.Server.DateTime", "fromParts"),
              (V{"number number number number? number? number? -> TamloFramework.Server.DateTime"}));
    EXPECT_EQ(overloads("TamloFramework.Utility.Util", "getScreenTexture"),
              (V{"function table -> | (caller, texture: Engine.Texture)"}));
    EXPECT_EQ(overloads("CEngine.Framework.Serialize.SerializeStream", "append"),
              (V{"CEngine.Framework.Serialize.SerializeStream ->"}));
    EXPECT_EQ(overloads("TamloFramework.Utility.RefUtil", "InvokeMothod"),
              (V{"any string table -> any", "any string table table -> any"}));
    // A read-only property: the record carries its value type, and its readable and writable flags
    // are checked apart from each other.
    const lua::MemberRecord* nowDate = reg.findMember("TamloFramework.Manager.ClockManager", "nowDate");
    ASSERT_NE(nowDate, nullptr);
    EXPECT_EQ(reg.typeName(nowDate->valueType), "TamloFramework.Server.ServerDate");
    EXPECT_TRUE(nowDate->readable);
    EXPECT_FALSE(nowDate->writable);
    const lua::MemberRecord* model = reg.findMember("TamloFramework.Define.AppConst", "model");
    ASSERT_NE(model, nullptr);
    // The three conditions together describe a static field that scripts may both read and set, in
    // contrast to nowDate above, which can only be read.
    EXPECT_TRUE(model->readable && model->writable && model->kind == lua::MemberRecord::Kind::StaticField);
    // Classes have a hidden flag of their own, separate from the flag on each member. EventName is
    // hidden as a whole, while MapData is a shown class that also has some hidden members.
    EXPECT_TRUE(reg.find("TamloFramework.Event.EventName")->hidden);
    EXPECT_FALSE(reg.find("TamloFramework.Scene.MapData")->hidden);
}

// Each row reaches one member that scripts cannot see through RefUtil. `obj` names the script
// value it is reached through (empty: a static member of `type`); plain access of the same name
// on that value (or on the class table) must give nil.
struct HiddenCase {
    // Full registered class name. It is the key for the registry lookup, and for rows with an
    // empty obj it is also handed to RefUtil.GetTypeByName to get the class table.
    const char* type;
    // Name exactly as it is registered. The test looks it up in the registry and requires the
    // hidden flag, so a row for a member that scripts can already see fails even if its expression
    // gives the right answer.
    const char* member;
    // Name of a Lua global that HiddenSurfaceTest::SetUp creates. It is pasted into script text,
    // so a new name used here needs a matching global there.
    const char* obj;
    // It has to be a single expression because it is placed inside tostring( ). Calls that return
    // nothing yield nil, so they are chained with "or": the row for resetAll writes an integer,
    // resets, and falls through to getLength, which gives 0. Setters answer true, so they are
    // chained with "and" to the read that follows. Rows that need local variables wrap them in a
    // function that is called at once.
    const char* reach;  // a Lua expression: the answer, turned into text with tostring
    // Text in the form Lua's tostring gives, so true, nil and 0.5 are all written as strings. An
    // answer of nothing from a call is expected as "nil".
    const char* expected;
};

// The rows run from top to bottom against the same objects, and only s, hc.hits and hc.last are
// renewed between them, so some rows lean on earlier ones. The row that reads emojies[2] expects
// 128513 there because the row above it already added 128512. The hasEventListener row for -918
// follows the row that used this event id, while the unused id -917 answers false. Keep the order
// when moving or inserting rows.
const HiddenCase kHiddenCases[] = {
    // The component bases and the two manager singletons.
    {"TamloBase.MonoBase", "className", "rm", "R.InvokeMothod(rm, 'className', {})", "ResourceManager"},
    {"TamloFramework.Resource.ResourceManager", "kFontName", "",
     "R.GetStaticFieldValue('TamloFramework.Resource.ResourceManager', 'kFontName')", "FZY4JW"},
    {"TamloFramework.Resource.ResourceManager", "sScriptFilesOnly", "",
     "R.GetStaticFieldValue('TamloFramework.Resource.ResourceManager', 'sScriptFilesOnly')", "false"},
    {"TamloFramework.Resource.ResourceManager", "inited", "rm",
     "R.SetFieldValue(rm, 'inited', true) and R.GetFieldValue(rm, 'inited')", "true"},
    {"TamloFramework.Resource.ResourceManager", "recordCount", "rm", "R.GetFieldValue(rm, 'recordCount')", "0"},
    {"TamloFramework.Resource.ResourceManager", "liveCopyCount", "rm", "R.GetFieldValue(rm, 'liveCopyCount')", "0"},
    {"TamloFramework.Resource.ResourceManager", "waitingCount", "rm", "R.InvokeMothod(rm, 'waitingCount', {'ui'})",
     "0"},
    {"TamloFramework.Resource.ResourceManager", "record", "rm", "R.InvokeMothod(rm, 'record', {'none'})", "nil"},
    // The test package has no bundles: the content cannot start, and the last failure says why.
    {"TamloFramework.Resource.ResourceManager", "startFailed", "rm", "R.GetFieldValue(rm, 'startFailed')", "true"},
    {"TamloFramework.Resource.ResourceManager", "lastLoadError", "rm",
     "R.GetFieldValue(rm, 'lastLoadError'):find('font/fzy4jw.ab', 1, true) ~= nil", "true"},
    // A state outside the late groups is ignored; the call answers nothing.
    {"TamloFramework.Resource.ResourceManager", "InitLuaBundleLate", "rm",
     "R.InvokeMothod(rm, 'InitLuaBundleLate', {3})", "nil"},
    {"TamloFramework.Resource.ResourceManager", "ToDestroy", "rm", "R.InvokeMothod(rm, 'ToDestroy', {Engine.SceneObject.new('junk'), true})",
     "nil"},
    {"TamloFramework.Manager.SoundManager", "kEffectTemplatePath", "",
     "R.GetStaticFieldValue('TamloFramework.Manager.SoundManager', 'kEffectTemplatePath')", "Model/Com/MusicPlay"},
    {"TamloFramework.Manager.SoundManager", "kEffectTemplateName", "",
     "R.GetStaticFieldValue('TamloFramework.Manager.SoundManager', 'kEffectTemplateName')", "MusicPlay"},
    {"TamloFramework.Manager.SoundManager", "bgVolume", "sm",
     "(sm:setBgSound(true, 0.5) or R.GetFieldValue(sm, 'bgVolume'))", "0.5"},
    {"TamloFramework.Manager.SoundManager", "effectVolume", "sm",
     "(sm:setEffectSound(true, 0.25) or R.GetFieldValue(sm, 'effectVolume'))", "0.25"},
    {"TamloFramework.Manager.SoundManager", "playingBgMusicPath", "sm",
     "'[' .. R.GetFieldValue(sm, 'playingBgMusicPath') .. ']'", "[]"},
    {"TamloFramework.Manager.SoundManager", "bgAudioSource", "sm",
     "(sm:setBgSound(true, 0.75) or R.GetFieldValue(sm, 'bgAudioSource').volume)", "0.75"},
    {"TamloFramework.Manager.SoundManager", "npcAudioSource", "sm",
     "R.GetFieldValue(sm, 'npcAudioSource') ~= R.GetFieldValue(sm, 'bgAudioSource') and "
     "not IsNull(R.GetFieldValue(sm, 'npcAudioSource'))",
     "true"},
    {"TamloFramework.Manager.SoundManager", "playingEffects", "sm", "#R.GetFieldValue(sm, 'playingEffects')", "0"},
    // Events and dates.
    {"TamloFramework.Event.Dispatcher", "dispatcher", "",
     "R.InvokeMothod(R.InvokeStaticMothod('TamloFramework.Event.Dispatcher', 'dispatcher', {}), "
     "'hasEventListener', {-917})",
     "false"},
    {"TamloFramework.Event.DispatcherNew", "dispatchEvent", "dn",
     "(R.InvokeMothod(dn, 'addEventListener', {-918, onEvent, counter}) or "
     "R.InvokeMothod(dn, 'dispatchEvent', {-918}) or R.InvokeMothod(dn, 'dispatchEvent', {-918}) or "
     "R.InvokeMothod(dn, 'removeEventListener', {-918, onEvent, counter}) or "
     "R.InvokeMothod(dn, 'dispatchEvent', {-918}) or counter.hits)",
     "2"},
    {"TamloFramework.Event.DispatcherNew", "hasEventListener", "dn", "R.InvokeMothod(dn, 'hasEventListener', {-918})",
     "true"},
    {"TamloFramework.Server.DateTime", "toGeneralString", "d", "R.InvokeMothod(d, 'toGeneralString', {})",
     "02/29/2024 13:05:07"},
    {"TamloFramework.Server.DateTime", "date", "d",
     "R.InvokeMothod(R.InvokeMothod(d, 'date', {}), 'toGeneralString', {})", "02/29/2024 00:00:00"},
    // Ticks are 100 ns steps: one second on is 10^7 more.
    {"TamloFramework.Server.DateTime", "ticks", "d",
     "R.SetFieldValue(d2, 'ticks', R.GetFieldValue(d, 'ticks') + 1e7) and d2:ToString()", "02/29/2024 13:05:08"},
    {"TamloFramework.Server.DateTime", "fromUnixSecondsToLocal", "",
     "R.InvokeStaticMothod('TamloFramework.Server.DateTime', 'fromUnixSecondsToLocal', {1e15})", "nil"},
    {"TamloFramework.Server.DateTime", "utcNow", "",
     "R.InvokeStaticMothod('TamloFramework.Server.DateTime', 'utcNow', {}).year >= 2000", "true"},
    // The RMI records.
    {"CEngine.Engine.Rmi.SRMICall", "__write", "call",
     "(R.InvokeMothod(call, '__write', {s}) or s:getLength())", "7"},
    {"CEngine.Engine.Rmi.SRMICall", "__read", "call",
     "(R.InvokeMothod(call, '__write', {s}) or R.InvokeMothod(call2, '__read', {s}) or "
     "call2.messageId .. '/' .. call2.rmiIdentity)",
     "7/3"},
    {"CEngine.Engine.Rmi.SRMIReturn", "__write", "ret",
     "(R.InvokeMothod(ret, '__write', {s}) or R.InvokeMothod(ret2, '__read', {s}) or "
     "ret2.messageId .. '/' .. ret2.dispatchStatus)",
     "8/4"},
    {"CEngine.Engine.Rmi.SRMIReturn", "__read", "ret", "R.InvokeMothod(ret, '__read', {s})", "nil"},
    // Type byte, the call head (4 + 1 + 2), the arguments as they are.
    {"CEngine.Engine.Rmi.Outgoing", "callPacket", "",
     "#R.InvokeStaticMothod('CEngine.Engine.Rmi.Outgoing', 'callPacket', {call, 'abc', true})", "11"},
    {"CEngine.Framework.Util.CException", "what", "ex", "R.InvokeMothod(ex, 'what', {})", "boom"},
    {"CEngine.Framework.MQ.MessageBlock", "messageHead", "mb", "R.GetFieldValue(R.GetFieldValue(mb, 'messageHead'), 'command')",
     "12"},
    {"CEngine.Framework.MQ.MessageBlock", "messageBase", "mb", "R.GetFieldValue(mb, 'messageBase')", "nil"},
    {"CEngine.Framework.MQ.MessageBlock", "__read", "mb",
     "(R.InvokeMothod(mb, '__write', {s}) or R.InvokeMothod(mb2, '__read', {s}) or mb2.command)", "12"},
    {"CEngine.Framework.MQ.MessageBlock", "__writeHead", "mb",
     "(R.InvokeMothod(mb, '__writeHead', {s}) or R.InvokeMothod(mb2, '__readHead', {s}) or mb2.command)", "12"},
    // A block without body writes an empty one; a body of an unknown type reads as an error,
    // which reflection answers with nothing.
    {"CEngine.Framework.MQ.MessageBlock", "__readBody", "mb",
     "(s:writeSize(77) or R.InvokeMothod(mb2, '__readBody', {s}))", "nil"},
    {"CEngine.Framework.MQ.SMessageHead", "fromIds", "head",
     "R.GetFieldValue(R.GetFieldValue(R.GetFieldValue(head, 'fromIds'), 'seq')[1], 'id')", "9"},
    {"CEngine.Framework.MQ.SHandlerId", "__write", "hid", "(R.InvokeMothod(hid, '__write', {s}) or s:getLength())",
     "8"},
    {"CEngine.Framework.MQ.IMessageBase", "msgEx", "body",
     "R.SetFieldValue(body, 'msgEx', ex4) and R.GetFieldValue(R.GetFieldValue(body, 'msgEx'), 'ex1')", "4"},
    {"CEngine.Framework.MQ.IMessageBase", "getType", "body", "R.InvokeMothod(body, 'getType', {})", "0"},
    // The script network bridge.
    {"TamloFramework.RMI.RMISession", "url", "session", "'[' .. R.GetFieldValue(session, 'url') .. ']'", "[]"},
    {"TamloFramework.RMI.RMISession", "generation", "session", "R.GetFieldValue(session, 'generation')", "5"},
    {"TamloFramework.RMI.LuaSessionManager", "current", "",
     "R.InvokeStaticMothod('TamloFramework.RMI.LuaSessionManager', 'current', {}) == "
     "TamloFramework.RMI.LuaSessionManager.sharedLuaSession()",
     "true"},
    {"TamloFramework.RMI.LuaSessionManager", "sessionCount", "lsm", "R.GetFieldValue(lsm, 'sessionCount')", "0"},
    {"TamloFramework.RMI.LuaStream", "hasReadStream", "ls", "R.GetFieldValue(ls, 'hasReadStream')", "false"},
    {"TamloFramework.RMI.LuaStream", "setReadRemainder", "ls",
     "(s:writeInt(41) or s:writeInt(42) or s:readInt() and R.InvokeMothod(ls, 'setReadRemainder', {s}) or "
     "R.GetFieldValue(ls, 'hasReadStream') and ls:readInt())",
     "42"},
    {"TamloFramework.RMI.LuaStream", "resetAll", "ls",
     "(ls:writeInt(1) or R.InvokeMothod(ls, 'resetAll', {}) or ls:getLength())", "0"},
    // Units: the unit is a weak view of its use (here a walking unit from the factory's pool).
    {"TamloGame.SpritePlayer", "className", "unit", "R.InvokeMothod(unit, 'className', {})", "MovePlayer"},
    {"TamloGame.SpritePlayer", "isSelect", "unit", "R.SetFieldValue(unit, 'isSelect', true) and R.GetFieldValue(unit, 'isSelect')",
     "true"},
    {"TamloGame.SpritePlayer", "modelScale", "unit",
     "R.SetFieldValue(unit, 'modelScale', 2.5) and R.GetFieldValue(unit, 'modelScale')", "2.5"},
    {"TamloGame.SpritePlayer", "hexMoveSpeed", "unit", "R.GetFieldValue(unit, 'hexMoveSpeed')", "3000"},
    {"TamloGame.SpritePlayer", "centerPos", "unit",
     "R.SetFieldValue(unit, 'centerPos', {x = 3, y = 4}) and R.GetFieldValue(unit, 'centerPos').y", "4"},
    {"TamloGame.SpritePlayer", "hasEffect", "unit", "R.InvokeMothod(unit, 'hasEffect', {'none'})", "false"},
    {"TamloGame.SpritePlayer", "attachedEffectCount", "unit", "R.InvokeMothod(unit, 'attachedEffectCount', {})", "0"},
    {"TamloGame.SpritePlayer", "dispatchEvent", "unit",
     "(R.InvokeMothod(unit, 'addEventListener', {-920, onHit, hc}) or R.InvokeMothod(unit, 'dispatchEvent', {-920}) or "
     "R.InvokeMothod(unit, 'removeEventListener', {-920, onHit, hc}) or R.InvokeMothod(unit, 'dispatchEvent', {-920}) or "
     "hc.hits)",
     "1"},
    {"TamloGame.DisposeBase", "mPoolOwned", "unit", "R.GetFieldValue(unit, 'mPoolOwned')", "true"},
    {"TamloGame.EntityFactory", "getMovePlayer", "",
     "R.InvokeStaticMothod('TamloGame.EntityFactory', 'getMovePlayer', {unitId}).id == unitId", "true"},
    {"TamloGame.EntityFactory", "getEntityDict", "",
     "R.InvokeStaticMothod('TamloGame.EntityFactory', 'getEntityDict', {})[1].id == unitId", "true"},
    {"TamloGame.EntityFactory", "mIsStopFightEffect", "",
     "(R.InvokeStaticMothod('TamloGame.EntityFactory', 'setIsStopFightEffect', {true}) or "
     "R.GetStaticFieldValue('TamloGame.EntityFactory', 'mIsStopFightEffect'))",
     "true"},
    {"TamloGame.UIPlayer", "beginYPos", "", "('%.1f'):format(R.GetStaticFieldValue('TamloGame.UIPlayer', 'beginYPos'))",
     "49.8"},
    {"TamloGame.UIPlayer", "resetPlacement", "",
     "(R.SetStaticFieldValue('TamloGame.UIPlayer', 'beginYPos', 7) and "
     "R.InvokeStaticMothod('TamloGame.UIPlayer', 'resetPlacement', {}) or "
     "('%.1f'):format(R.GetStaticFieldValue('TamloGame.UIPlayer', 'beginYPos')))",
     "49.8"},
    {"TamloGame.UIPlayer", "dragType", "uip", "R.SetFieldValue(uip, 'dragType', 3) and R.GetFieldValue(uip, 'dragType')",
     "3"},
    {"TamloGame.UIPlayer", "entityId", "uip", "R.GetFieldValue(uip, 'entityId')", "-1"},
    {"TamloGame.ExTools", "distance2D", "", "R.InvokeStaticMothod('TamloGame.ExTools', 'distance2D', {{x = 3, y = 4, z = 9}})",
     "5"},
    // Bytes fill the grid row by row, two per cell, as far as both reach.
    {"TamloGame.ExTools", "ChangeDimension", "",
     "R.InvokeStaticMothod('TamloGame.ExTools', 'ChangeDimension', {'\\1\\0\\2\\0\\3', {{0, 0}, {0, 0}}})[2][1]", "3"},
    {"TamloGame.FollowType", "TargetPos", "", "R.GetStaticFieldValue('TamloGame.FollowType', 'TargetPos')", "6"},
    {"TamloGame.FightDir", "Left", "", "R.GetStaticFieldValue('TamloGame.FightDir', 'Left')", "-1"},
    // The world map's cache and manager.
    {"TamloFramework.Scene.SceneCache", "limitWidth", "", "R.GetStaticFieldValue('TamloFramework.Scene.SceneCache', 'limitWidth')",
     "80"},
    {"TamloFramework.Scene.SceneCache", "kCopyBgGo", "", "R.GetStaticFieldValue('TamloFramework.Scene.SceneCache', 'kCopyBgGo')",
     "CopyBgGo"},
    {"TamloFramework.Scene.SceneCache", "isAtlasConfigLoaded", "sc", "R.InvokeMothod(sc, 'isAtlasConfigLoaded', {true})",
     "false"},
    {"TamloFramework.Scene.SceneCache", "InitSceneData", "sc",
     "(R.InvokeMothod(sc, 'InitSceneData', {12}) or sc.curSceneID) .. (R.InvokeMothod(sc, 'InitSceneData', {0}) or '')", "12"},
    {"TamloFramework.Scene.SceneCache", "m_mapData", "sc", "R.GetFieldValue(sc, 'm_mapData')", "nil"},
    {"TamloFramework.Scene.SceneCache", "pendingAtlasCallbacks", "sc", "R.GetFieldValue(sc, 'pendingAtlasCallbacks')", "0"},
    {"TamloFramework.Scene.SceneCache", "atlasOf", "sc", "R.InvokeMothod(sc, 'atlasOf', {'grass'})", "nil"},
    {"TamloFramework.Scene.TMSceneManager", "kNoPathCode", "",
     "R.GetStaticFieldValue('TamloFramework.Scene.TMSceneManager', 'kNoPathCode')", "-999"},
    {"TamloFramework.Scene.TMSceneManager", "scriptCoordinate", "",
     "R.InvokeStaticMothod('TamloFramework.Scene.TMSceneManager', 'scriptCoordinate', {0.7})", "700"},
    {"TamloFramework.Scene.TMSceneManager", "tempDynamicBlock", "tsm",
     "(R.InvokeMothod(tsm, 'setTempDynamicBlock', {{x = 2, y = 3}}) or R.GetFieldValue(tsm, 'tempDynamicBlock')[1].y) .. "
     "(R.InvokeMothod(tsm, 'reSetDynamicBlock', {}) or #R.GetFieldValue(tsm, 'tempDynamicBlock'))",
     "30"},
    {"TamloFramework.Scene.TMSceneManager", "fightRange", "",
     "(tsm:setFightRange(1, 2, 3, 4) or "
     "R.GetFieldValue(R.GetStaticFieldValue('TamloFramework.Scene.TMSceneManager', 'fightRange'), 'maxX'))",
     "3"},
    {"TamloFramework.Scene.TMSceneManager", "curEnterSceneId", "tsm", "R.GetFieldValue(tsm, 'curEnterSceneId')", "-1"},
    // Text.
    {"TamloFramework.Utility.WordFilter", "wordCount", "wf",
     "(R.InvokeMothod(wf, 'regexLine', {'Bad.Word'}) or R.GetFieldValue(wf, 'wordCount'))", "1"},
    {"TamloFramework.Utility.WordFilter", "hasFilterStrPlain", "wf",
     "(R.InvokeMothod(wf, 'regexLine', {'badword'}) or R.InvokeMothod(wf, 'hasFilterStrPlain', {'x badword'}))", "true"},
    {"TamloFramework.Utility.WordFilter", "filterStrPlain", "wf",
     "(R.InvokeMothod(wf, 'loadRegex', {{'evil'}}) or R.InvokeMothod(wf, 'filterStrPlain', {'xevilx', true}))", "x****x"},
    {"TamloFramework.Utility.WordFilter", "kDataPath", "",
     "R.GetStaticFieldValue('TamloFramework.Utility.WordFilter', 'kDataPath')", "Data/Txt/"},
    {"TamloFramework.Utility.WordFilter", "MaxLineCount", "wf", "R.GetFieldValue(wf, 'MaxLineCount')", "500"},
    {"EmojiParser", "EmojiUIPackageName", "", "R.GetStaticFieldValue('EmojiParser', 'EmojiUIPackageName')", "Chat"},
    {"EmojiParser", "emojiUrl", "ep", "(ep:AddEmoji(128512, 'ui://Chat/smile') or R.InvokeMothod(ep, 'emojiUrl', {128512}))",
     "ui://Chat/smile"},
    {"EmojiParser", "emojies", "ep", "(ep:AddEmoji(128513, 'ui://Chat/grin') or R.GetFieldValue(ep, 'emojies')[2])", "128513"},
    // Event handlers run and compare as the dispatcher runs and compares them.
    {"TamloFramework.Event.EventHandler0", "Invoke", "h0", "(R.InvokeMothod(h0, 'Invoke', {}) or hc.hits)", "1"},
    {"TamloFramework.Event.EventHandler1", "Invoke", "h1", "(R.InvokeMothod(h1, 'Invoke', {42}) or hc.last)", "42"},
    {"TamloFramework.Event.EventHandler2", "Invoke", "h2", "(R.InvokeMothod(h2, 'Invoke', {{k = 5}}) or hc.last.k)", "5"},
    {"TamloFramework.Event.EventHandler0", "Equals", "h0",
     "R.InvokeMothod(h0, 'Equals', {TamloFramework.Event.EventHandler0.new(onHit, hc)})", "true"},
    {"TamloFramework.Event.EventHandler1", "script", "",
     "R.InvokeMothod(R.InvokeStaticMothod('TamloFramework.Event.EventHandler1', 'script', {onLast, hc}), 'Equals', {h1})",
     "true"},
    // Timers.
    {"TamloFramework.Tick.Timer", "isRuning", "tm",
     "tostring(R.GetFieldValue(tm, 'isRuning')) .. tostring(R.InvokeMothod(tm, 'Start', {}) or R.GetFieldValue(tm, 'isRuning'))"
     " .. tostring(R.InvokeMothod(tm, 'Stop', {}) or R.GetFieldValue(tm, 'isRuning'))",
     "falsetruefalse"},
    {"TamloFramework.Tick.Timer", "count", "tm", "R.GetFieldValue(R.GetObj('TamloFramework.Tick.FrameTimer', {onHit, 3, false}), 'count')",
     "3"},
    {"TamloFramework.Tick.GameTimer", "contains", "",
     "(function() local G = 'TamloFramework.Tick.GameTimer' local id = R.InvokeStaticMothod(G, 'setTimeout', {onHit, 1000}) "
     "local before = R.InvokeStaticMothod(G, 'contains', {id}) R.InvokeStaticMothod(G, 'clearTimeout', {id}) "
     "return tostring(before) .. tostring(R.InvokeStaticMothod(G, 'contains', {id})) end)()",
     "truefalse"},
    // Web requests and the update.
    {"TamloFramework.Utility.WebRequestUtil", "kTimeoutSeconds", "",
     "R.GetStaticFieldValue('TamloFramework.Utility.WebRequestUtil', 'kTimeoutSeconds')", "16"},
    {"TamloFramework.Utility.WebRequestUtil", "kJsonContentType", "",
     "R.GetStaticFieldValue('TamloFramework.Utility.WebRequestUtil', 'kJsonContentType')", "application/json;charset=utf-8"},
    {"TamloFramework.Manager.UpdateManager", "kExtractFailed", "",
     "R.GetStaticFieldValue('TamloFramework.Manager.UpdateManager', 'kExtractFailed')", "-3"},
    {"TamloFramework.Manager.UpdateManager", "LocalTicks", "",
     "R.InvokeStaticMothod('TamloFramework.Manager.UpdateManager', 'LocalTicks', {}) > 6e17", "true"},
    // A key seen twice keeps its first entry; bytes that are no list answer nothing.
    {"TamloFramework.Manager.UpdateManager", "DeserializeFilesBytes", "",
     "(function() local U = 'TamloFramework.Manager.UpdateManager' "
     "s:writeStringSeq({'ui', 'ui'}) s:writeStringSeq({'ab12', 'ff'}) s:writeIntSeq({5, 6}) "
     "local list = R.InvokeStaticMothod(U, 'DeserializeFilesBytes', {s:getByteArray()}) "
     "return #list .. R.InvokeMothod(list[1], 'ToString', {}) .. "
     "tostring(R.InvokeStaticMothod(U, 'DeserializeFilesBytes', {'\\255\\255\\255'})) end)()",
     "1 ui_ab12.ab|5 nil"},
    {"TamloFramework.Manager.UpdateSettings", "FromJson", "",
     "R.GetFieldValue(R.InvokeStaticMothod('TamloFramework.Manager.UpdateSettings', 'FromJson', "
     "{'{\"logoHost\": \"h:1\"}'}), 'logoHost')",
     "h:1"},
    {"TamloFramework.Manager.UpdateFileInfo", "ToString", "",
     "(function() local f = R.GetObj('TamloFramework.Manager.UpdateFileInfo', {}) R.SetFieldValue(f, 'mFilePath', 'a/b') "
     "R.SetFieldValue(f, 'mSize', 3) return R.InvokeMothod(f, 'ToString', {}) end)()",
     " a/b|3 "},
    {"TamloGame.Module.Mono.AppLoadingText", "kCaptions", "",
     "#R.GetStaticFieldValue('TamloGame.Module.Mono.AppLoadingText', 'kCaptions')", "9"},
    {"TamloGame.Module.Mono.ApkUpdateMng", "IsPlainFileName", "",
     "tostring(R.InvokeStaticMothod('TamloGame.Module.Mono.ApkUpdateMng', 'IsPlainFileName', {'game.apk'})) .. "
     "tostring(R.InvokeStaticMothod('TamloGame.Module.Mono.ApkUpdateMng', 'IsPlainFileName', {'../game.apk'}))",
     "truefalse"},
    {"TamloFramework.Define.ApkJsonInfo", "FromJson", "",
     "R.GetFieldValue(R.InvokeStaticMothod('TamloFramework.Define.ApkJsonInfo', 'FromJson', {'{\"fileSize\": 12}'}), 'fileSize')",
     "12"},
    // The UI toolkit's objects.
    {"UI.UIObject", "data", "comp", "R.SetFieldValue(comp, 'data', 'x') and R.GetFieldValue(comp, 'data')", "x"},
    {"UI.UIObject", "sortingOrder", "comp", "R.SetFieldValue(comp, 'sortingOrder', 4) and R.GetFieldValue(comp, 'sortingOrder')",
     "4"},
    {"UI.UIObject", "localToGlobal", "kid", "R.InvokeMothod(kid, 'localToGlobal', {{x = 1, y = 2}}).x", "11"},
    {"UI.UIObject", "isAncestorOf", "comp",
     "tostring(R.InvokeMothod(comp, 'isAncestorOf', {kid})) .. tostring(R.InvokeMothod(kid, 'isAncestorOf', {comp}))",
     "truefalse"},
    {"UI.UIComponent", "getChildIndex", "comp", "R.InvokeMothod(comp, 'getChildIndex', {kid})", "0"},
    {"UI.UIComponent", "children", "comp", "R.GetFieldValue(comp, 'children')[1] == kid", "true"},
    {"UI.UITextInput", "selectedText", "input",
     "(R.InvokeMothod(input, 'insertText', {'hello'}) or R.InvokeMothod(input, 'setSelection', {1, 3}) or "
     "R.GetFieldValue(input, 'selectedText'))",
     "ell"},
    {"UI.UITextInput", "fontSize", "input", "R.GetFieldValue(input, 'fontSize')", "12"},
    {"UI.UIRichTextField", "bold", "rich", "R.SetFieldValue(rich, 'bold', true) and R.GetFieldValue(rich, 'bold')", "true"},
    {"UI.UITextInput", "align", "input", "R.SetFieldValue(input, 'align', 4) and R.GetFieldValue(input, 'align')", "4"},
    {"UI.UILoader", "fill", "loader", "R.GetFieldValue(loader, 'fill')", "1"},
    {"UI.UIButton", "mode", "button", "R.SetFieldValue(button, 'mode', 1) and R.GetFieldValue(button, 'mode')", "1"},
    {"UI.UIProgressBar", "percent", "bar", "R.GetFieldValue(bar, 'percent')", "0.5"},
    {"UI.UIList", "lineGap", "list", "R.SetFieldValue(list, 'lineGap', 6) and R.GetFieldValue(list, 'lineGap')", "6"},
    {"UI.UIWindow", "contentPane", "win",
     "R.SetFieldValue(win, 'contentPane', comp) and R.GetFieldValue(win, 'contentPane') == comp", "true"},
    {"UI.UITree", "dragThreshold", "", "R.GetFieldValue(R.GetStaticFieldValue('UI.UITree', 'instance'), 'dragThreshold')",
     "10"},
    {"UI.UIConfig", "measureText", "", "R.InvokeStaticMothod('UI.UIConfig', 'measureText', {'ab', '', 10})", "10"},
    {"UI.UIPackage", "normalizeURL", "", "R.InvokeStaticMothod('UI.UIPackage', 'normalizeURL', {'http://x/y.png'})",
     "http://x/y.png"},
    {"UI.UIPackage", "hasPackage", "", "R.InvokeStaticMothod('UI.UIPackage', 'hasPackage', {'NoSuchPackage'})", "false"},
    {"UI.UIRoot", "resetToDefaults", "", "(R.InvokeStaticMothod('UI.UIRoot', 'resetToDefaults', {}) or UI.UIRoot.safeTop)",
     "0"},
    // The walking unit's members through the unit value.
    {"TamloGame.SpritePlayer", "IsMove", "unit",
     "tostring(R.SetFieldValue(unit, 'IsMove', false)) .. tostring(R.GetFieldValue(unit, 'IsMove'))", "truefalse"},
    {"TamloGame.SpritePlayer", "isBeatBackState", "unit", "R.GetFieldValue(unit, 'isBeatBackState')", "false"},
    {"TamloGame.SpritePlayer", "sMoveToFailedV3", "", "R.GetStaticFieldValue('TamloGame.SpritePlayer', 'sMoveToFailedV3').z",
     "-1"},
    // The engine classes the script API hands out.
    {"Engine.Camera", "depth", "cam", "R.SetFieldValue(cam, 'depth', 3) and R.GetFieldValue(cam, 'depth')", "3"},
    {"Engine.Camera", "clearFlags", "cam", "R.SetFieldValue(cam, 'clearFlags', 1) and R.GetFieldValue(cam, 'clearFlags')", "1"},
    {"Engine.Camera", "allCameras", "", "R.GetStaticFieldValue('Engine.Camera', 'allCameras')[1] == cam", "true"},
    {"Engine.Texture", "resize", "tex", "(R.InvokeMothod(tex, 'resize', {3, 1}) or tex.width .. 'x' .. tex.height)", "3x1"},
    // A size no texture can have is refused, and the texture stays as it was.
    {"Engine.Texture", "fill", "tex",
     "(R.InvokeMothod(tex, 'fill', {{r = 1, g = 0, b = 0, a = 1}}) or R.InvokeMothod(tex, 'resize', {1e9, 1e9}) or "
     "select(1, tex:getPixel(0, 0)) .. ',' .. tostring(tex.width < 10))",
     "1,true"},
    {"Engine.Texture", "version", "tex", "R.GetFieldValue(tex, 'version') >= 0", "true"},
    {"Engine.Input", "frameSerial", "", "type(R.GetStaticFieldValue('Engine.Input', 'frameSerial'))", "number"},
    {"Engine.AudioSource", "loop", "src", "R.SetFieldValue(src, 'loop', true) and R.GetFieldValue(src, 'loop')", "true"},
    {"Engine.AudioSource", "isPaused", "src", "R.GetFieldValue(src, 'isPaused')", "false"},
    {"Engine.AssetBundle", "loadFromMemory", "",
     "R.InvokeStaticMothod('Engine.AssetBundle', 'loadFromMemory', {'not a bundle', 'junk'})", "nil"},
    {"Engine.AssetBundle", "keptCount", "", "type(R.GetStaticFieldValue('Engine.AssetBundle', 'keptCount'))", "number"},
    {"Engine.Material", "getFloat", "mat", "(R.InvokeMothod(mat, 'setFloat', {'_Cutoff', 0.5}) or R.InvokeMothod(mat, 'getFloat', {'_Cutoff'}))",
     "0.5"},
    {"Engine.Material", "renderQueue", "mat", "R.SetFieldValue(mat, 'renderQueue', 3000) and R.GetFieldValue(mat, 'renderQueue')",
     "3000"},
    {"Engine.AudioClip", "channels", "clip", "R.GetFieldValue(clip, 'channels') .. '/' .. R.GetFieldValue(clip, 'frequency')",
     "2/22050"},
    // The diagnostics overlay's class-wide members.
    {"TamloFramework.Test.TestFps", "fontSizeFor", "",
     "R.InvokeStaticMothod('TamloFramework.Test.TestFps', 'fontSizeFor', {1600, 900}) .. ',' .. "
     "R.InvokeStaticMothod('TamloFramework.Test.TestFps', 'fontSizeFor', {800, 600})",
     "40,30"},
    {"TamloFramework.Test.TestFps", "entryFor", "", "R.InvokeStaticMothod('TamloFramework.Test.TestFps', 'entryFor', {'m', 't'})",
     "m>>>>\nt"},
    {"TamloFramework.Test.TestFps", "kPageCount", "", "R.GetStaticFieldValue('TamloFramework.Test.TestFps', 'kPageCount')", "6"},
    {"TamloFramework.Utility.CSharpUtil", "pointerPosition", "",
     "type(R.InvokeStaticMothod('TamloFramework.Utility.CSharpUtil', 'pointerPosition', {}))", "table"},
};

// Fixture that supplies the Lua globals named in the table above. C++ makes what needs a scene
// object, a UI object or a constructor call, and the script at the end of SetUp makes the rest
// through the script API and RefUtil. TearDown puts back the class-wide state that the rows
// change.
class HiddenSurfaceTest : public ReflectionApiTest {
protected:
    void SetUp() override {
        ReflectionApiTest::SetUp();
        // Both managers are components, so they need a scene object to sit on. They have to exist
        // before the code further down, which takes the background audio source from the
        // SoundManager instance and reads both instance fields from the script.
        engine::SceneObject* managers = make("Managers");
        managers->addComponent<TamloFramework::Manager::ResourceManager>();
        managers->addComponent<TamloFramework::Manager::SoundManager>();
        step();
        // A record as a session leaves it, without an address (setting one makes a communicator).
        auto session = std::make_shared<TamloFramework::RMI::RMISession>();
        // The number is what the generation row reads back. The url is left unset, so its row
        // expects an empty text between brackets, and a later test expects that writing a url to
        // this record is refused.
        session->generation(5);
        // The local shared_ptr ends with SetUp while the rows read the record afterwards, so the
        // value in Lua has to keep the session alive by itself. lua_setglobal takes the pushed
        // value off the stack again, which leaves the stack balanced.
        lua::push(L().raw(), session);
        lua_setglobal(L().raw(), "session");
        // UI objects: a component at (10, 20) with one child, and one object of each kind.
        auto* comp = ui::UIObject::create<ui::UIComponent>();
        // The position is there for the localToGlobal row: the child has no offset of its own, so
        // its point (1, 2) lies at x = 10 + 1 = 11 in global coordinates.
        comp->setPosition(10, 20);
        auto* kid = ui::UIObject::create<ui::UIComponent>();
        // As the only child, kid has index 0 in C++ and through getChildIndex, but it is element 1
        // of the children table, since Lua lists start at 1. A second child added before it would
        // break both rows.
        comp->addChild(kid);
        global("comp", comp);
        global("kid", kid);
        global("input", ui::UIObject::create<ui::UITextInput>());
        global("loader", ui::UIObject::create<ui::UILoader>());
        global("button", ui::UIObject::create<ui::UIButton>());
        global("bar", ui::UIObject::create<ui::UIProgressBar>());
        global("list", ui::UIObject::create<ui::UIList>());
        global("win", ui::UIObject::create<ui::UIWindow>());
        global("rich", ui::UIObject::create<ui::UIRichTextField>());
        // The allCameras row expects this camera as the first element of the list, so another
        // camera made in this fixture could break that row.
        global("cam", make("Camera")->addComponent<engine::Camera>());
        // This is the manager's own background source and not a new one, so the AudioSource rows
        // that set loop act on the same object the SoundManager rows use.
        global("src", TamloFramework::Manager::SoundManager::instance()->bgAudioSource());
        // A small texture the rows are free to change. One row resizes it to 3x1, and a later one
        // asks for a size of 1e9, expects the refusal, and checks that the width is still below
        // 10.
        lua::push(L().raw(), std::make_shared<engine::Texture>(2, 2));
        lua_setglobal(L().raw(), "tex");
        lua::push(L().raw(), std::make_shared<engine::Material>("mat"));
        lua_setglobal(L().raw(), "mat");
        // Only the two described numbers matter, 2 channels and a frequency of 22050, which the
        // clip row joins to "2/22050". The sound data is empty because no row plays the clip.
        lua::push(L().raw(), std::make_shared<engine::AudioClip>("clip", engine::AudioClip::Format::Wav, 2, 22050, 100,
                                                                 std::vector<uint8_t>{}));
        lua_setglobal(L().raw(), "clip");
        // R and T come first because the lines below use them. Names used by rows are globals, and
        // locals serve only inside this chunk. The shared Lua session is destroyed and taken anew
        // so that its session count starts from 0. The handler id 9 is nested on purpose, hid in
        // ids.seq and ids in head.fromIds, and the fromIds row walks the same path back down to
        // the 9. Hidden classes cannot be named in a script, so their objects come from R.GetObj.
        L().doString(R"lua(
            R = RefUtil
            T = TamloFramework
            rm = T.Resource.ResourceManager.instance
            sm = T.Manager.SoundManager.instance
            dn = R.InvokeStaticMothod("TamloFramework.Event.Dispatcher", "dispatcher", {})
            counter = {hits = 0}
            onEvent = function(c) c.hits = c.hits + 1 end
            d = T.Server.DateTime.fromParts(2024, 2, 29, 13, 5, 7)
            d2 = T.Server.DateTime.new()
            local Rmi = CEngine.Engine.Rmi
            call = Rmi.SRMICall.new() call.messageId = 7 call.rmiIdentity = 3
            call2 = Rmi.SRMICall.new()
            ret = Rmi.SRMIReturn.new() ret.messageId = 8 ret.dispatchStatus = 4
            ret2 = Rmi.SRMIReturn.new()
            ex = CEngine.Framework.Util.CException.new("boom", 20003)
            mb = CEngine.Framework.MQ.MessageBlock.new() mb.command = 12
            mb2 = CEngine.Framework.MQ.MessageBlock.new()
            hid = R.GetObj("CEngine.Framework.MQ.SHandlerId", {})
            R.SetFieldValue(hid, "id", 9)
            local ids = R.GetObj("CEngine.Framework.MQ.SeqHandlerId", {})
            R.SetFieldValue(ids, "seq", {hid})
            head = R.GetObj("CEngine.Framework.MQ.SMessageHead", {})
            R.SetFieldValue(head, "fromIds", ids)
            body = R.GetObj("CEngine.Framework.MQ.IMessageBase", {})
            ex4 = R.GetObj("CEngine.Framework.MQ.IMessageEx", {})
            R.SetFieldValue(ex4, "ex1", 4)
            T.RMI.LuaSessionManager.destroyLuaSession()
            lsm = T.RMI.LuaSessionManager.sharedLuaSession()
            ls = T.RMI.LuaStream.new()
            hc = {hits = 0}
            onHit = function(c) c.hits = c.hits + 1 end
            onLast = function(c, v) c.last = v end
            unitId = TamloGame.EntityFactory.createEntity(TamloGame.EntityFactory.MovePlayer)
            unit = TamloGame.EntityFactory.getEntity(unitId)
            uip = TamloGame.UIPlayer.new()
            sc = T.Scene.SceneCache.instance
            tsm = T.Scene.TMSceneManager.instance
            wf = T.Utility.WordFilter.new()
            ep = EmojiParser.inst
            h0 = T.Event.EventHandler0.new(onHit, hc)
            h1 = T.Event.EventHandler1.new(onLast, hc)
            h2 = T.Event.EventHandler2.new(onLast, hc)
            tm = R.GetObj("TamloFramework.Tick.Timer", {0.5, onHit, 0, false})
        )lua");
    }
    // Rows change state that belongs to classes and not to the fixture, and this undoes it. The
    // base TearDown comes last because the first line still needs the Lua state.
    void TearDown() override {
        L().doString("TamloFramework.RMI.LuaSessionManager.destroyLuaSession()");
        // The unit made in SetUp, and any that tests create later, belong to the factory and not
        // to the fixture, so they are ended here as a group.
        TamloGame::EntityFactory::disposeAll();
        // One row turns this switch on and does not turn it off again. The two lines that follow
        // do the same service for the UIPlayer start position and for the fight range.
        TamloGame::EntityFactory::setIsStopFightEffect(false);
        TamloGame::UIPlayer::resetPlacement();
        TamloFramework::Scene::TMSceneManager::fightRange.reset();
        // The emoji rows add entries to the shared parser instance. The row that expects 128513 as
        // the second entry depends on starting without leftovers from an earlier test.
        EmojiParser::Dispose();
        ReflectionApiTest::TearDown();
    }
    // Stores a C++ object under a global Lua name. It is a template so that lua::push is called
    // with the object's own pointer type and not with a common base. The value is then popped into
    // the global, so the stack ends as it began.
    template <class T>
    void global(const char* name, T* object) {
        lua::push(L().raw(), object);
        lua_setglobal(L().raw(), name);
    }
};

// Each row is checked in three ways: the expression gives the expected text through RefUtil, the
// registry marks the member as hidden, and plain indexing gives nil. The first check alone would
// also pass for a member that scripts can see anyway.
TEST_F(HiddenSurfaceTest, RefUtilReachesTheRestOfEachVisibleClass) {
    const lua::ClassRegistry& reg = L().classes();
    for (const HiddenCase& c : kHiddenCases) {
        // Names the row in failure messages. Without it every failure in the loop would point at
        // the same source line.
        SCOPED_TRACE(std::string(c.type) + "." + c.member);
        // Every row starts from a fresh stream.
        L().doString("s = CEngine.Framework.Serialize.SerializeStream.new() hc.hits = 0 hc.last = nil");
        // The row is pasted into a small chunk such as "return tostring(R.GetFieldValue(rm,
        // 'recordCount'))", so every answer is compared as text whatever its Lua type.
        EXPECT_EQ(eval(std::string("return tostring(") + c.reach + ")").toString(), c.expected);
        const lua::MemberRecord* m = reg.findMember(c.type, c.member);
        // A missing record ends the whole test here, because the next line reads through the
        // pointer. The rows after it are then not run, so fix the first reported row before
        // judging the rest.
        ASSERT_NE(m, nullptr);
        EXPECT_TRUE(m->hidden);
        // Picks what the plain access goes through. With obj "rm" it is the object itself, as in
        // rm['inited']. With an empty obj it is the class table, fetched by name through RefUtil,
        // because a hidden class cannot be written as a path in the script.
        const std::string holder =
            *c.obj ? std::string(c.obj) : std::string("RefUtil.GetTypeByName('") + c.type + "')";
        // Even on a table that GetTypeByName returned, ordinary indexing must not show the member.
        // Only the RefUtil calls may reach it.
        EXPECT_EQ(eval("return tostring(" + holder + "['" + c.member + "'])").toString(), "nil");
    }
}

// Some classes are registered just so that reflection can find them. Each one must be in the
// registry with the hidden flag, come back as a table from GetTypeByName, and still be nil when a
// script writes its path.
TEST_F(HiddenSurfaceTest, ClassesMadeForReflectionStayOutOfTheirModules) {
    for (const char* type :
         {"TamloFramework.Event.DispatcherNew", "TamloFramework.Resource.SResource", "TamloFramework.Manager.SSound",
          "CEngine.Framework.MQ.SHandlerId", "CEngine.Framework.MQ.SeqHandlerId", "CEngine.Framework.MQ.SMessageHead",
          "CEngine.Framework.MQ.IMessageBase", "CEngine.Framework.MQ.IMessageEx", "TamloGame.UIPlayerMatieialManager",
          "TamloGame.ExTools", "TamloGame.FollowType", "TamloGame.MoveState", "TamloFramework.Scene.FightRange",
          "TamloFramework.Tick.Timer", "TamloFramework.Tick.FrameTimer", "TamloFramework.Tick.SecTimer",
          "TamloFramework.Tick.GameTimer", "TamloFramework.Manager.UpdateManager", "TamloFramework.Manager.UpdateFileInfo",
          "TamloFramework.Manager.UpdateSettings", "TamloGame.Module.Mono.AppView", "TamloGame.Module.Mono.ApkUpdateMng",
          "TamloFramework.Define.ApkJsonInfo", "TamloFramework.Test.TestFps", "UI.UIImage", "UI.UITextField", "UI.UITree"}) {
        SCOPED_TRACE(type);
        // Asserted before the flag is read through the same lookup, so an unregistered class stops
        // the test with its name in the trace.
        ASSERT_NE(L().classes().find(type), nullptr);
        EXPECT_TRUE(L().classes().find(type)->hidden);
        EXPECT_EQ(eval(std::string("return type(RefUtil.GetTypeByName('") + type + "'))").toString(), "table");
        // The name is used as a Lua expression, so "TamloFramework.Tick.Timer" is indexed step by
        // step. Just the last step may give nil: the modules before it have to exist, since
        // indexing nil is an error in Lua.
        EXPECT_EQ(eval(std::string("return tostring(") + type + ")").toString(), "nil");
    }
    // A class the script API shows stays in its module when reflection adds to it.
    EXPECT_EQ(eval("return type(UI.UIRichTextField) .. type(UI.UIRichTextField.ImageURLs) .. type(UI.UITextInput.Submit)")
                  .toString(),
              "tablefunctionfunction");
    // Members the classes show answer as before: the hidden registrations add, never replace.
    EXPECT_EQ(eval(R"lua(
        local d = TamloFramework.Server.DateTime.fromParts(2024, 2, 29)
        return table.concat({d:ToString(), tostring(TamloFramework.Event.Dispatcher.hasEventListener(-919)),
                             CEngine.Framework.MQ.MessageBlock.new().command}, ",")
    )lua").toString(),
              "02/29/2024 00:00:00,false,0");
}

// Values reached by reflection keep to the binding's ownership: copies where C++ may free the
// original, ticks clamped to the calendar, records written back whole.
TEST_F(HiddenSurfaceTest, ReflectedValuesCannotDangleOrLeaveTheCalendar) {
    // The eight answers in order: ticks of -5 clamp to 1-1-1 and 1e300 to 9999-12-31, and 0 / 0,
    // which is not a number, ends at year 1. Setting 99 on the copied head leaves mb.command at
    // 12, and writing the head back gives "true99". The body read from the block is the very
    // object put in. The last answer is the refused write to the session's url.
    EXPECT_EQ(eval(R"lua(
        local out = {}
        -- Ticks below year 1 or above year 9999 clamp, as the constructor does.
        R.SetFieldValue(d2, "ticks", -5)
        out[#out + 1] = d2.year .. "-" .. d2.month .. "-" .. d2.day
        R.SetFieldValue(d2, "ticks", 1e300)
        out[#out + 1] = d2.year .. "-" .. d2.month .. "-" .. d2.day
        R.SetFieldValue(d2, "ticks", 0 / 0)
        out[#out + 1] = d2.year
        -- The head is a copy: changing it changes the block only when written back.
        local h = R.GetFieldValue(mb, "messageHead")
        R.SetFieldValue(h, "command", 99)
        out[#out + 1] = mb.command
        out[#out + 1] = tostring(R.SetFieldValue(mb, "messageHead", h)) .. mb.command
        -- The body is shared with the block.
        R.SetFieldValue(mb, "messageBase", body)
        out[#out + 1] = tostring(R.GetFieldValue(mb, "messageBase") == body)
        -- A record without a session reads only.
        out[#out + 1] = tostring(R.SetFieldValue(session, "url", "127.0.0.1:1"))
        return table.concat(out, ",")
    )lua").toString(),
              "1-1-1,9999-12-31,1,12,true99,true,false");
    // The dispatcher's table is the process's own: the value reached twice is the same object.
    EXPECT_EQ(eval("return R.InvokeStaticMothod('TamloFramework.Event.Dispatcher', 'dispatcher', {}) == dn").toBool(),
              true);
}

// Units and UI objects reached by reflection read as gone once their use ends, a unit taken anew
// from the pool included; records of the managers are copies; the applied map reads only.
TEST_F(HiddenSurfaceTest, ReflectedUnitsAndUiObjectsReadAsGoneOnceEnded) {
    // After the unit is disposed, a read and a call give nil and a write gives false. A new unit
    // is then created, which the pool may serve with the same C++ object, and the old handle must
    // still read nil while the new unit is not selected. Disposing the child empties the parent's
    // list. Setting 99 on the fight range changes a copy, so the range still has 3. The unit that
    // does not walk has no IsMove but does have hexMoveSpeed, hence "nil3000".
    EXPECT_EQ(eval(R"lua(
        local F = TamloGame.EntityFactory
        local out = {}
        F.disposeEntity(unitId)
        out[#out + 1] = tostring(R.GetFieldValue(unit, "hexMoveSpeed"))
        out[#out + 1] = tostring(R.InvokeMothod(unit, "hasEffect", {"x"}))
        out[#out + 1] = tostring(R.SetFieldValue(unit, "isSelect", true))
        local again = F.createEntity(F.MovePlayer)
        out[#out + 1] = tostring(R.GetFieldValue(unit, "hexMoveSpeed"))
        out[#out + 1] = tostring(R.GetFieldValue(F.getEntity(again), "isSelect"))
        kid:Dispose()
        out[#out + 1] = tostring(R.GetFieldValue(kid, "data"))
        out[#out + 1] = #R.GetFieldValue(comp, "children")
        tsm:setFightRange(1, 2, 3, 4)
        local TSM = "TamloFramework.Scene.TMSceneManager"
        R.SetFieldValue(R.GetStaticFieldValue(TSM, "fightRange"), "maxX", 99)
        out[#out + 1] = R.GetFieldValue(R.GetStaticFieldValue(TSM, "fightRange"), "maxX")
        out[#out + 1] = tostring(R.SetFieldValue(sc, "m_mapData", TamloFramework.Scene.MapData.new()))
        -- A unit that does not walk has no walking members.
        local still = F.getEntity(F.createEntity(F.SpritePlayer))
        out[#out + 1] = tostring(R.GetFieldValue(still, "IsMove")) .. tostring(R.GetFieldValue(still, "hexMoveSpeed"))
        return table.concat(out, ",")
    )lua").toString(),
              "nil,nil,false,nil,false,nil,0,3,false,nil3000");
}

// Members left out because reaching them could free or rerun what is in use stay out of the
// registry altogether.
TEST_F(HiddenSurfaceTest, UnsafeMembersStayUnregistered) {
    // Pairs of class and member that must have no registry record at all, not even a hidden one,
    // because RefUtil can reach whatever is registered. Registering one of them later means first
    // settling the reason it was left out.
    const std::pair<const char*, const char*> leftOut[] = {
        {"TamloFramework.Utility.WordFilter", "Dispose"},  // Instance is a borrowed pointer
        {"EmojiParser", "Dispose"},
        {"UI.UIObject", "collectGarbage"},  // frees objects a running dispatch may walk
        {"TamloGame.SpritePlayer", "setId"},
        {"TamloGame.SpritePlayer", "getEffect"},
        {"TamloGame.SpritePlayer", "dispatcher"},
        {"TamloGame.SpritePlayer", "onInit"},
        {"TamloGame.EntityFactory", "getEffect"},
        {"TamloFramework.Tick.Timer", "OnTick"},
        {"TamloFramework.Tick.GameTimer", "clear"},
        {"TamloFramework.Manager.UpdateManager", "OnInit"},
        {"TamloFramework.Scene.TMSceneManager", "takePathRequest"},
        {"TamloBase.MonoBase", "onDestroy"},
        {"UI.UITree", "reset"},
        {"Engine.Texture", "unload"},  // empties an asset other holders use
        {"Engine.Material", "unload"},
        {"Engine.Camera", "clone"},
        {"Engine.Input", "reset"},
    };
    for (const auto& [type, member] : leftOut) {
        SCOPED_TRACE(std::string(type) + "." + member);
        // The class has to exist, otherwise a misspelt class name would make the next check pass
        // for the wrong reason. Member names get no such help, since a missing member is exactly
        // what is expected, so write them with care.
        ASSERT_NE(L().classes().find(type), nullptr);
        EXPECT_EQ(L().classes().findMember(type, member), nullptr);
    }
}

// Timers made through reflection tick with the tick manager; one that Lua collects leaves it.
TEST_F(HiddenSurfaceTest, ReflectedTimersRunOnTheTickManagerUntilCollected) {
    auto* ticks = TamloFramework::Tick::TickManager::instance();
    // Counts are compared with this starting value and not with fixed numbers, because other parts
    // of the host may have entries in the tick manager already.
    const size_t before = ticks->Count();
    // The hit counters are separate global tables, so they can still be read after the timer
    // object is gone. Global sec is the only reference the script keeps to the SecTimer, while the
    // timeout is known by its id alone.
    L().doString(R"lua(
        secs = {hits = 0}
        sec = R.GetObj("TamloFramework.Tick.SecTimer", {function() secs.hits = secs.hits + 1 end})
        later = {hits = 0}
        laterId = R.InvokeStaticMothod("TamloFramework.Tick.GameTimer", "setTimeout",
                                       {function() later.hits = later.hits + 1 end, 500})
    )lua");
    // Both timers must have joined, one from each way of making them. This is an assertion because
    // the updates below would prove nothing if a timer were missing.
    ASSERT_EQ(ticks->Count(), before + 2);
    // Two steps of 0.6 s make 1.2 s. The timeout of 500 ms is due in the first step and must not
    // run again in the second. The one-second timer is not due at 0.6 but is at 1.2, so both
    // counters and curCount stand at 1.
    ticks->OnUpdate(0.6f);
    ticks->OnUpdate(0.6f);
    EXPECT_EQ(eval("return secs.hits .. ',' .. later.hits .. ',' .. "
                   "tostring(R.GetFieldValue(sec, 'curCount'))").toString(),
              "1,1,1");
    // Dropping the global makes the timer garbage. Collection is run twice because Lua calls the
    // finalizer of an object in one cycle and frees its memory in a later one.
    L().doString("sec = nil collectgarbage() collectgarbage() "
                 "R.InvokeStaticMothod('TamloFramework.Tick.GameTimer', 'clearTimeout', {laterId})");
    // Back at the starting value: the collected timer and the cleared timeout have both left the
    // tick manager, so nothing keeps calling into objects that are gone.
    EXPECT_EQ(ticks->Count(), before);
    // A full second more would be enough for the SecTimer to fire again if it were still listed,
    // so a count that stays at 1 shows it is not called after collection.
    ticks->OnUpdate(1.0f);
    EXPECT_EQ(eval("return secs.hits").toNumber(), 1);
}

// The enumerations scripts pass as numbers answer the values the C++ side uses.
TEST_F(ReflectionApiTest, EnumerationsOfUnitsAndUiAnswerTheirValues) {
    // One enumerator to look up. The enum name is passed to RefUtil as a string and may be nested,
    // like UI.UILoader.Fill. The name is pasted after "t." in the script, so it must be a valid
    // Lua identifier. The value is a wide integer so that enumerations of different C++ types fit
    // one column.
    struct Row {
        const char* enumName;
        const char* name;
        int64_t value;
    };
    // The values are taken from the C++ enumerators and not typed as numbers. If an enumeration is
    // renumbered, the table follows, and the test still compares what scripts get with what C++
    // uses.
    const Row rows[] = {
        {"TamloGame.TrackType", "ShootOff", static_cast<int64_t>(TamloGame::TrackType::ShootOff)},
        {"TamloGame.TrackType", "SpecialHangTrack", static_cast<int64_t>(TamloGame::TrackType::SpecialHangTrack)},
        {"TamloGame.DragType", "Free", static_cast<int64_t>(TamloGame::DragType::Free)},
        {"TamloGame.ModelSettingType", "MainCity", static_cast<int64_t>(TamloGame::ModelSettingType::MainCity)},
        {"TamloFramework.Pool.EPoolType", "UiObj", static_cast<int64_t>(TamloFramework::Pool::EPoolType::UiObj)},
        {"UI.TextAlign", "LowerRight", static_cast<int64_t>(ui::TextAlign::LowerRight)},
        {"UI.UILoader.Fill", "ScaleFree", static_cast<int64_t>(ui::UILoader::Fill::ScaleFree)},
        {"UI.UIButton.Mode", "Check", static_cast<int64_t>(ui::UIButton::Mode::Check)},
        {"UI.UIList.Layout", "SingleRow", static_cast<int64_t>(ui::UIList::Layout::SingleRow)},
        {"UI.UIList.Selection", "None", static_cast<int64_t>(ui::UIList::Selection::None)},
        {"Engine.CameraClearFlags", "Depth", static_cast<int64_t>(engine::CameraClearFlags::Depth)},
        {"Engine.AudioClip.Format", "Ogg", static_cast<int64_t>(engine::AudioClip::Format::Ogg)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.enumName) + "." + r.name);
        // Each row builds a chunk with its own empty table t. GetEnumValues fills t and answers
        // true, and the second half then reads the one name, so an enumerator with value 4 gives
        // "true=4". An unknown enumerator would give "nil" after the equals sign.
        EXPECT_EQ(eval(std::string("local t = {} return tostring(RefUtil.GetEnumValues('") + r.enumName + "', t)) .. '=' .. "
                       "tostring(t." + r.name + ")")
                      .toString(),
                  "true=" + std::to_string(r.value));
    }
    // Not published as script values.
    EXPECT_EQ(eval("return tostring(TamloGame.TrackType) .. tostring(UI.TextAlign) .. tostring(UI.UILoader.Fill)").toString(),
              "nilnilnil");
}

// The checked-in reference must be what the client generates.
TEST(ScriptApiDoc, CheckedInReferenceIsUpToDate) {
    // This test uses no fixture: the reference is generated without a host being set up here. The
    // text is built in memory first because it is needed for the comparison and for the file
    // written below.
    std::ostringstream generated;
    TamloFramework::writeScriptApiDoc(generated);
    // Opened in binary mode so that line endings are compared as they are stored. If the file
    // cannot be opened, the text read stays empty and the comparison below fails like any other
    // difference.
    std::ifstream in(std::string(TAMLO_SOURCE_DIR) + "/docs/script-api.md", std::ios::binary);
    std::stringstream checkedIn;
    checkedIn << in.rdbuf();
    const std::string fresh = std::string(TAMLO_BINARY_DIR) + "/script-api.md";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the check reports its path. It is written on every run, whether the texts match or
    // not, and goes to the build folder so that the source tree stays untouched.
    std::ofstream(fresh, std::ios::binary) << generated.str();
    // The texts are compared inside EXPECT_TRUE and not with EXPECT_EQ, which would print both
    // documents in full on a mismatch. The message gives the command that renews the file and the
    // path of the new text, so the two can be compared with a diff tool.
    EXPECT_TRUE(generated.str() == checkedIn.str())
        << "docs/script-api.md is out of date; regenerate it with: build/bin/tamlo --api-doc > docs/script-api.md"
        << " (the generated text is in " << fresh << ")";
    // Deterministic: a second state gives the same text.
    std::ostringstream again;
    // If the output depended on something like the order of a hash table, the checked-in file
    // would match on some runs and not on others. Generating twice and comparing catches that
    // apart from whether the file is up to date.
    TamloFramework::writeScriptApiDoc(again);
    EXPECT_EQ(again.str(), generated.str());
}

}  // namespace
