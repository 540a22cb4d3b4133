// Throw-away TLS certificates for the live tests (the server process itself is a shared fixture).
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

#include "support/server_process.h"

// A CA and a server certificate signed by it for `dnsName`, in a fresh folder.
struct TestCertificates {
    std::filesystem::path dir;
    std::string caFile, certFile, keyFile;
    // Stays false when the extension file can't be opened or an openssl step fails; the paths are
    // filled in either way.
    bool ok = false;

    explicit TestCertificates(const std::string& dnsName) {
        dir = std::filesystem::temp_directory_path() /
              ("tamlo-rmi-certs-" + std::to_string(getpid()) + "-" + dnsName);
        // A folder left by an earlier process with the same id would otherwise mix its files into
        // this set.
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        caFile = (dir / "ca.pem").string();
        certFile = (dir / "server.pem").string();
        keyFile = (dir / "server.key").string();
        std::string d = dir.string();
        std::string ext = d + "/ext.cnf";
        FILE* e = std::fopen(ext.c_str(), "w");
        if (!e) return;
        // Host name checks use the subjectAltName, and CA:FALSE marks this as an end certificate
        // that can't sign others.
        std::fprintf(e, "subjectAltName=DNS:%s\nbasicConstraints=CA:FALSE\n", dnsName.c_str());
        std::fclose(e);
        std::string q = " >/dev/null 2>&1";
        // Three steps that build on one another: a self-signed CA, a server key with its signing
        // request, and the CA's signature over that request. Changing into the folder first lets
        // them use bare file names, and -nodes leaves the keys without a passphrase.
        std::string cmd =
            "cd '" + d + "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key"
            " -out ca.pem -days 2 -subj /CN=TamloTestCA -addext basicConstraints=critical,CA:TRUE"
            " -addext keyUsage=critical,keyCertSign,cRLSign" + q +
            " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key -out server.csr"
            " -subj /CN=" + dnsName + q +
            " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2"
            " -extfile ext.cnf" + q;
        ok = std::system(cmd.c_str()) == 0 && std::filesystem::exists(certFile);
    }
    ~TestCertificates() {
        // The error_code overload reports a failed removal without throwing, which matters in a
        // destructor.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};
