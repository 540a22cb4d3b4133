// tamlo-server: the demo game server (and the RMI test peer) on loopback, plain or TLS.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "platform/engine/log/log.h"
#include "demo_server.h"
#include "server_args.h"

// Turns the command line into options, starts the server with them, then parks the main thread
// until SIGINT or SIGTERM arrives, stops the server and returns 0. Bad arguments return 2 and a
// failed start returns 1, both with the reason on stderr.
int main(int argc, char** argv) {
    tamlo::server::DemoServerOptions options;
    std::string error;
    switch (tamlo::server::parseServerArgs(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
        case tamlo::server::ArgsResult::Help:
            std::cout << tamlo::server::serverHelp();
            return 0;
        case tamlo::server::ArgsResult::Error:
            std::cerr << "tamlo-server: " << error << "\n(tamlo-server --help lists the options)\n";
            return 2;
        case tamlo::server::ArgsResult::Run:
            break;
    }

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // New threads inherit this mask, so a signal stays pending for sigwait below instead of ending
    // the process before server.stop() runs.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before any thread starts

    tamlo::server::DemoServer server;
    if (!server.start(options, &error)) {
        std::cerr << "tamlo-server: " << error << "\n";
        return 1;
    }
    std::printf("listening on %s:%u\n", server.host().c_str(), static_cast<unsigned>(server.port()));
    // A piped stdout is usually fully buffered, so a waiting script would not see the port
    // otherwise.
    std::fflush(stdout);
    int sig = 0;
    sigwait(&signals, &sig);
    engine::Log::info("tamlo-server: stopping");
    server.stop();
    return 0;
}
