// Enumerations, call and return heads, and the settings of the RMI layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/net/rmi/stream/serialize_stream.h"

namespace CEngine::Engine::Rmi {

using Framework::Serialize::SerializeStream;
using Framework::Util::CException;

enum class ERMIMessageType : uint8_t {
    MessageTypeCall = 0,
    MessageTypeCallRet = 1,
    MessageTypeCallRedirect = 2,
    MessageTypeCallRetRedirect = 3,
    MessageTypeMQ = 4,
};

enum class ERMICallModel : uint8_t {
    CallModelSync = 0,
    CallModelAsync = 1,
};

enum class ERMIDispatchStatus : uint8_t {
    DispatchOK = 0,
    DispatchTimeOut = 1,
    DispatchException = 2,
    DispatchObjectNotExist = 3,
    DispatchOperationNotExist = 4,
    DispatchAsync = 5,
};

// One-byte encoders of the enumerations.
struct ENumFun {
    static void __write(SerializeStream& stream, ERMIMessageType type) { stream.writeByte(static_cast<uint8_t>(type)); }
    static void __write(SerializeStream& stream, ERMICallModel type) { stream.writeByte(static_cast<uint8_t>(type)); }
    static void __write(SerializeStream& stream, ERMIDispatchStatus type) { stream.writeByte(static_cast<uint8_t>(type)); }
    static void __read(SerializeStream& stream, ERMIMessageType& type) { type = static_cast<ERMIMessageType>(stream.readByte()); }
    static void __read(SerializeStream& stream, ERMICallModel& type) { type = static_cast<ERMICallModel>(stream.readByte()); }
    static void __read(SerializeStream& stream, ERMIDispatchStatus& type) { type = static_cast<ERMIDispatchStatus>(stream.readByte()); }
};

struct SRMICall {
    int32_t messageId = 0;
    ERMICallModel callSynchType = ERMICallModel::CallModelAsync;
    int16_t rmiIdentity = 0;

    void __write(SerializeStream& os) const {
        os.writeInt(messageId);
        ENumFun::__write(os, callSynchType);
        os.writeShort(rmiIdentity);
    }
    void __read(SerializeStream& is) {
        messageId = is.readInt();
        ENumFun::__read(is, callSynchType);
        rmiIdentity = is.readShort();
    }
};

struct SRMIReturn {
    int32_t messageId = 0;
    ERMIDispatchStatus dispatchStatus = ERMIDispatchStatus::DispatchOK;

    void __write(SerializeStream& os) const {
        os.writeInt(messageId);
        ENumFun::__write(os, dispatchStatus);
    }
    void __read(SerializeStream& is) {
        messageId = is.readInt();
        ENumFun::__read(is, dispatchStatus);
    }
};

struct SeqRouterMap {
    std::vector<int32_t> seq;
    void __write(SerializeStream& os) const { os.writeIntSeq(std::span<const int32_t>(seq)); }
    void __read(SerializeStream& is) { seq = is.readIntSeq(); }
};

// Settings of the RMI layer; set before connecting.
struct RMIConfig {
    // Default reply time-out of proxy objects, in milliseconds.
    static inline int32_t DefultTimeOut = 60000;
    // Reply time-out of script calls, in milliseconds.
    static inline int32_t ScriptCallTimeOut = 10000;
    // A WebSocket attempt that has not opened by then gives up. Shorter than a script call's
    // reply time-out, so that calls waiting for the link end as "Connected Close".
    static inline int32_t ConnectTimeOut = 8000;
    // Extra trusted certificates (PEM file) for "wss" servers of private deployments.
    static inline std::string CaFile;
    // Largest body a compressed frame may inflate to.
    static inline size_t MaxInflatedSize = 16u * 1024 * 1024;
};

}  // namespace CEngine::Engine::Rmi
