// Runs the real tamlo-server on a free loopback port for a test.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

class ServerProcess {
public:
    // Blocks until the child prints its first line or closes its output. Port 0 in the listen
    // address lets the system pick a free port, which is then read back from that line. If the
    // pipe cannot be made, no child is started and started() stays false.
    explicit ServerProcess(std::vector<std::string> args = {}) {
        std::string exe = std::string(TAMLO_BINARY_DIR) + "/bin/tamlo-server";
        int out[2];
        if (pipe(out) != 0) return;
        _pid = fork();
        if (_pid == 0) {
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            std::vector<char*> argv;
            argv.push_back(exe.data());
            // These are named variables because argv needs writable char pointers that stay valid
            // up to execv.
            std::string listen = "--listen", addr = "127.0.0.1:0", quiet = "--quiet";
            argv.push_back(listen.data());
            argv.push_back(addr.data());
            argv.push_back(quiet.data());
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(exe.c_str(), argv.data());
            // Reached only when execv fails. _exit skips the exit handlers and stdio buffers
            // copied from the test process.
            _exit(127);
        }
        // With this write end left open, fgets would never see end of file from a child that died
        // silently.
        close(out[1]);
        FILE* f = fdopen(out[0], "r");
        char line[256];
        if (f && std::fgets(line, sizeof line, f)) {
            std::string s(line);
            const std::string prefix = "listening on ";
            if (s.rfind(prefix, 0) == 0) {
                size_t colon = s.rfind(':');
                _port = std::atoi(s.c_str() + colon + 1);
            }
        }
        if (f) std::fclose(f);
    }
    ~ServerProcess() { stop(); }
    void stop() {
        if (_pid > 0) {
            kill(_pid, SIGTERM);
            int status = 0;
            waitpid(_pid, &status, 0);
            _pid = -1;
        }
    }
    // Whether the server reported its address ("listening on HOST:PORT").
    bool started() const { return _port > 0; }
    int port() const { return _port; }
    std::string address(const std::string& host = "127.0.0.1") const { return host + ":" + std::to_string(_port); }

private:
    pid_t _pid = -1;
    int _port = 0;
};
