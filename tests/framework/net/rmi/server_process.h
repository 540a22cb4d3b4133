// Runs the real tamlo-server on loopback for a test, and makes throw-away TLS certificates.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

// Starts the tamlo-server binary as a child process and learns its port from the first line it
// prints, then stops and reaps it on destruction. The constructor blocks until that line or end of
// file arrives, so the port is known, or still 0, once it returns. The certificate struct builds a
// folder of PEM files through the openssl command line and deletes it again; its ok flag has to be
// checked before the paths are used.
class ServerProcess {
public:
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
            std::string listen = "--listen", addr = "127.0.0.1:0", quiet = "--quiet";
            argv.push_back(listen.data());
            argv.push_back(addr.data());
            argv.push_back(quiet.data());
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(exe.c_str(), argv.data());
            // Reached only when execv fails. The exit closes the child's end of the pipe, so the
            // parent reads end of file and the port stays 0.
            _exit(127);
        }
        // The parent must drop its own write end, or fgets would wait forever on a child that died
        // without printing.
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
        // Makes a second stop harmless, and keeps kill from getting -1, which would signal every
        // process the user may signal.
        if (_pid > 0) {
            kill(_pid, SIGTERM);
            int status = 0;
            waitpid(_pid, &status, 0);
            _pid = -1;
        }
    }
    int port() const { return _port; }
    std::string address(const std::string& host = "127.0.0.1") const { return host + ":" + std::to_string(_port); }

private:
    pid_t _pid = -1;
    int _port = 0;
};

// A CA and a server certificate signed by it for `dnsName`, in a fresh folder.
struct TestCertificates {
    std::filesystem::path dir;
    std::string caFile, certFile, keyFile;
    bool ok = false;

    explicit TestCertificates(const std::string& dnsName) {
        // Process id and name keep parallel test runs apart; two objects for one name in the same
        // process share the folder.
        dir = std::filesystem::temp_directory_path() /
              ("tamlo-rmi-certs-" + std::to_string(getpid()) + "-" + dnsName);
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        caFile = (dir / "ca.pem").string();
        certFile = (dir / "server.pem").string();
        keyFile = (dir / "server.key").string();
        std::string d = dir.string();
        std::string ext = d + "/ext.cnf";
        FILE* e = std::fopen(ext.c_str(), "w");
        if (!e) return;
        std::fprintf(e, "subjectAltName=DNS:%s\nbasicConstraints=CA:FALSE\n", dnsName.c_str());
        std::fclose(e);
        std::string q = " >/dev/null 2>&1";
        std::string cmd =
            "cd '" + d + "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key"
            " -out ca.pem -days 2 -subj /CN=TamloTestCA -addext basicConstraints=critical,CA:TRUE"
            " -addext keyUsage=critical,keyCertSign,cRLSign" + q +
            " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key -out server.csr"
            " -subj /CN=" + dnsName + q +
            " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2"
            " -extfile ext.cnf" + q;
        // The commands are chained with &&, so one failing step leaves ok false.
        ok = std::system(cmd.c_str()) == 0 && std::filesystem::exists(certFile);
    }
    ~TestCertificates() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};
