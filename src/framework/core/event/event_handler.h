// Event handlers with identity (so that removal finds what was added) and the object payload type.
#pragma once

#include "platform/lua/ref.h"
#include "platform/lua/value.h"

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace TamloFramework::Event {

// The payload of an object event: any C++ value, or a script value (lua::Value) raised by scripts.
class EventObject {
public:
    EventObject() = default;
    template <class T>
        requires(!std::is_same_v<std::decay_t<T>, EventObject>)
    explicit EventObject(T&& value) : value_(std::forward<T>(value)) {}

    bool empty() const { return !value_.has_value(); }
    template <class T>
    const T* get() const { return std::any_cast<T>(&value_); }
    const std::any& value() const { return value_; }

private:
    std::any value_;
};

// Turns an object payload of a C++ type into a script value for the state L. The script API
// registration installs one for the classes it registers; without one (or when it gives nothing),
// payloads other than lua::Value, bool, numbers and strings reach scripts as nil.
using ScriptValueConverter = std::function<std::optional<lua::Value>(lua_State* L, const EventObject&)>;
void setScriptValueConverter(ScriptValueConverter converter);

// The error a script-registered handler raised. Like any handler's exception it ends the dispatch
// and reaches the code that raised the event; raised by a script, it becomes that script's error.
// what() is the script's message; the traceback is kept for raisers that log it.
class ScriptHandlerError : public std::runtime_error {
public:
    ScriptHandlerError(const std::string& message, std::string traceback)
        : std::runtime_error(message), traceback_(std::move(traceback)) {}
    const std::string& traceback() const { return traceback_; }

private:
    std::string traceback_;
};

// What makes two handlers "the same function on the same target".
class HandlerKey {
public:
    virtual ~HandlerKey() = default;
    virtual bool equals(const HandlerKey& other) const = 0;
};

namespace detail {

template <class T, class M>
class MemberKey final : public HandlerKey {
public:
    MemberKey(const T* target, M method) : target_(target), method_(method) {}
    bool equals(const HandlerKey& other) const override {
        const auto* o = dynamic_cast<const MemberKey*>(&other);
        return o && o->target_ == target_ && o->method_ == method_;
    }

private:
    const T* target_;
    M method_;
};

template <class F>
class FunctionKey final : public HandlerKey {
public:
    explicit FunctionKey(F* fn) : fn_(fn) {}
    bool equals(const HandlerKey& other) const override {
        const auto* o = dynamic_cast<const FunctionKey*>(&other);
        return o && o->fn_ == fn_;
    }

private:
    F* fn_;
};

class TokenKey final : public HandlerKey {
public:
    TokenKey(const void* target, uintptr_t token) : target_(target), token_(token) {}
    bool equals(const HandlerKey& other) const override {
        const auto* o = dynamic_cast<const TokenKey*>(&other);
        return o && o->target_ == target_ && o->token_ == token_;
    }

private:
    const void* target_;
    uintptr_t token_;
};

// A script function and its optional caller table: equal when both are the same Lua values of
// the same open state. Handlers whose state has closed equal only themselves.
class ScriptKey final : public HandlerKey {
public:
    ScriptKey(lua::Function fn, lua::Table caller) : fn_(std::move(fn)), caller_(std::move(caller)) {}
    bool equals(const HandlerKey& other) const override;

    const lua::Function& function() const { return fn_; }
    const lua::Table& caller() const { return caller_; }

private:
    lua::Function fn_;
    lua::Table caller_;  // empty when there is none
};

// Calls a script function with (caller, args...) or (args...); skipped when its state is gone.
// Throws ScriptHandlerError when the function raises an error.
void callScript(const ScriptKey& key, std::vector<lua::Value> args);
lua::Value scriptArgument(int32_t value, lua_State* L);
lua::Value scriptArgument(const EventObject& value, lua_State* L);

}  // namespace detail

// A handler of an event taking Args. Built only through the factories, each of which fixes the
// handler's identity; operator== compares identities, not the callables.
template <class... Args>
class EventHandler {
public:
    using Call = std::function<void(Args...)>;

    EventHandler() = default;

    // A member function on its target (the target may be of a class derived from the method's).
    template <class T, class C, class M>
        requires std::is_base_of_v<C, T>
    static EventHandler member(T* target, M C::*method) {
        C* object = target;
        EventHandler h;
        h.call_ = [object, method](Args... args) { (object->*method)(args...); };
        h.key_ = std::make_shared<detail::MemberKey<C, M C::*>>(object, method);
        return h;
    }
    // A free or static function.
    static EventHandler function(void (*fn)(Args...)) {
        EventHandler h;
        h.call_ = fn;
        h.key_ = std::make_shared<detail::FunctionKey<void(Args...)>>(fn);
        return h;
    }
    // Any callable, identified by the owner's (target, token) pair: register and remove with the
    // same pair. Suits lambdas, whose own identity cannot be compared.
    static EventHandler callable(const void* target, uintptr_t token, Call call) {
        EventHandler h;
        h.call_ = std::move(call);
        h.key_ = std::make_shared<detail::TokenKey>(target, token);
        return h;
    }
    // A script function with an optional caller table, passed first when it is called.
    static EventHandler script(lua::Function fn, lua::Table caller = {}) {
        EventHandler h;
        auto key = std::make_shared<detail::ScriptKey>(std::move(fn), std::move(caller));
        h.call_ = [k = std::shared_ptr<const detail::ScriptKey>(key)](Args... args) {
            std::vector<lua::Value> values;
            values.reserve(sizeof...(Args));
            (values.push_back(detail::scriptArgument(args, k->function().luaState())), ...);
            detail::callScript(*k, std::move(values));
        };
        h.key_ = std::move(key);
        return h;
    }

    explicit operator bool() const { return static_cast<bool>(call_); }
    // Exceptions of the callable pass through to the caller.
    void operator()(Args... args) const {
        if (call_) call_(args...);
    }
    bool operator==(const EventHandler& other) const {
        if (key_ == other.key_) return true;
        return key_ && other.key_ && key_->equals(*other.key_);
    }

private:
    Call call_;
    std::shared_ptr<const HandlerKey> key_;
};

using EventHandler0 = EventHandler<>;
using EventHandler1 = EventHandler<int32_t>;
using EventHandler2 = EventHandler<const EventObject&>;

}  // namespace TamloFramework::Event
