// The "pb" Lua module: protocol-buffer messages described by binary FileDescriptorSets, encoded
// from and decoded to Lua tables through libprotobuf's dynamic messages.
#include "platform/lua/class_registry.h"
#include "platform/lua/native_modules.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/message.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace lua {
namespace {

namespace gp = google::protobuf;

// Only the address matters: as a light userdata it is a registry key that no other code can
// collide with. The value is never read.
const char kContextKey = 0;

// Script-selectable behaviour, set through pbOption and read while decoding. Encoding ignores it
// and accepts enum names or numbers, and 64-bit strings or numbers, whatever is set here.
struct Options {
    // Proto3 never sends a zero or empty value, so its messages read with their defaults filled
    // in by default ("auto"); proto2 tells absent from default, so its messages do not.
    enum class Defaults { Auto, Use, None };
    bool enumAsName = true;
    bool int64AsString = false;
    Defaults defaults = Defaults::Auto;

    // Decided per message type, not per call: under Auto, a proto2 message nested in a proto3 one
    // follows its own file's syntax, so one decoded tree can mix both behaviours.
    bool useDefaultsFor(const gp::Descriptor* d) const {
        if (defaults == Defaults::Auto) return d->file()->syntax() == gp::FileDescriptor::SYNTAX_PROTO3;
        return defaults == Defaults::Use;
    }
};

// One per Lua state: the descriptors loaded so far and the factory of their messages.
struct Context {
    // Declaration order matters here. Members are destroyed in reverse, so the factory, whose
    // messages refer to the pool's descriptors, goes before the pool.
    std::unique_ptr<gp::DescriptorPool> pool = std::make_unique<gp::DescriptorPool>();
    std::unique_ptr<gp::DynamicMessageFactory> factory = std::make_unique<gp::DynamicMessageFactory>(pool.get());
    // In load order, for pbTypes to walk, since a DescriptorPool offers no way to list its files.
    // The pointers belong to the pool and die with it.
    std::vector<const gp::FileDescriptor*> files;
    Options options;

