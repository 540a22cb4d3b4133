// The networking error: a message text and an integer code from fixed code tables.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace CEngine::Framework::Util {

// Carries a message text and an integer code through the networking layer as a standard exception,
// so one catch of std::exception also covers these errors. The serialize stream throws it and can
// also write and read it as a value.
class CException : public std::exception {
public:
    // The bases divide the codes into ranges 10,000 apart: system, RMI and user.
    enum EErrorCode : int32_t {
        ExceptionCodeSystemBase = 10000,
        ExceptionCodeRMIBase = 20000,
        ExceptionCodeUserBase = 30000,
    };
    enum EErrorCodeSystem : int32_t {
        ExceptionCodeUnkown = 10000,
        ExceptionOutOffMemery = 10001,
        ExceptionCodeBase = 10002,
        ExceptionCodeStd = 10003,
        ExceptionCodeDateTime = 10004,
        ExceptionCodeFunction = 10005,
        ExceptionCodeNullHandle = 10006,
        ExceptionCodeDB = 10007,
        ExceptionCodeSerialize = 10008,
        ExceptionCodeLang = 10009,
        ExceptionCodeXml = 10010,
        ExceptionCodeMq = 10011,
        ExceptionCodeReadOnly = 10012,
    };
    enum EErrorRMI : int32_t {
        ExceptionCodeRMI = 20000,
        ExceptionCodeNotSupported = 20001,
        ExceptionCodeInvoke = 20002,
        ExceptionCodeTimeOut = 20003,
        ExceptionCodeConnectionNotConnect = 20004,
        ExceptionCodeConnectionClosed = 20005,
        ExceptionCodeConnectionWrite = 20006,
        ExceptionCodeObjectNotExist = 20007,
        ExceptionCodeOperationNotExist = 20008,
        ExceptionCodeNotInstantiation = 20009,
    };

    // The default code is the general 10002, not the unknown code 10000.
    CException() : Method("Exception"), Code(ExceptionCodeBase) {}
    CException(std::string method, int32_t code) : Method(std::move(method)), Code(code) {}

    // The pointer stays valid only while this object lives and Method is unchanged.
    const char* what() const noexcept override { return Method.c_str(); }

    std::string Method;
    // A plain integer, because readException stores whatever number arrives, listed above or not.
    int32_t Code;
};

}  // namespace CEngine::Framework::Util
