// tamlo-cdn: serves a packed content folder over HTTP (byte ranges, a log line per request).
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "content_server.h"

namespace {
// Turns the command line into server options, then splits the work between two threads: one runs
// serve(), while the main thread waits for a signal and calls stop(). The order matters: signals
// are blocked before the second thread starts, bind() comes before serve(), and stop() is called
// only once the server runs. The serving thread hands its result back through two atomics. The
// exit code is 0 after a normal stop, 1 when binding or serving fails and 2 for bad arguments.
const char* kHelp =
    "usage: tamlo-cdn --content DIR [--listen HOST:PORT] [--threads N] [--quiet]\n"
    "  --content DIR       folder to serve (a packed content release); nothing outside it is served\n"
    "  --listen HOST:PORT  address to listen on (default 127.0.0.1:0; port 0 picks a free one)\n"
    "  --threads N         connections served at once (default 64)\n"
    "  --quiet             no log line per request\n"
    "Serves GET and HEAD with single byte ranges (Range: bytes=N-). Prints \"http listening on HOST:PORT\"\n"
    "once it accepts connections; stops on SIGINT or SIGTERM. Any static HTTP server can serve the same\n"
    "folder in production.\n";
}

int main(int argc, char** argv) {
    tamlo::cdn::ContentServerOptions options;
    bool quiet = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Captures i by reference, so taking a value also moves the loop past it. With nothing
        // left it ends the process with code 2 instead of returning.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << "missing value for " << a << "\n" << kHelp;
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            std::cout << kHelp;
            return 0;
        } else if (a == "--listen") {
            const std::string v = value();
            const size_t colon = v.rfind(':');
            if (colon == std::string::npos || colon == 0) {
                std::cerr << "--listen wants HOST:PORT\n";
                return 2;
            }
            options.host = v.substr(0, colon);
            try {
                size_t used = 0;
                const std::string portText = v.substr(colon + 1);
                const int port = std::stoi(portText, &used);
                // stoi stops at the first character it can't use, so "80x" gives 80 with used = 2
                // against a length of 3 and is refused. This throw shares the catch with stoi's
                // own failures.
                if (used != portText.size() || port < 0 || port > 65535) throw std::out_of_range("port");
                options.port = port;
            } catch (const std::exception&) {
                std::cerr << "bad port in --listen " << v << "\n";
                return 2;
            }
        } else if (a == "--content") {
            options.contentDir = value();
        } else if (a == "--threads") {
            try {
                options.threads = std::stoi(value());
            } catch (const std::exception&) {
                std::cerr << "bad --threads value\n";
                return 2;
            }
            if (options.threads < 1) {
                std::cerr << "--threads wants a number of 1 or more\n";
                return 2;
            }
        } else if (a == "--quiet") {
            quiet = true;
        } else {
            std::cerr << "unknown argument " << a << "\n" << kHelp;
            return 2;
        }
    }
    std::error_code ec;
    // With an error_code, is_directory returns false for a missing path instead of throwing.
    if (options.contentDir.empty() || !std::filesystem::is_directory(options.contentDir, ec)) {
        std::cerr << (options.contentDir.empty() ? std::string("--content DIR is required")
                                                 : "not a folder: " + options.contentDir.string())
                  << "\n";
        return 2;
    }

    // Signals are taken by sigwait on the main thread, which stops the server (a handler cannot).
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // A new thread inherits this mask, so it must be set before one starts; otherwise SIGINT could
    // reach a thread that doesn't block it and end the process.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // Writing to a connection the peer has closed would otherwise kill the process; now the write
    // just fails.
    signal(SIGPIPE, SIG_IGN);

    tamlo::cdn::ContentServer server(options);
    if (!quiet) {
        server.setRequestLog([](const std::string& line) {
            std::fprintf(stdout, "%s\n", line.c_str());
            std::fflush(stdout);
        });
    }
    std::string error;
    const int port = server.bind(error);
    if (port == 0) {
        std::cerr << error << "\n";
        return 1;
    }
    std::atomic<bool> ok{true}, ended{false};
    std::thread serving([&] {
        ok = server.serve();
        ended = true;
    });
    // Announced only once connections are accepted; a stop() before that point would be lost.
    bool stopRequested = false;
    // Also watches ended, since a serve() that fails early might never report running. A wait
    // lasts at most 1 ms (1000000 ns). A signal taken here is used up and sigwait would not see it
    // again, hence stopRequested.
    while (!server.isRunning() && !ended) {
        timespec pause{0, 1000000};
        if (sigtimedwait(&signals, nullptr, &pause) > 0) stopRequested = true;
    }
    if (!ended) {
        if (!stopRequested) {
            std::fprintf(stdout, "http listening on %s:%d\n", options.host.c_str(), port);
            std::fflush(stdout);
            int sig = 0;
            sigwait(&signals, &sig);
        }
        server.stop();
    }
    // The thread uses server and ok by reference, so it must finish before ok is read and server
    // is destroyed.
    serving.join();
    return ok ? 0 : 1;
}
