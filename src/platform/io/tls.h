// Process-wide TLS trust settings shared by every https and wss client of the process.
#pragma once

#include <string>

namespace io {

class Tls {
public:
    // Extra trusted certificates (a PEM file) on top of the system trust store, for private
    // deployments and tests. Empty: the system store only. Applies to connections made afterwards.
    static void setCaFile(std::string path);
    static std::string caFile();
};

}  // namespace io
