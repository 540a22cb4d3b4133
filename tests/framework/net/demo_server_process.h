// Runs the real tamlo-server on a free loopback port for the bridge tests.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// Forks tamlo-server on loopback port 0, which lets the kernel choose a free port, and reads the
// chosen address from the first line the child prints into a pipe. The constructor blocks until
// that line or end of file arrives, so the address is settled once construction returns. The
// destructor terminates the child and reaps it.
class DemoServerProcess {
public:
    DemoServerProcess() {
        std::string exe = std::string(TAMLO_BINARY_DIR) + "/bin/tamlo-server";
        int out[2];
        if (pipe(out) != 0) return;
        _pid = fork();
        if (_pid == 0) {
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            std::string listen = "--listen", addr = "127.0.0.1:0", quiet = "--quiet";
            std::vector<char*> argv{exe.data(), listen.data(), addr.data(), quiet.data(), nullptr};
            execv(exe.c_str(), argv.data());
            // A failed exec closes the child's pipe end, so the parent reads end of file and the
            // address stays empty.
            _exit(127);
        }
        // Without this the parent would itself keep the pipe open, and fgets would hang if the
        // child died silently.
        close(out[1]);
        FILE* f = fdopen(out[0], "r");
        char line[256];
        // "listening on HOST:PORT"
        if (f && std::fgets(line, sizeof line, f)) {
            std::string s(line);
            const std::string prefix = "listening on ";
            if (s.rfind(prefix, 0) == 0) {
                while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
                _address = s.substr(prefix.size());
            }
        }
        if (f) std::fclose(f);
    }
    ~DemoServerProcess() {
        // A failed pipe or fork leaves -1 here, and kill(-1, ...) would signal far more than this
        // child.
        if (_pid > 0) {
            kill(_pid, SIGTERM);
            int status = 0;
            waitpid(_pid, &status, 0);
        }
    }
    // "127.0.0.1:PORT", empty when the server did not start.
    const std::string& address() const { return _address; }

private:
    pid_t _pid = -1;
    std::string _address;
};
