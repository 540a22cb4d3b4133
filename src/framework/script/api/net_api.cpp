// Script registration of the networking classes: the serialize stream and its error record.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "framework/script/api/net_script_api.h"
#include "framework/net/rmi/stream/serialize_stream.h"
#include "framework/script/api/script_api.h"

namespace TamloFramework {

namespace {

using CEngine::Framework::Serialize::Date;
using CEngine::Framework::Serialize::SeekOrigin;
using CEngine::Framework::Serialize::SerializeStream;
using CEngine::Framework::Util::CException;

// Dates cross as seconds since 1970-01-01 UTC. The wire carries 32-bit seconds: a value beyond
// them is held at the nearest end (NaN is 0) rather than overflowing the conversion.
Date toDate(double seconds) {
    constexpr double lo = std::numeric_limits<int32_t>::min();
    constexpr double hi = std::numeric_limits<int32_t>::max();
    const double whole = std::isnan(seconds) ? 0 : std::trunc(std::clamp(seconds, lo, hi));
    return Date(std::chrono::seconds(static_cast<int64_t>(whole)));
}
double fromDate(Date d) {
    return static_cast<double>(std::chrono::duration_cast<std::chrono::seconds>(d.time_since_epoch()).count());
}

SeekOrigin toOrigin(int origin) {
    switch (origin) {
        case 1: return SeekOrigin::Current;
        case 2: return SeekOrigin::End;
        default: return SeekOrigin::Begin;
    }
}

}  // namespace

void ScriptApi::registerNet(lua::State& state) {
    // CException is registered with the RMI classes (registerNetScriptApi, called below).
    using S = SerializeStream;
    lua::module(state, "CEngine.Framework.Serialize")
        .cls<S>("SerializeStream")
        .ctor<>()
        .ctorWith([](lua::Bytes data) { return std::make_unique<S>(std::move(data)); })
        .property("size", &S::size)
        .method("seek", [](S& s, int64_t offset, int origin) { s.seek(offset, toOrigin(origin)); })
        .method("append", [](S& s, const S& other) { s.append(other); })
        .method("reset", &S::reset)
        .method("dispose", &S::dispose)
        .method("checkReadLength", [](S& s, int32_t len, std::string name) { s.checkReadLength(len, name); })
        .method("getReadPoint", &S::getReadPoint)
        .method("getReadIndex", &S::getReadIndex)
        .method("getLength", &S::getLength)
        .method("getPosition", &S::getPosition)
        .method("getBytesLeft", &S::getBytesLeft)
        .method("getByteArray", [](S& s) -> lua::Bytes { return s.getByteArray(); })
        .method("writeSize", &S::writeSize)
        .method("readSize", &S::readSize)
        .method("writeByte", &S::writeByte)
        .method("writeBool", &S::writeBool)
        .method("writeShort", &S::writeShort)
        .method("writeInt", &S::writeInt)
        .method("writeLong", &S::writeLong)
        .method("writeFloat", &S::writeFloat)
        .method("writeDouble", &S::writeDouble)
        .method("writeString", [](S& s, std::string_view v) { s.writeString(v); })
        .method("writeDate", [](S& s, double seconds) { s.writeDate(toDate(seconds)); })
        .method("writeException", [](S& s, const CException& ex) { s.writeException(ex); })
        .method("writeBytes", [](S& s, lua::Bytes b) { s.writeBytes(b); })
        .method("writeByteSeq", [](S& s, lua::Bytes b) { s.writeByteSeq(b); })
        .method("writeBoolSeq", [](S& s, std::vector<bool> v) { s.writeBoolSeq(v); })
        .method("writeShortSeq", [](S& s, std::vector<int16_t> v) { s.writeShortSeq(v); })
        // Lua numbers cannot tell an int[] from a long[]: the script form writes 32-bit elements.
        .method("writeIntSeq", [](S& s, std::vector<int32_t> v) { s.writeIntSeq(std::span<const int32_t>(v)); })
        .method("writeStringSeq", [](S& s, std::vector<std::string> v) { s.writeStringSeq(v); })
        .method("writeFloatSeq", [](S& s, std::vector<float> v) { s.writeFloatSeq(v); })
        .method("writeDoubleSeq", [](S& s, std::vector<double> v) { s.writeDoubleSeq(v); })
        .method("writeDateSeq",
                [](S& s, std::vector<double> v) {
                    std::vector<Date> dates;
                    dates.reserve(v.size());
                    for (double d : v) dates.push_back(toDate(d));
                    s.writeDateSeq(dates);
                })
        .method("readByte", &S::readByte)
        .method("readBool", &S::readBool)
        .method("readShort", &S::readShort)
        .method("readInt", &S::readInt)
        .method("readLong", &S::readLong)
        .method("readFloat", &S::readFloat)
        .method("readDouble", &S::readDouble)
        .method("readString", &S::readString)
        .method("readDate", [](S& s) { return fromDate(s.readDate()); })
        .method("readException", &S::readException)
        .method("readBytes", [](S& s, int32_t size) -> lua::Bytes { return s.readBytes(size); })
        .method("readByteSeq", [](S& s) -> lua::Bytes { return s.readByteSeq(); })
        .method("readBoolSeq", &S::readBoolSeq)
        .method("readShortSeq", &S::readShortSeq)
        .method("readIntSeq", &S::readIntSeq)
        .method("readLongSeq", &S::readLongSeq)
        .method("readStringSeq", &S::readStringSeq)
        .method("readFloatSeq", &S::readFloatSeq)
        .method("readDoubleSeq", &S::readDoubleSeq)
        .method("readDateSeq",
                [](S& s) {
                    std::vector<double> out;
                    for (Date d : s.readDateSeq()) out.push_back(fromDate(d));
                    return out;
                })
        .method("startSeq", &S::startSeq)
        .method("checkSeq", [](S& s) { s.checkSeq(); })
        .method("checkSeq", [](S& s, int32_t bytesLeft) { s.checkSeq(bytesLeft); })
        .method("checkFixedSeq", &S::checkFixedSeq)
        .method("endElement", &S::endElement)
        .method("endSeq", &S::endSeq)
        .method("readBitFlag", &S::readBitFlag)
        .method("setUseBitMark", &S::setUseBitMark);

    // The script network bridge builds on the stream registered above.
    RMI::registerNetScriptApi(state);
}

}  // namespace TamloFramework