    // Drops every loaded type but keeps the options. The factory goes first because it refers to
    // the pool, and every Descriptor pointer obtained earlier dangles afterwards, which is why
    // fieldsIterator checks its own before use.
    void clear() {
        factory.reset();
        files.clear();
        pool = std::make_unique<gp::DescriptorPool>();
        factory = std::make_unique<gp::DynamicMessageFactory>(pool.get());
    }
};

// Lua frees the userdata's memory itself, so only the destructor is run here. Using delete would
// free a block that Lua's allocator owns.
int contextGc(lua_State* L) {
    static_cast<Context*>(lua_touserdata(L, 1))->~Context();
    return 0;
}

// Finds the state's Context in the registry, or creates it on first use. The registry entry keeps
// the userdata alive until the state closes, so the returned reference stays valid across calls,
// although what the Context holds changes with clear().
Context& context(lua_State* L) {
    lua_pushlightuserdata(L, const_cast<char*>(&kContextKey));
    lua_rawget(L, LUA_REGISTRYINDEX);
    auto* c = static_cast<Context*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    if (c) return *c;
    c = new (lua_newuserdata(L, sizeof(Context))) Context();
    lua_createtable(L, 0, 1);
    lua_pushcfunction(L, contextGc);
    // The finaliser is attached only after the constructor has finished, so contextGc can't run on
    // raw memory.
    lua_setfield(L, -2, "__gc");
    lua_setmetatable(L, -2);
    lua_pushlightuserdata(L, const_cast<char*>(&kContextKey));
    // The stack holds the userdata and then the key, but rawset wants the key below the value, so
    // the key is moved under it.
    lua_insert(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
    return *c;
}

// Descriptor lookups take names without a leading dot, while this module hands out names with one.
// Removing a single dot makes both forms work: ".game.Item" and "game.Item" both look up
// "game.Item". An argument that is neither string nor number raises a Lua error.
std::string typeName(lua_State* L, int idx) {
    size_t n = 0;
    const char* s = luaL_checklstring(L, idx, &n);
    std::string name(s, n);
    if (!name.empty() && name[0] == '.') name.erase(0, 1);
    return name;
}

const gp::Descriptor* findMessage(lua_State* L, int idx) {
    return context(L).pool->FindMessageTypeByName(typeName(L, idx));
}

// The module's way of reporting failure: nil plus a message, with the result count passed straight
// back to Lua. Values left deeper in the stack do no harm, as Lua takes only the top two.
int fail(lua_State* L, const std::string& message) {
    lua_pushnil(L);
    lua_pushlstring(L, message.data(), message.size());
    return 2;
}

// ---- loading ------------------------------------------------------------------------------------

class Collector : public gp::DescriptorPool::ErrorCollector {
public:
    // BuildFileCollectingErrors can report several errors for one file; they are joined with "; "
    // so that the script gets them all in one string.
    std::string text;
    void AddError(const std::string& filename, const std::string& element, const gp::Message*, ErrorLocation,
                  const std::string& message) override {
        if (!text.empty()) text += "; ";
        text += filename + ": " + element + ": " + message;
    }
};

// Adds the set's files in the order given. A file can be built only when its imports are already
// in the pool, so dependencies have to come first, either in this set or from an earlier load. If
// one file fails, those built before it stay loaded. Success returns true and the number of bytes
// given.
int loadBytes(lua_State* L, const char* data, size_t size) {
    Context& ctx = context(L);
    gp::FileDescriptorSet set;
    // The parser takes an int length, so a larger size is refused before the cast could turn it
    // negative.
    if (size > static_cast<size_t>(INT32_MAX) || !set.ParseFromArray(data, static_cast<int>(size)))
        return fail(L, "pb.load: not a FileDescriptorSet");
    for (const auto& file : set.file()) {
        // The comparison is by file name alone: a changed definition under a name already loaded
        // is skipped without an error until pbClear empties the pool.
        if (ctx.pool->FindFileByName(file.name())) continue;  // loaded before: keep the first
        Collector errors;
        const gp::FileDescriptor* fd = ctx.pool->BuildFileCollectingErrors(file, &errors);
        if (!fd) return fail(L, "pb.load: " + errors.text);
        ctx.files.push_back(fd);
    }
    lua_pushboolean(L, 1);
    lua_pushinteger(L, static_cast<lua_Integer>(size));
    return 2;
}

int pbLoad(lua_State* L) {
    size_t n = 0;
    const char* s = luaL_checklstring(L, 1, &n);
    return loadBytes(L, s, n);
}

int pbLoadFile(lua_State* L) {
    const char* path = luaL_checkstring(L, 1);
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(L, std::string("pb.loadfile: cannot open ") + path);
    std::ostringstream ss;
    ss << in.rdbuf();
    std::string bytes = ss.str();
    return loadBytes(L, bytes.data(), bytes.size());
}

int pbClear(lua_State* L) {
    context(L).clear();
    return 0;
}

// ---- encoding -----------------------------------------------------------------------------------

struct EncodeError {
    // Thrown by the conversion helpers and caught in pbEncode. It unwinds the recursive encoder
    // through C++ frames only, so no Lua call is skipped over on the way.
    std::string message;
};

std::string where(const gp::FieldDescriptor* f) { return "field '" + f->full_name() + "'"; }

// Being noreturn, it can end the value-returning helpers below on their failure path without a
// dummy return.
[[noreturn]] void encodeError(const gp::FieldDescriptor* f, const std::string& what) {
    throw EncodeError{where(f) + ": " + what};
}

const char* luaTypeName(lua_State* L, int idx) { return luaL_typename(L, idx); }

// Strings count only when strtod consumes them whole: "2.5" gives 2.5, while "12x" stops at the x
// and is an error. The type is tested with lua_type because lua_isnumber would also say yes to
// numeric strings.
double toNumber(lua_State* L, int idx, const gp::FieldDescriptor* f) {
    if (lua_type(L, idx) == LUA_TNUMBER) return lua_tonumber(L, idx);
    if (lua_type(L, idx) == LUA_TSTRING) {
        const char* s = lua_tostring(L, idx);
        char* end = nullptr;
        double d = std::strtod(s, &end);
        if (end != s && *end == '\0') return d;
    }
    encodeError(f, std::string("number expected, got ") + luaTypeName(L, idx));
}

// 64-bit values: numbers, or decimal strings for values beyond 2^53.
int64_t toInt64(lua_State* L, int idx, const gp::FieldDescriptor* f) {
    if (lua_type(L, idx) == LUA_TSTRING) {
        const char* s = lua_tostring(L, idx);
        // An optional '#' marks a 64-bit decimal string, so "#123" reads as 123. Only this integer
        // path knows the mark; toNumber does not accept it.
        if (*s == '#') ++s;
        char* end = nullptr;
        // strtoll reports overflow only through errno and never resets it, so a stale value would
        // make a good number look out of range.
        errno = 0;
        long long v = std::strtoll(s, &end, 10);
        if (end != s && *end == '\0' && errno == 0) return v;
    }
    // Reached by plain numbers and by strings that strtoll did not take whole. "1e3" stops at the
    // e there, but strtod reads it as 1000, which is accepted as an integer.
    double d = toNumber(L, idx, f);
    // The lower bound is inclusive and the upper exclusive because -2^63 is a valid int64 and 2^63
    // is not; INT64_MAX itself has no exact double. Fractions such as 1.5 fail the floor test.
    // Casting a NaN or an out-of-range double would be undefined behaviour, so the test must come
    // before the cast.
    if (std::isnan(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0 || d != std::floor(d))
        encodeError(f, "integer out of range");
    return static_cast<int64_t>(d);
}

uint64_t toUInt64(lua_State* L, int idx, const gp::FieldDescriptor* f) {
    if (lua_type(L, idx) == LUA_TSTRING) {
        const char* s = lua_tostring(L, idx);
        if (*s == '#') ++s;
        char* end = nullptr;
        errno = 0;
        // strtoull would turn "-1" into 18446744073709551615 instead of failing. A string that
        // begins with '-' therefore goes on to toNumber, and the d < 0 test below rejects it.
        if (*s != '-') {
            unsigned long long v = std::strtoull(s, &end, 10);
            if (end != s && *end == '\0' && errno == 0) return v;
        }
    }
    double d = toNumber(L, idx, f);
    // 18446744073709551616 is 2^64, the first double past the range, hence the >=.
    if (std::isnan(d) || d < 0 || d >= 18446744073709551616.0 || d != std::floor(d))
        encodeError(f, "unsigned integer out of range");
    return static_cast<uint64_t>(d);
}

// Goes through the 64-bit conversion so that strings, fractions and NaN are handled in one place,
// then narrows: 2147483648 passes toInt64 but is rejected here.
int32_t toInt32(lua_State* L, int idx, const gp::FieldDescriptor* f) {
    int64_t v = toInt64(L, idx, f);
    if (v < INT32_MIN || v > INT32_MAX) encodeError(f, "integer out of range");
    return static_cast<int32_t>(v);
}

uint32_t toUInt32(lua_State* L, int idx, const gp::FieldDescriptor* f) {
    uint64_t v = toUInt64(L, idx, f);
    if (v > UINT32_MAX) encodeError(f, "unsigned integer out of range");
    return static_cast<uint32_t>(v);
}

// A string is always taken as a value name, even one made of digits, so "1" is an unknown name
// while the number 1 is looked up by number.
int enumNumber(lua_State* L, int idx, const gp::FieldDescriptor* f) {
    const gp::EnumDescriptor* e = f->enum_type();
    if (lua_type(L, idx) == LUA_TSTRING) {
        const gp::EnumValueDescriptor* v = e->FindValueByName(lua_tostring(L, idx));
        if (!v) encodeError(f, std::string("unknown enum name '") + lua_tostring(L, idx) + "' of " + e->full_name());
        return v->number();
    }
    int n = toInt32(L, idx, f);
    // Proto2 enums are closed, so an undeclared number is an error. Proto3 enums are open and may
    // carry numbers this schema does not know, so those pass through.
    if (!e->FindValueByNumber(n) && e->file()->syntax() == gp::FileDescriptor::SYNTAX_PROTO2) encodeError(f, "unknown enum value " + std::to_string(n));
    return n;
}

// Serves both string and bytes fields. The explicit length keeps embedded zero bytes.
// lua_tolstring rewrites a number as a string in its own stack slot, which is why encodeMessage
// hands over a copy of a map key.
std::string toBytes(lua_State* L, int idx, const gp::FieldDescriptor* f) {
    if (lua_type(L, idx) != LUA_TSTRING && lua_type(L, idx) != LUA_TNUMBER)
        encodeError(f, std::string("string expected, got ") + luaTypeName(L, idx));
    size_t n = 0;
    const char* s = lua_tolstring(L, idx, &n);
    return std::string(s, n);
}

bool toBool(lua_State* L, int idx, const gp::FieldDescriptor* f) {
    if (lua_type(L, idx) == LUA_TBOOLEAN) return lua_toboolean(L, idx) != 0;
    if (lua_type(L, idx) == LUA_TNUMBER) return lua_tonumber(L, idx) != 0;
    encodeError(f, std::string("boolean expected, got ") + luaTypeName(L, idx));
}

void encodeMessage(lua_State* L, int idx, gp::Message* msg, int depth);

// Converts the Lua value at idx and stores it in a singular field; map entries use it for their
// key and value too. idx must be an absolute stack index, because encodeMessage pushes values
// while still using it.
void setSingle(lua_State* L, int idx, gp::Message* msg, const gp::FieldDescriptor* f, int depth) {
    const gp::Reflection* r = msg->GetReflection();
    switch (f->cpp_type()) {
        case gp::FieldDescriptor::CPPTYPE_INT32: r->SetInt32(msg, f, toInt32(L, idx, f)); break;
        case gp::FieldDescriptor::CPPTYPE_INT64: r->SetInt64(msg, f, toInt64(L, idx, f)); break;
        case gp::FieldDescriptor::CPPTYPE_UINT32: r->SetUInt32(msg, f, toUInt32(L, idx, f)); break;
        case gp::FieldDescriptor::CPPTYPE_UINT64: r->SetUInt64(msg, f, toUInt64(L, idx, f)); break;
        case gp::FieldDescriptor::CPPTYPE_DOUBLE: r->SetDouble(msg, f, toNumber(L, idx, f)); break;
        case gp::FieldDescriptor::CPPTYPE_FLOAT: r->SetFloat(msg, f, static_cast<float>(toNumber(L, idx, f))); break;
        case gp::FieldDescriptor::CPPTYPE_BOOL: r->SetBool(msg, f, toBool(L, idx, f)); break;
        case gp::FieldDescriptor::CPPTYPE_ENUM: r->SetEnumValue(msg, f, enumNumber(L, idx, f)); break;
        case gp::FieldDescriptor::CPPTYPE_STRING: r->SetString(msg, f, toBytes(L, idx, f)); break;
        case gp::FieldDescriptor::CPPTYPE_MESSAGE:
            if (!lua_istable(L, idx)) encodeError(f, std::string("table expected, got ") + luaTypeName(L, idx));
            // MutableMessage marks the field as present even if the table is empty, so {} is sent
            // as an empty submessage, whereas nil leaves the field out.
            encodeMessage(L, idx, r->MutableMessage(msg, f), depth + 1);
            break;
    }
}

// The counterpart of setSingle for repeated fields: the same conversions, but each call appends
// one element. A field type handled differently in one switch needs the same change in the other.
void addRepeated(lua_State* L, int idx, gp::Message* msg, const gp::FieldDescriptor* f, int depth) {
    const gp::Reflection* r = msg->GetReflection();
    switch (f->cpp_type()) {
        case gp::FieldDescriptor::CPPTYPE_INT32: r->AddInt32(msg, f, toInt32(L, idx, f)); break;
        case gp::FieldDescriptor::CPPTYPE_INT64: r->AddInt64(msg, f, toInt64(L, idx, f)); break;
        case gp::FieldDescriptor::CPPTYPE_UINT32: r->AddUInt32(msg, f, toUInt32(L, idx, f)); break;
        case gp::FieldDescriptor::CPPTYPE_UINT64: r->AddUInt64(msg, f, toUInt64(L, idx, f)); break;
        case gp::FieldDescriptor::CPPTYPE_DOUBLE: r->AddDouble(msg, f, toNumber(L, idx, f)); break;
        case gp::FieldDescriptor::CPPTYPE_FLOAT: r->AddFloat(msg, f, static_cast<float>(toNumber(L, idx, f))); break;
        case gp::FieldDescriptor::CPPTYPE_BOOL: r->AddBool(msg, f, toBool(L, idx, f)); break;
        case gp::FieldDescriptor::CPPTYPE_ENUM: r->AddEnumValue(msg, f, enumNumber(L, idx, f)); break;
        case gp::FieldDescriptor::CPPTYPE_STRING: r->AddString(msg, f, toBytes(L, idx, f)); break;
        case gp::FieldDescriptor::CPPTYPE_MESSAGE:
            if (!lua_istable(L, idx)) encodeError(f, std::string("table expected, got ") + luaTypeName(L, idx));
            encodeMessage(L, idx, r->AddMessage(msg, f), depth + 1);
            break;
    }
}

// The outermost message is depth 0 and each submessage adds one, so depth 100 is the last
// accepted. The limit also stops a Lua table that contains itself, which would otherwise recurse
// until the C stack ran out.
constexpr int kMaxDepth = 100;

void encodeMessage(lua_State* L, int idx, gp::Message* msg, int depth) {
    if (depth > kMaxDepth) throw EncodeError{"message nesting too deep"};
    // One level holds at most four slots of its own: the field's value, a map key, the map value
    // and the copied key. Lua does not grow the stack by itself for C code, so room is asked for
    // at each level.
    if (!lua_checkstack(L, 8)) throw EncodeError{"stack overflow"};
    const gp::Descriptor* d = msg->GetDescriptor();
    // Driven by the descriptor, not by the table: keys the message type does not declare are
    // ignored without an error. If the table sets two members of one oneof, the member declared
    // later wins, since setting it clears the other.
    for (int i = 0; i < d->field_count(); ++i) {
        const gp::FieldDescriptor* f = d->field(i);
        // A plain lua_getfield, so values supplied through an __index metamethod are encoded as
        // well. List elements and map pairs below are read raw.
        lua_getfield(L, idx, f->name().c_str());
        int v = lua_gettop(L);
        if (lua_isnil(L, v)) {
            lua_pop(L, 1);
            continue;
        }
        if (f->is_map()) {
            if (!lua_istable(L, v)) encodeError(f, std::string("table expected, got ") + luaTypeName(L, v));
            const gp::FieldDescriptor* kf = f->message_type()->map_key();
            const gp::FieldDescriptor* vf = f->message_type()->map_value();
            lua_pushnil(L);
            while (lua_next(L, v)) {
                // Reflection presents a map field as a repeated field of entry messages, so each
                // Lua pair becomes one entry whose key and value are set like ordinary fields.
                gp::Message* entry = msg->GetReflection()->AddMessage(msg, f);
                // Copy the key: converting a number key to a string in place would confuse lua_next.
                lua_pushvalue(L, -2);
                setSingle(L, lua_gettop(L), entry, kf, depth);
                lua_pop(L, 1);
                setSingle(L, lua_gettop(L), entry, vf, depth);
                // Pops the value but leaves the original key, which lua_next needs to find the
                // next pair.
                lua_pop(L, 1);
            }
        } else if (f->is_repeated()) {
            if (!lua_istable(L, v)) encodeError(f, std::string("table expected, got ") + luaTypeName(L, v));
            // The length operator decides how many elements are sent. A nil hole inside that
            // length is not skipped: the conversion fails with "got nil".
            int n = static_cast<int>(lua_objlen(L, v));
            for (int k = 1; k <= n; ++k) {
                lua_rawgeti(L, v, k);
                addRepeated(L, lua_gettop(L), msg, f, depth);
                lua_pop(L, 1);
            }
        } else {
            setSingle(L, v, msg, f, depth);
        }
        lua_pop(L, 1);
    }
}

// Returns the encoded bytes, or nil and a message. Only a second argument that isn't a table, or a
// type name that isn't a string, raises a Lua error instead.
int pbEncode(lua_State* L) {
    const gp::Descriptor* d = findMessage(L, 1);
    if (!d) return fail(L, "pb.encode: unknown type '" + typeName(L, 1) + "'");
    luaL_checktype(L, 2, LUA_TTABLE);
    std::string out;
    std::string error;
    {
        Context& ctx = context(L);
        // The prototype belongs to the factory, while New() gives a separate message that the
        // caller owns. The inner block frees it before the result is pushed.
        std::unique_ptr<gp::Message> msg(ctx.factory->GetPrototype(d)->New());
        try {
            encodeMessage(L, 2, msg.get(), 0);
            // Like the usual Lua module, a missing required field is the sender's business.
            if (!msg->SerializePartialToString(&out)) error = "pb.encode: cannot serialise " + d->full_name();
        } catch (const EncodeError& e) {
            error = "pb.encode: " + e.message;
        }
    }
    if (!error.empty()) return fail(L, error);
    lua_pushlstring(L, out.data(), out.size());
    return 1;
}

// ---- decoding -----------------------------------------------------------------------------------

void pushInt64(lua_State* L, int64_t v, const Options& o) {
    // A double holds every integer exactly up to 2^53. With the option on, 9007199254740993 comes
    // out as that string, which toInt64 reads back exactly; with it off, it becomes the number
    // 9007199254740992. Values within the limit stay numbers either way, so scripts see both
    // types.
    if (o.int64AsString && (v > (int64_t(1) << 53) || v < -(int64_t(1) << 53))) {
        std::string s = std::to_string(v);
        lua_pushlstring(L, s.data(), s.size());
    } else {
        lua_pushnumber(L, static_cast<lua_Number>(v));
    }
}

void pushUInt64(lua_State* L, uint64_t v, const Options& o) {
    if (o.int64AsString && v > (uint64_t(1) << 53)) {
        std::string s = std::to_string(v);
        lua_pushlstring(L, s.data(), s.size());
    } else {
        lua_pushnumber(L, static_cast<lua_Number>(v));
    }
}

// A number with no declared name is pushed as a number even when names are asked for, so a script
// can't assume it gets a string.
void pushEnum(lua_State* L, const gp::EnumDescriptor* e, int number, const Options& o) {
    const gp::EnumValueDescriptor* v = o.enumAsName ? e->FindValueByNumber(number) : nullptr;
    if (v) lua_pushstring(L, v->name().c_str());
    else lua_pushinteger(L, number);
}

void decodeMessage(lua_State* L, const gp::Message& msg, const Options& o);

// Pushes exactly one value for a singular field, and decodeMessage relies on that count. For an
// unset scalar, reflection returns the field's default, which is also how defaults get filled in.
void pushSingle(lua_State* L, const gp::Message& msg, const gp::FieldDescriptor* f, const Options& o) {
    const gp::Reflection* r = msg.GetReflection();
    switch (f->cpp_type()) {
        case gp::FieldDescriptor::CPPTYPE_INT32: lua_pushinteger(L, r->GetInt32(msg, f)); break;
        case gp::FieldDescriptor::CPPTYPE_INT64: pushInt64(L, r->GetInt64(msg, f), o); break;
        // Pushed as a number because lua_Integer can be 32 bits wide, where 4294967295 would turn
        // into -1.
        case gp::FieldDescriptor::CPPTYPE_UINT32: lua_pushnumber(L, r->GetUInt32(msg, f)); break;
        case gp::FieldDescriptor::CPPTYPE_UINT64: pushUInt64(L, r->GetUInt64(msg, f), o); break;
        case gp::FieldDescriptor::CPPTYPE_DOUBLE: lua_pushnumber(L, r->GetDouble(msg, f)); break;
        case gp::FieldDescriptor::CPPTYPE_FLOAT: lua_pushnumber(L, r->GetFloat(msg, f)); break;
        case gp::FieldDescriptor::CPPTYPE_BOOL: lua_pushboolean(L, r->GetBool(msg, f)); break;
        case gp::FieldDescriptor::CPPTYPE_ENUM: pushEnum(L, f->enum_type(), r->GetEnumValue(msg, f), o); break;
        case gp::FieldDescriptor::CPPTYPE_STRING: {
            std::string scratch;
            // The reference may point into scratch, so scratch has to live until Lua has copied
            // the bytes.
            const std::string& s = r->GetStringReference(msg, f, &scratch);
            lua_pushlstring(L, s.data(), s.size());
            break;
        }
        case gp::FieldDescriptor::CPPTYPE_MESSAGE: decodeMessage(L, r->GetMessage(msg, f), o); break;
    }
}

// As pushSingle, but for element i, counted from 0. Callers keep i below FieldSize, since
// reflection does not accept an index past the end.
void pushRepeated(lua_State* L, const gp::Message& msg, const gp::FieldDescriptor* f, int i, const Options& o) {
    const gp::Reflection* r = msg.GetReflection();
    switch (f->cpp_type()) {
        case gp::FieldDescriptor::CPPTYPE_INT32: lua_pushinteger(L, r->GetRepeatedInt32(msg, f, i)); break;
        case gp::FieldDescriptor::CPPTYPE_INT64: pushInt64(L, r->GetRepeatedInt64(msg, f, i), o); break;
        case gp::FieldDescriptor::CPPTYPE_UINT32: lua_pushnumber(L, r->GetRepeatedUInt32(msg, f, i)); break;
        case gp::FieldDescriptor::CPPTYPE_UINT64: pushUInt64(L, r->GetRepeatedUInt64(msg, f, i), o); break;
        case gp::FieldDescriptor::CPPTYPE_DOUBLE: lua_pushnumber(L, r->GetRepeatedDouble(msg, f, i)); break;
        case gp::FieldDescriptor::CPPTYPE_FLOAT: lua_pushnumber(L, r->GetRepeatedFloat(msg, f, i)); break;
        case gp::FieldDescriptor::CPPTYPE_BOOL: lua_pushboolean(L, r->GetRepeatedBool(msg, f, i)); break;
        case gp::FieldDescriptor::CPPTYPE_ENUM: pushEnum(L, f->enum_type(), r->GetRepeatedEnumValue(msg, f, i), o); break;
        case gp::FieldDescriptor::CPPTYPE_STRING: {
            std::string scratch;
            const std::string& s = r->GetRepeatedStringReference(msg, f, i, &scratch);
            lua_pushlstring(L, s.data(), s.size());
            break;
        }
        case gp::FieldDescriptor::CPPTYPE_MESSAGE: decodeMessage(L, r->GetRepeatedMessage(msg, f, i), o); break;
    }
}

// Leaves one new table on the stack. It takes no depth limit because the parser has already
// refused input nested beyond its own.
void decodeMessage(lua_State* L, const gp::Message& msg, const Options& o) {
    if (!lua_checkstack(L, 8)) luaL_error(L, "pb.decode: stack overflow");
    const gp::Descriptor* d = msg.GetDescriptor();
    const gp::Reflection* r = msg.GetReflection();
    const bool useDefaults = o.useDefaultsFor(d);
    lua_createtable(L, 0, d->field_count());
    for (int i = 0; i < d->field_count(); ++i) {
        const gp::FieldDescriptor* f = d->field(i);
        if (f->is_map()) {
            int n = r->FieldSize(msg, f);
            // An empty list or map looks the same as an absent one on the wire. With defaults on,
            // the script gets an empty table it can loop over; otherwise the key stays nil.
            if (n == 0 && !useDefaults) continue;
            lua_createtable(L, 0, n);
            const gp::FieldDescriptor* kf = f->message_type()->map_key();
            const gp::FieldDescriptor* vf = f->message_type()->map_value();
            for (int k = 0; k < n; ++k) {
                const gp::Message& entry = r->GetRepeatedMessage(msg, f, k);
                // Key and value are pushed in the order rawset takes them, with the map's table
                // third from the top.
                pushSingle(L, entry, kf, o);
                pushSingle(L, entry, vf, o);
                lua_rawset(L, -3);
            }
        } else if (f->is_repeated()) {
            int n = r->FieldSize(msg, f);
            if (n == 0 && !useDefaults) continue;
            lua_createtable(L, n, 0);
            for (int k = 0; k < n; ++k) {
                pushRepeated(L, msg, f, k, o);
                // Protobuf counts elements from 0 and Lua from 1.
                lua_rawseti(L, -2, k + 1);
            }
        } else if (r->HasField(msg, f)) {
            // Presence decides first. For a proto3 field without presence, HasField is false when
            // the value is zero, so it falls to the next branch: under Auto an int32 of 0 reads as
            // 0, while an unset proto2 field reads as nil. Unset submessages and oneof members
            // stay nil in every mode, so a script can tell which oneof member was sent.
            pushSingle(L, msg, f, o);
        } else if (useDefaults && f->cpp_type() != gp::FieldDescriptor::CPPTYPE_MESSAGE &&
                   !f->real_containing_oneof() &&
                   !(o.defaults == Options::Defaults::Auto && f->has_presence())) {
            // (a proto3 `optional` field keeps telling absent from zero)
            pushSingle(L, msg, f, o);  // reads the field's default
        } else {
            continue;
        }
        // Every branch that gets here has pushed exactly one value above the message's table, and
        // the skipped fields have pushed nothing. A branch that broke this would store into the
        // wrong stack slot.
        lua_setfield(L, -2, f->name().c_str());
    }
}

int pbDecode(lua_State* L) {
    const gp::Descriptor* d = findMessage(L, 1);
    if (!d) return fail(L, "pb.decode: unknown type '" + typeName(L, 1) + "'");
    size_t n = 0;
    // A missing or nil second argument leaves n at 0, so zero bytes are parsed and the result is
    // what an empty message reads as under the current options.
    const char* data = lua_isnoneornil(L, 2) ? "" : luaL_checklstring(L, 2, &n);
    Context& ctx = context(L);
    std::unique_ptr<gp::Message> msg(ctx.factory->GetPrototype(d)->New());
    // Partial: a message without one of its required fields still decodes (the field reads nil).
    if (n > static_cast<size_t>(INT32_MAX) || !msg->ParsePartialFromArray(data, static_cast<int>(n)))
        return fail(L, "pb.decode: malformed " + d->full_name());
    decodeMessage(L, *msg, ctx.options);
    return 1;
}

// ---- queries ------------------------------------------------------------------------------------

const char* labelName(const gp::FieldDescriptor* f) {
    // Repeated is tested first. A map field is repeated too, so pushField replaces its label with
    // "map" before asking here.
    if (f->is_repeated()) return "repeated";
    if (f->is_required()) return "required";
    return "optional";
}

// Message and enum types get a leading dot, as in ".game.Item", and scalars their bare name, such
// as "int32". The dot tells the two apart, and typeName accepts the dotted form back.
std::string fieldTypeName(const gp::FieldDescriptor* f) {
    if (f->message_type()) return "." + f->message_type()->full_name();
    if (f->enum_type()) return "." + f->enum_type()->full_name();
    return f->type_name();
}

// pb.type(name) -> ".full.Name", "Name", "message" | "enum" | "map"
int pbType(lua_State* L) {
    std::string name = typeName(L, 1);
    Context& ctx = context(L);
    // Messages are tried before enums. The entry type that protobuf generates for a map field is a
    // message as well, and is reported as "map". An unknown name yields a single nil.
    if (const gp::Descriptor* d = ctx.pool->FindMessageTypeByName(name)) {
        lua_pushstring(L, ("." + d->full_name()).c_str());
        lua_pushstring(L, d->name().c_str());
        lua_pushstring(L, d->options().map_entry() ? "map" : "message");
        return 3;
    }
    if (const gp::EnumDescriptor* e = ctx.pool->FindEnumTypeByName(name)) {
        lua_pushstring(L, ("." + e->full_name()).c_str());
        lua_pushstring(L, e->name().c_str());
        lua_pushliteral(L, "enum");
        return 3;
    }
    lua_pushnil(L);
    return 1;
}

// Lists the message itself, then its nested messages depth first, then its own enums. Generated
// map entry types are nested messages, so they are listed too.
void collectTypes(const gp::Descriptor* d, std::vector<std::string>& out) {
    out.push_back("." + d->full_name());
    for (int i = 0; i < d->nested_type_count(); ++i) collectTypes(d->nested_type(i), out);
    for (int i = 0; i < d->enum_type_count(); ++i) out.push_back("." + d->enum_type(i)->full_name());
}

// Upvalue 1 is the list of names and upvalue 2 the index last returned. Running off the end of the
// list reads nil, which ends the for loop.
int typesIterator(lua_State* L) {
    int i = static_cast<int>(lua_tointeger(L, lua_upvalueindex(2))) + 1;
    lua_rawgeti(L, lua_upvalueindex(1), i);
    if (lua_isnil(L, -1)) return 1;
    lua_pushinteger(L, i);
    lua_replace(L, lua_upvalueindex(2));
    lua_pushvalue(L, -1);
    lua_pushcfunction(L, pbType);
    // The stack goes from name, name, pbType to name, pbType, name, so the call uses up the upper
    // copy. The remove below then drops the lower copy from under the three results.
    lua_insert(L, -2);
    // Always asks for three results. If the types were cleared during the loop, pbType returns one
    // nil, Lua fills in the other two, and the loop ends.
    lua_call(L, 1, 3);
    lua_remove(L, -4);
    return 3;
}

// for name, basename, kind in pb.types() do ... end
int pbTypes(lua_State* L) {
    // The names are copied up front, so files loaded during the loop don't show up in it.
    std::vector<std::string> names;
    for (const gp::FileDescriptor* f : context(L).files) {
        for (int i = 0; i < f->message_type_count(); ++i) collectTypes(f->message_type(i), names);
        for (int i = 0; i < f->enum_type_count(); ++i) names.push_back("." + f->enum_type(i)->full_name());
    }
    lua_createtable(L, static_cast<int>(names.size()), 0);
    for (size_t i = 0; i < names.size(); ++i) {
        lua_pushstring(L, names[i].c_str());
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    lua_pushinteger(L, 0);
    lua_pushcclosure(L, typesIterator, 2);
    return 1;
}

// Always pushes six values, with nil for a missing default or oneof, so that each keeps its
// position for the script. The default is given only when the schema declares one: a field without
// it shows nil here, though it may decode as zero.
int pushField(lua_State* L, const gp::FieldDescriptor* f) {
    lua_pushstring(L, f->name().c_str());
    lua_pushinteger(L, f->number());
    lua_pushstring(L, fieldTypeName(f).c_str());
    if (f->has_default_value() && !f->is_repeated()) {
        switch (f->cpp_type()) {
            case gp::FieldDescriptor::CPPTYPE_STRING: lua_pushstring(L, f->default_value_string().c_str()); break;
            case gp::FieldDescriptor::CPPTYPE_ENUM: lua_pushstring(L, f->default_value_enum()->name().c_str()); break;
            case gp::FieldDescriptor::CPPTYPE_BOOL: lua_pushboolean(L, f->default_value_bool()); break;
            case gp::FieldDescriptor::CPPTYPE_INT32: lua_pushinteger(L, f->default_value_int32()); break;
            case gp::FieldDescriptor::CPPTYPE_INT64: lua_pushnumber(L, static_cast<double>(f->default_value_int64())); break;
            case gp::FieldDescriptor::CPPTYPE_UINT32: lua_pushnumber(L, f->default_value_uint32()); break;
            case gp::FieldDescriptor::CPPTYPE_UINT64: lua_pushnumber(L, static_cast<double>(f->default_value_uint64())); break;
            case gp::FieldDescriptor::CPPTYPE_FLOAT: lua_pushnumber(L, f->default_value_float()); break;
            case gp::FieldDescriptor::CPPTYPE_DOUBLE: lua_pushnumber(L, f->default_value_double()); break;
            default: lua_pushnil(L);
        }
    } else {
        lua_pushnil(L);
    }
    lua_pushstring(L, f->is_map() ? "map" : labelName(f));
    if (const gp::OneofDescriptor* o = f->real_containing_oneof()) lua_pushstring(L, o->name().c_str());
    else lua_pushnil(L);
    return 6;
}

// pb.field(type, name or number) -> name, number, type, default, label, oneof
int pbField(lua_State* L) {
    const gp::Descriptor* d = findMessage(L, 1);
    if (!d) return 0;
    // Only a real number selects by field number. A string such as "1" is looked up as a field
    // name. An unknown type or field returns no values at all.
    const gp::FieldDescriptor* f = lua_type(L, 2) == LUA_TNUMBER
                                       ? d->FindFieldByNumber(static_cast<int>(lua_tointeger(L, 2)))
                                       : d->FindFieldByName(luaL_checkstring(L, 2));
    if (!f) return 0;
    return pushField(L, f);
}

// Upvalues: 1 the descriptor, 2 the 0-based index of the next field, 3 the full type name.
int fieldsIterator(lua_State* L) {
    auto* d = static_cast<const gp::Descriptor*>(lua_touserdata(L, lua_upvalueindex(1)));
    int i = static_cast<int>(lua_tointeger(L, lua_upvalueindex(2)));
    // The pool may have been cleared since: look the type up again by name.
    const gp::Descriptor* live = context(L).pool->FindMessageTypeByName(lua_tostring(L, lua_upvalueindex(3)));
    // The order of the tests matters: d may dangle after a clear, so it is only compared until it
    // proves to be the current pool's descriptor, and field_count() is read after that. A cleared
    // or replaced type simply ends the loop.
    if (live != d || i >= d->field_count()) return 0;
    lua_pushinteger(L, i + 1);
    lua_replace(L, lua_upvalueindex(2));
    return pushField(L, d->field(i));
}

// for name, number, type, default, label, oneof in pb.fields(type) do ... end
int pbFields(lua_State* L) {
    const gp::Descriptor* d = findMessage(L, 1);
    if (!d) return 0;
    lua_pushlightuserdata(L, const_cast<gp::Descriptor*>(d));
    lua_pushinteger(L, 0);
    lua_pushstring(L, d->full_name().c_str());
    lua_pushcclosure(L, fieldsIterator, 3);
    return 1;
}

// pb.enum(type, name) -> number; pb.enum(type, number) -> name
int pbEnum(lua_State* L) {
    const gp::EnumDescriptor* e = context(L).pool->FindEnumTypeByName(typeName(L, 1));
    if (!e) return 0;
    if (lua_type(L, 2) == LUA_TNUMBER) {
        // Where several names share one number, the first declared is returned.
        const gp::EnumValueDescriptor* v = e->FindValueByNumber(static_cast<int>(lua_tointeger(L, 2)));
        if (!v) return 0;
        lua_pushstring(L, v->name().c_str());
        return 1;
    }
    const gp::EnumValueDescriptor* v = e->FindValueByName(luaL_checkstring(L, 2));
    if (!v) return 0;
    lua_pushinteger(L, v->number());
    return 1;
}

// pb.defaults(type) -> table of the scalar fields' default values
int pbDefaults(lua_State* L) {
    const gp::Descriptor* d = findMessage(L, 1);
    if (!d) return 0;
    Context& ctx = context(L);
    Options o = ctx.options;
    o.defaults = Options::Defaults::Use;
    // The factory's prototype is never filled in, so each read gives the field's default. It
    // belongs to the factory and must not be changed or freed.
    const gp::Message* proto = ctx.factory->GetPrototype(d);
    lua_newtable(L);
    for (int i = 0; i < d->field_count(); ++i) {
        const gp::FieldDescriptor* f = d->field(i);
        // Lists, maps and submessages have no scalar default. Oneof members are included, unlike
        // in a decoded message.
        if (f->is_repeated() || f->cpp_type() == gp::FieldDescriptor::CPPTYPE_MESSAGE) continue;
        pushSingle(L, *proto, f, o);
        lua_setfield(L, -2, f->name().c_str());
    }
    return 1;
}

// Changes apply to later calls in the same Lua state and outlast pbClear. Each name sets one
// choice, so "enum_as_value" undoes "enum_as_name". An unknown name changes nothing and returns
// nil and a message.
int pbOption(lua_State* L) {
    std::string name = luaL_checkstring(L, 1);
    Options& o = context(L).options;
    if (name == "enum_as_name") o.enumAsName = true;
    else if (name == "enum_as_value") o.enumAsName = false;
    else if (name == "int64_as_number") o.int64AsString = false;
    else if (name == "int64_as_string") o.int64AsString = true;
    else if (name == "auto_default_values") o.defaults = Options::Defaults::Auto;
    else if (name == "use_default_values") o.defaults = Options::Defaults::Use;
    else if (name == "no_default_values") o.defaults = Options::Defaults::None;
    else return fail(L, "pb.option: unknown option '" + name + "'");
    lua_pushboolean(L, 1);
    return 1;
}

// libprotobuf and the standard library may throw (out of memory): never into Lua.
template <lua_CFunction F>
int guarded(lua_State* L) {
    // F is a template argument, so each wrapped function gets its own plain function pointer, the
    // only form luaL_Reg can hold.
    return detail::callGuarded(L, F);
}

}  // namespace

int luaopen_pb(lua_State* L) {
    // Creates the Context while the module is being opened, so later calls in this state find it
    // already in the registry.
    context(L);
    static const luaL_Reg functions[] = {
        {"load", guarded<pbLoad>},       {"loadfile", guarded<pbLoadFile>}, {"clear", guarded<pbClear>},
        {"encode", guarded<pbEncode>},   {"decode", guarded<pbDecode>},     {"type", guarded<pbType>},
        {"types", guarded<pbTypes>},     {"field", guarded<pbField>},       {"fields", guarded<pbFields>},
        {"enum", guarded<pbEnum>},       {"defaults", guarded<pbDefaults>}, {"option", guarded<pbOption>},
        {nullptr, nullptr},
    };
    lua_newtable(L);
    // With no library name, luaL_register fills the table on top of the stack and sets no global,
    // leaving that table as the module's value.
    luaL_register(L, nullptr, functions);
    return 1;
}

}  // namespace lua
