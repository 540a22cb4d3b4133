// Reflection beyond the script API, walking class tables, the UI root values and the generated
// script API reference.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "framework/core/event/event_name.h"
#include "framework/script/api/api_doc.h"
#include "host_fixture.h"
#include "platform/lua/class_registry.h"
#include "platform/ui/ui_root.h"

namespace {

class ReflectionApiTest : public tamlo::test::HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        host->InitStart();
        L().doString("RefUtil = TamloFramework.Utility.RefUtil");
    }
};

TEST_F(ReflectionApiTest, RefUtilReachesFrameworkClassesAndMembersBeyondTheScriptApi) {
    TamloFramework::Event::EventName::ServerClockDateChange = 4107;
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
    EXPECT_EQ(TamloFramework::Event::EventName::GameStateTest, 12);
    TamloFramework::Event::EventName::GameStateTest = 0;
    TamloFramework::Event::EventName::ServerClockDateChange = 0;
}

TEST_F(ReflectionApiTest, HiddenMembersAreInvisibleToPlainAccess) {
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
    const lua::MemberRecord* seek = L().classes().findMember("CEngine.Framework.Serialize.SerializeStream", "seek");
    ASSERT_NE(seek, nullptr);
    EXPECT_FALSE(seek->hidden);
}

TEST_F(ReflectionApiTest, WalkingAClassShowsInstanceMethodsAndConstants) {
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

TEST_F(ReflectionApiTest, UiRootValuesOfTheSetUpAreReadable) {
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
    ui::UIRoot::resetToDefaults();
}

TEST_F(ReflectionApiTest, RegistryRecordsParametersOptionalsCallbacksAndAccess) {
    const lua::ClassRegistry& reg = L().classes();
    auto overloads = [&](const char* cls, const char* member) {
        const lua::MemberRecord* m = reg.findMember(cls, member);
        std::vector<std::string> out;
        if (!m) return out;
        for (const lua::OverloadInfo& o : m->overloads) {
            std::string s;
            for (const lua::TypeInfo& p : o.params) s += reg.typeName(p) + (p.optional ? "?" : "") + " ";
            s += "->";
            for (const lua::TypeInfo& r : o.results) s += " " + reg.typeName(r);
            if (!o.callbackArgs.empty()) s += " | " + o.callbackArgs;
            out.push_back(s);
        }
        return out;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(overloads("TamloFramework.Scene.MapData", "GetSafeValue"), (V{"Vector2 -> boolean", "number number -> boolean"}));
    EXPECT_EQ(overloads("TamloFramework.Server.DateTime", "fromParts"),
              (V{"number number number number? number? number? -> TamloFramework.Server.DateTime"}));
    EXPECT_EQ(overloads("TamloFramework.Utility.Util", "getScreenTexture"),
              (V{"function table -> | (caller, texture: Engine.Texture)"}));
    EXPECT_EQ(overloads("CEngine.Framework.Serialize.SerializeStream", "append"),
              (V{"CEngine.Framework.Serialize.SerializeStream ->"}));
    EXPECT_EQ(overloads("TamloFramework.Utility.RefUtil", "InvokeMothod"),
              (V{"any string table -> any", "any string table table -> any"}));
    const lua::MemberRecord* nowDate = reg.findMember("TamloFramework.Manager.ClockManager", "nowDate");
    ASSERT_NE(nowDate, nullptr);
    EXPECT_EQ(reg.typeName(nowDate->valueType), "TamloFramework.Server.ServerDate");
    EXPECT_TRUE(nowDate->readable);
    EXPECT_FALSE(nowDate->writable);
    const lua::MemberRecord* model = reg.findMember("TamloFramework.Define.AppConst", "model");
    ASSERT_NE(model, nullptr);
    EXPECT_TRUE(model->readable && model->writable && model->kind == lua::MemberRecord::Kind::StaticField);
    EXPECT_TRUE(reg.find("TamloFramework.Event.EventName")->hidden);
    EXPECT_FALSE(reg.find("TamloFramework.Scene.MapData")->hidden);
}

// The checked-in reference must be what the client generates.
TEST(ScriptApiDoc, CheckedInReferenceIsUpToDate) {
    std::ostringstream generated;
    TamloFramework::writeScriptApiDoc(generated);
    std::ifstream in(std::string(TAMLO_SOURCE_DIR) + "/docs/script-api.md", std::ios::binary);
    std::stringstream checkedIn;
    checkedIn << in.rdbuf();
    const std::string fresh = std::string(TAMLO_BINARY_DIR) + "/script-api.md";
    std::ofstream(fresh, std::ios::binary) << generated.str();
    EXPECT_TRUE(generated.str() == checkedIn.str())
        << "docs/script-api.md is out of date; regenerate it with: build/bin/tamlo --api-doc > docs/script-api.md"
        << " (the generated text is in " << fresh << ")";
    // Deterministic: a second state gives the same text.
    std::ostringstream again;
    TamloFramework::writeScriptApiDoc(again);
    EXPECT_EQ(again.str(), generated.str());
}

}  // namespace
