// The demo game server: speaks the RMI frames, packets and encoding from the server side.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace tamlo::server {

struct DemoServerOptions {
    std::string host = "127.0.0.1";
    uint16_t port = 0;
    std::string certFile;
    std::string keyFile;
    double dropRate = 0;  // chance per call of closing the connection instead of answering
    uint32_t seed = 1;
    bool logCalls = true;
    // The sample game's world: its map data file and word list (both empty: no game operations).
    std::string mapFile;
    std::string wordFile;
};

class DemoServer {
public:
    DemoServer();
    ~DemoServer();
    bool start(const DemoServerOptions& options, std::string* error);
    void stop();
    std::string host() const;
    uint16_t port() const;

    struct Impl;

private:
    std::unique_ptr<Impl> _impl;
};

}  // namespace tamlo::server
