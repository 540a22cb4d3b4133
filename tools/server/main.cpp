// tamlo-server: the demo game server (and the RMI test peer) on loopback, plain or TLS.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "platform/engine/log/log.h"
#include "demo_server.h"

namespace {
const char* kHelp =
    "usage: tamlo-server [--listen HOST:PORT] [--tls CERT KEY] [--drop-rate R] [--seed N] [--quiet]\n"
    "  --listen HOST:PORT  address to listen on (default 127.0.0.1:0; port 0 picks a free one)\n"
    "  --tls CERT KEY      serve wss with this PEM certificate chain and private key\n"
    "  --drop-rate R       close the connection instead of answering a call with chance R (0..1)\n"
    "  --seed N            seed of the drop decisions\n"
    "  --quiet             do not log connections and calls\n"
    "Prints \"listening on HOST:PORT\" once it accepts connections; stops on SIGINT or SIGTERM.\n";
}

int main(int argc, char** argv) {
    tamlo::server::DemoServerOptions options;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto need = [&](int n) {
            if (i + n >= argc) {
                std::cerr << "missing value for " << a << "\n" << kHelp;
                std::exit(2);
            }
        };
        if (a == "--help" || a == "-h") {
            std::cout << kHelp;
            return 0;
        } else if (a == "--listen") {
            need(1);
            std::string v = argv[++i];
            size_t colon = v.rfind(':');
            if (colon == std::string::npos) {
                std::cerr << "--listen wants HOST:PORT\n";
                return 2;
            }
            options.host = v.substr(0, colon);
            try {
                int port = std::stoi(v.substr(colon + 1));
                if (port < 0 || port > 65535) throw std::out_of_range("port");
                options.port = static_cast<uint16_t>(port);
            } catch (const std::exception&) {
                std::cerr << "bad port in --listen " << v << "\n";
                return 2;
            }
        } else if (a == "--tls") {
            need(2);
            options.certFile = argv[++i];
            options.keyFile = argv[++i];
        } else if (a == "--drop-rate") {
            need(1);
            options.dropRate = std::atof(argv[++i]);
        } else if (a == "--seed") {
            need(1);
            options.seed = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        } else if (a == "--quiet") {
            options.logCalls = false;
        } else {
            std::cerr << "unknown option " << a << "\n" << kHelp;
            return 2;
        }
    }

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before any thread starts

    tamlo::server::DemoServer server;
    std::string error;
    if (!server.start(options, &error)) {
        std::cerr << "tamlo-server: " << error << "\n";
        return 1;
    }
    std::printf("listening on %s:%u\n", server.host().c_str(), static_cast<unsigned>(server.port()));
    std::fflush(stdout);
    int sig = 0;
    sigwait(&signals, &sig);
    engine::Log::info("tamlo-server: stopping");
    server.stop();
    return 0;
}
