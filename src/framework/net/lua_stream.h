// The stream the scripts share: call arguments are written into it, replies and pushes read from it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <tuple>

#include "framework/net/rmi/stream/serialize_stream.h"
#include "platform/lua/ref.h"

namespace TamloFramework::RMI {

using CEngine::Framework::Serialize::SerializeStream;

// The stream itself is the write side; `_readSerializeStream` is the read side. The readers and
// writers carry the script-side conversions; a failing one logs and yields a neutral value, so no
// error reaches a script from here.
class LuaStream : public SerializeStream, public std::enable_shared_from_this<LuaStream> {
public:
    // What the readers read from: a stream the network layer handed over (owned), or a stream a
    // script set (kept alive through its Lua value).
    struct ReadSide {
        std::shared_ptr<SerializeStream> owned;
        lua::Ref keep;
        SerializeStream* borrowed = nullptr;
        SerializeStream* get() const;
    };

    LuaStream() = default;

    static std::shared_ptr<LuaStream> sharedStream(bool isReset);
    static inline std::shared_ptr<LuaStream> _sharedStream;

    // Sets the read side to a copy of what is left to read in `stream` (replies and pushes are
    // only borrowed for the time of a call; the copy stays readable as long as the stream lives).
    void setReadRemainder(const SerializeStream& stream);
    void setReadStream(ReadSide side) { _readSerializeStream = std::move(side); }
    const ReadSide& readStream() const { return _readSerializeStream; }
    bool hasReadStream() const { return _readSerializeStream.get() != nullptr; }
    // Drops the content of both sides.
    void resetAll();

    void writeSize(int v);
    void writeByte(int v);
    void writeBool(bool v);
    void writeShort(int v);
    void writeInt(int v);
    // The number truncated toward zero (NaN writes 0, out-of-range values clamp).
    void writeLong64(double v);
    void writeFloat(double v);
    void writeDouble(double v);
    void writeString(const std::string& v);
    // Whole seconds since 1970-01-01 UTC, written as an int.
    void writeDate(int seconds);
    void writeException(const std::string& what, int code);

    int readSize();
    int readByte();
    bool readBool();
    int readShort();
    int readInt();
    double readLong64();
    double readFloat();
    double readDouble();
    std::string readString();
    int readDate();
    std::tuple<std::string, int> readException();

    void setUseBitMark(bool useBitMark);

private:
    template <class R, class F>
    R read(const char* what, R neutral, F f);
    template <class F>
    void write(const char* what, F f);

    ReadSide _readSerializeStream;
};

}  // namespace TamloFramework::RMI
