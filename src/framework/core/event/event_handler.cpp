// Script handler identity and the conversion of event payloads into script values.
#include "framework/core/event/event_handler.h"

#include <string>

namespace TamloFramework::Event {

namespace {
ScriptValueConverter& converter() {
    static ScriptValueConverter instance;
    return instance;
}
}  // namespace

void setScriptValueConverter(ScriptValueConverter c) { converter() = std::move(c); }

namespace detail {

// lua::Ref equality is raw equality within one open state; references of a closed state equal
// only copies of themselves.
bool ScriptKey::equals(const HandlerKey& other) const {
    const auto* o = dynamic_cast<const ScriptKey*>(&other);
    return o && o->fn_ == fn_ && o->caller_ == caller_;
}

void callScript(const ScriptKey& key, std::vector<lua::Value> args) {
    const lua::Function& fn = key.function();
    if (!fn.valid()) return;
    if (key.caller().valid()) args.insert(args.begin(), lua::Value(lua::Ref(key.caller())));
    fn.call(args);  // protected: a script error is logged with its traceback and ends here
}

lua::Value scriptArgument(int32_t value, lua_State*) { return lua::Value(static_cast<int>(value)); }

lua::Value scriptArgument(const EventObject& object, lua_State* L) {
    if (object.empty()) return {};
    if (const auto* v = object.get<lua::Value>()) return *v;
    if (const auto* v = object.get<bool>()) return lua::Value(*v);
    if (const auto* v = object.get<int32_t>()) return lua::Value(static_cast<int>(*v));
    if (const auto* v = object.get<int64_t>()) return lua::Value(*v);
    if (const auto* v = object.get<double>()) return lua::Value(*v);
    if (const auto* v = object.get<float>()) return lua::Value(*v);
    if (const auto* v = object.get<std::string>()) return lua::Value(*v);
    if (const auto* v = object.get<const char*>()) return lua::Value(*v);
    if (const auto* v = object.get<lua::Table>()) return lua::Value(lua::Ref(*v));
    if (const auto* v = object.get<lua::Ref>()) return lua::Value(*v);
    if (L && converter()) {
        if (auto converted = converter()(L, object)) return *converted;
    }
    return {};
}

}  // namespace detail

}  // namespace TamloFramework::Event
