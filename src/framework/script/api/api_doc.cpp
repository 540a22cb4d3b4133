#include "framework/script/api/api_doc.h"

#include <ostream>
#include <string>
#include <vector>

#include "framework/script/api/script_api.h"
#include "platform/lua/class_registry.h"
#include "platform/lua/state.h"

namespace TamloFramework {

namespace {

using lua::ClassRecord;
using lua::ClassRegistry;
using lua::MemberRecord;
using Kind = lua::MemberRecord::Kind;

std::string typeText(const ClassRegistry& reg, const lua::TypeInfo& t) {
    std::string name = reg.typeName(t);
    return name.empty() ? "any" : name;
}

std::string signature(const ClassRegistry& reg, const std::string& name, const lua::OverloadInfo& o) {
    std::string s = name + "(";
    if (!o.declared) {
        s += "...";
    } else {
        for (size_t i = 0; i < o.params.size(); ++i) {
            if (i) s += ", ";
            s += typeText(reg, o.params[i]);
            if (o.params[i].optional) s += "?";
        }
    }
    s += ")";
    if (!o.results.empty()) {
        s += " -> ";
        for (size_t i = 0; i < o.results.size(); ++i) {
            if (i) s += ", ";
            s += typeText(reg, o.results[i]);
        }
    }
    return s;
}

const char* hiddenMark(bool hidden) { return hidden ? " *(reflection only)*" : ""; }

void writeCallables(std::ostream& out, const ClassRegistry& reg, const ClassRecord& c, Kind kind, const char* title,
                    const std::string& prefix) {
    bool any = false;
    for (const auto& [name, m] : c.members) {
        if (m.kind != kind) continue;
        if (!any) out << "\n" << title << ":\n\n";
        any = true;
        if (m.overloads.empty()) {
            out << "- `" << prefix << name << "(...)`" << hiddenMark(m.hidden) << "\n";
            continue;
        }
        for (const lua::OverloadInfo& o : m.overloads) {
            out << "- `" << prefix << signature(reg, name, o) << "`" << hiddenMark(m.hidden) << "\n";
            if (!o.callbackArgs.empty()) out << "  - callback receives `" << o.callbackArgs << "`\n";
        }
    }
}

void writeData(std::ostream& out, const ClassRegistry& reg, const ClassRecord& c, bool isStatic, const char* title) {
    bool any = false;
    for (const auto& [name, m] : c.members) {
        bool instanceData = m.kind == Kind::Property || m.kind == Kind::Field;
        bool staticData = (m.kind == Kind::StaticProperty || m.kind == Kind::StaticField) && !m.constant;
        if (isStatic ? !staticData : !instanceData) continue;
        if (!any) out << "\n" << title << ":\n\n";
        any = true;
        const char* access = m.readable && m.writable ? "rw" : m.writable ? "w" : "r";
        out << "- `" << name << ": " << typeText(reg, m.valueType) << "` (" << access << ")" << hiddenMark(m.hidden)
            << "\n";
    }
}

// A constant's value as scripts read it: the getter called through reflection.
std::string constantValue(lua::State& state, const ClassRecord& c, const std::string& name) {
    lua_State* L = state.raw();
    int top = lua_gettop(L);
    std::string text = "?";
    if (lua::detail::pushReflected(L, c.info, lua::detail::MemberSlot::StaticGetter, name) &&
        lua_pcall(L, 0, 1, 0) == 0) {
        if (lua_type(L, -1) == LUA_TSTRING) text = std::string("\"") + lua_tostring(L, -1) + "\"";
        else if (lua_type(L, -1) == LUA_TNUMBER) text = lua_tostring(L, -1);
        else if (lua_type(L, -1) == LUA_TBOOLEAN) text = lua_toboolean(L, -1) ? "true" : "false";
    }
    lua_settop(L, top);
    return text;
}

void writeConstants(std::ostream& out, lua::State& state, const ClassRegistry& reg, const ClassRecord& c) {
    bool any = false;
    for (const auto& [name, m] : c.members) {
        if (!m.constant) continue;
        if (!any) out << "\n" << "Constants:\n\n";
        any = true;
        out << "- `" << name << ": " << typeText(reg, m.valueType) << " = " << constantValue(state, c, name) << "`"
            << hiddenMark(m.hidden) << "\n";
    }
}

void writeClass(std::ostream& out, lua::State& state, const ClassRegistry& reg, const ClassRecord& c) {
    out << "\n### `" << c.fullName << "`\n\n";
    std::vector<std::string> facts;
    facts.push_back(std::string("constructible: ") + (c.constructible ? "yes" : "no"));
    if (!c.baseName.empty()) facts.push_back("base: `" + c.baseName + "`");
    if (c.hidden) facts.push_back("reflection only: scripts reach it through `RefUtil`");
    for (size_t i = 0; i < facts.size(); ++i) out << (i ? "; " : "") << facts[i];
    out << "\n";
    std::string shortName = c.fullName.substr(c.fullName.rfind('.') + 1);
    writeCallables(out, reg, c, Kind::Constructor, "Constructors", shortName + ".");
    writeCallables(out, reg, c, Kind::Method, "Methods", "obj:");
    writeCallables(out, reg, c, Kind::StaticMethod, "Static methods", shortName + ".");
    writeData(out, reg, c, false, "Properties");
    writeData(out, reg, c, true, "Static properties");
    writeConstants(out, state, reg, c);
}

}  // namespace

void writeScriptApiDoc(std::ostream& out, lua::State& state) {
    const ClassRegistry& reg = state.classes();
    out << "# Script API reference\n\n"
           "Generated from the class registry by `tamlo --api-doc`; do not edit by hand. A test fails when\n"
           "this file differs from what the client generates: `build/bin/tamlo --api-doc > docs/script-api.md`.\n\n"
           "Types are shown as scripts see them: `number`, `string` (also byte strings), `boolean`, `table`,\n"
           "`function`, `nil`, `any`, the value tables `Vector2`, `Vector3`, `Quaternion`, `Color` and `Rect`, and\n"
           "registered classes by their full script names. `?` marks a trailing parameter a script may leave\n"
           "out; `(...)` a function that checks its arguments itself. Instance members are called with `:`,\n"
           "static ones with `.`. Properties are readable (r), writable (w) or both (rw). Members marked\n"
           "*reflection only* are not reached by ordinary script access: `TamloFramework.Utility.RefUtil`\n"
           "(`InvokeMothod`, `GetFieldValue`, `GetStaticFieldValue`, `GetTypeByName`, ...) reaches them.\n\n"
           "## Classes\n";
    for (const auto& [name, c] : reg.all()) writeClass(out, state, reg, c);
    out << "\n## Enumerations\n\nReached through `RefUtil.GetEnumValues(name, t)` and `RefUtil.GetTypeByName(name)`.\n";
    for (const auto& [name, e] : reg.enums()) {
        out << "\n### `" << name << "`\n\n";
        for (const auto& [key, value] : e.values) out << "- `" << key << "` = " << value << "\n";
    }
}

void writeScriptApiDoc(std::ostream& out) {
    lua::State state;
    ScriptApi::registerAll(state);
    writeScriptApiDoc(out, state);
}

}  // namespace TamloFramework
