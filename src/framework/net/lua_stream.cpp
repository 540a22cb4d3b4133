// The shared script stream and its conversions.
#include "framework/net/lua_stream.h"

#include <cmath>
#include <limits>

#include "platform/engine/log/log.h"

namespace TamloFramework::RMI {

using CEngine::Framework::Util::CException;

SerializeStream* LuaStream::ReadSide::get() const {
    // An owned stream wins over a borrowed one. A null result makes the readers return their
    // neutral values.
    if (owned) return owned.get();
    // A script's stream is usable only while its state is open (closing frees it).
    if (borrowed && keep.valid()) return borrowed;
    return nullptr;
}

std::shared_ptr<LuaStream> LuaStream::sharedStream(bool isReset) {
    if (isReset && _sharedStream) {
        // The old object is emptied before it is released, because a holder of another reference
        // would otherwise still see its content. Such a holder is not moved to the new stream.
        _sharedStream->resetAll();
        _sharedStream.reset();
    }
    if (!_sharedStream) _sharedStream = std::make_shared<LuaStream>();
    return _sharedStream;
}

void LuaStream::setReadRemainder(const SerializeStream& stream) {
    auto all = stream.bytes();
    // A negative read point counts as 0 and one past the end as the end, which gives an empty copy
    // instead of an iterator out of range. With 10 bytes and a read point of 4, the last 6 are
    // copied.
    size_t from = static_cast<size_t>(std::max(stream.getReadPoint(), 0));
    if (from > all.size()) from = all.size();
    ReadSide side;
    side.owned = std::make_shared<SerializeStream>(std::vector<uint8_t>(all.begin() + from, all.end()));
    // Replacing the whole side also releases a script's stream that was set earlier, since the new
    // side has no borrowed pointer and no kept reference.
    _readSerializeStream = std::move(side);
}

void LuaStream::resetAll() {
    SerializeStream::reset();
    _readSerializeStream = {};
}

template <class R, class F>
R LuaStream::read(const char* what, R neutral, F f) {
    SerializeStream* in = _readSerializeStream.get();
    // A missing read side yields the neutral value without a log line, while a failed read logs.
    // In both cases the caller cannot tell the result from a genuine 0, false or empty string.
    if (!in) return neutral;
    try {
        return f(*in);
    } catch (const std::exception& ex) {
        engine::Log::error(std::string("LuaStream.") + what + ": " + ex.what());
        return neutral;
    }
}

template <class F>
void LuaStream::write(const char* what, F f) {
    try {
        // The callbacks take the base type so that a call such as s.writeInt names the base
        // writer, not the wrapper of the same name, which would call itself again.
        f(static_cast<SerializeStream&>(*this));
    } catch (const std::exception& ex) {
        engine::Log::error(std::string("LuaStream.") + what + ": " + ex.what());
    }
}

void LuaStream::writeSize(int v) { write("writeSize", [&](SerializeStream& s) { s.writeSize(v); }); }
void LuaStream::writeByte(int v) {
    // Only the low 8 bits are written: 300 becomes 44 and -1 becomes 255.
    write("writeByte", [&](SerializeStream& s) { s.writeByte(static_cast<uint8_t>(v)); });
}
void LuaStream::writeBool(bool v) { write("writeBool", [&](SerializeStream& s) { s.writeBool(v); }); }
void LuaStream::writeShort(int v) {
    // Values outside -32768 to 32767 wrap: 40000 is written as -25536.
    write("writeShort", [&](SerializeStream& s) { s.writeShort(static_cast<int16_t>(v)); });
}
void LuaStream::writeInt(int v) { write("writeInt", [&](SerializeStream& s) { s.writeInt(v); }); }
void LuaStream::writeLong64(double v) {
    int64_t n = 0;
    // NaN is tested first because it fails both range comparisons and would reach the cast, which
    // is undefined for it.
    if (std::isnan(v))
        n = 0;
    else if (v <= -9223372036854775808.0)
        n = std::numeric_limits<int64_t>::min();
    else if (v >= 9223372036854775808.0)
        n = std::numeric_limits<int64_t>::max();
    else
        n = static_cast<int64_t>(v);  // truncates toward zero
    write("writeLong64", [&](SerializeStream& s) { s.writeLong(n); });
}
void LuaStream::writeFloat(double v) {
    write("writeFloat", [&](SerializeStream& s) { s.writeFloat(static_cast<float>(v)); });
}
void LuaStream::writeDouble(double v) { write("writeDouble", [&](SerializeStream& s) { s.writeDouble(v); }); }
void LuaStream::writeString(const std::string& v) {
    write("writeString", [&](SerializeStream& s) { s.writeString(v); });
}
// As a signed 32-bit count, the latest date that fits is in January 2038.
void LuaStream::writeDate(int seconds) { write("writeDate", [&](SerializeStream& s) { s.writeInt(seconds); }); }
void LuaStream::writeException(const std::string& what, int code) {
    write("writeException", [&](SerializeStream& s) { s.writeException(CException(what, code)); });
}

int LuaStream::readSize() { return read("readSize", 0, [](SerializeStream& s) { return s.readSize(); }); }
int LuaStream::readByte() { return read("readByte", 0, [](SerializeStream& s) { return int(s.readByte()); }); }
bool LuaStream::readBool() { return read("readBool", false, [](SerializeStream& s) { return s.readBool(); }); }
int LuaStream::readShort() { return read("readShort", 0, [](SerializeStream& s) { return int(s.readShort()); }); }
int LuaStream::readInt() { return read("readInt", 0, [](SerializeStream& s) { return int(s.readInt()); }); }
double LuaStream::readLong64() {
    // A double holds whole numbers exactly only up to 2^53, so larger values may be rounded:
    // 9007199254740993 arrives as 9007199254740992.
    return read("readLong64", 0.0, [](SerializeStream& s) { return static_cast<double>(s.readLong()); });
}
double LuaStream::readFloat() {
    return read("readFloat", 0.0, [](SerializeStream& s) { return static_cast<double>(s.readFloat()); });
}
double LuaStream::readDouble() { return read("readDouble", 0.0, [](SerializeStream& s) { return s.readDouble(); }); }
std::string LuaStream::readString() {
    return read("readString", std::string(), [](SerializeStream& s) { return s.readString(); });
}
// The raw seconds: the date's int.
int LuaStream::readDate() { return read("readDate", 0, [](SerializeStream& s) { return int(s.readInt()); }); }
std::tuple<std::string, int> LuaStream::readException() {
    return read("readException", std::tuple<std::string, int>{}, [](SerializeStream& s) {
        CException ex = s.readException();
        // The text comes first here, while the exception handlers of script calls receive the code
        // first. A failed read gives an empty text and code 0.
        return std::tuple<std::string, int>{ex.Method, ex.Code};
    });
}

void LuaStream::setUseBitMark(bool useBitMark) {
    SerializeStream::setUseBitMark(useBitMark);
    // Only the read side present now is switched. A later setReadRemainder or setReadStream
    // installs another stream that this call has not reached, so the mode has to be set again
    // after it.
    if (SerializeStream* in = _readSerializeStream.get()) in->setUseBitMark(useBitMark);
}

}  // namespace TamloFramework::RMI
