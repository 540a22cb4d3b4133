// Loopback HTTP(S) content server for tests: files from memory or a folder, byte ranges, injected
// faults (status, delay, cut body, wrong length, ignored Range, for the first N requests only) and a
// log of every request. Tests that include it link PkgConfig::HTTPLIB (its flags are required).
#pragma once

#include <httplib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tamlo::test {

struct HttpFault {
    std::string pathPrefix{};  // requests whose path starts with this ("" : every request)
    int status = 0;  // answer this status with a short body instead of the file
    std::chrono::milliseconds delay{0};  // wait before answering
    int64_t cutAfter = -1;  // send only this many body bytes, then drop the connection
    int64_t declaredLength = -1;  // announce this Content-Length; send the body up to it, then drop
    bool ignoreRange = false;  // answer 200 with the whole file despite a Range header
    // Trickle: the body in pieces of `chunkSize` bytes with `chunkDelay` before each.
    int64_t chunkSize = 0;
    std::chrono::milliseconds chunkDelay{0};
    int times = -1;  // the first N matching requests only; -1: all of them
};

struct LoggedRequest {
    std::string method;
    std::string path;    // decoded path
    std::string target;  // path with the query, as sent
    std::string range;   // the Range header, "" when none
    httplib::Headers headers;
    std::string body;
    int status = 0;  // what the server answered (before any cut)
};

// A throw-away CA and a server certificate it signed, made with openssl in a fresh folder.
// `subjectAltName` is an openssl SAN list such as "IP:127.0.0.1,DNS:localhost".
struct TestCertificateAuthority {
    std::filesystem::path dir;
    std::string caFile, certFile, keyFile;
    bool ok = false;

    explicit TestCertificateAuthority(const std::string& subjectAltName = "IP:127.0.0.1,DNS:localhost") {
        static int counter = 0;
        dir = std::filesystem::temp_directory_path() /
              ("tamlo-http-ca-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        caFile = (dir / "ca.pem").string();
        certFile = (dir / "server.pem").string();
        keyFile = (dir / "server.key").string();
        {
            std::ofstream ext(dir / "ext.cnf");
            ext << "subjectAltName=" << subjectAltName << "\nbasicConstraints=CA:FALSE\n";
        }
        const std::string q = " >/dev/null 2>&1";
        const std::string cmd =
            "cd '" + dir.string() +
            "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key"
            " -out ca.pem -days 2 -subj /CN=TamloHttpTestCA -addext basicConstraints=critical,CA:TRUE"
            " -addext keyUsage=critical,keyCertSign,cRLSign" + q +
            " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key"
            " -out server.csr -subj /CN=tamlo-test-server" + q +
            " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem"
            " -days 2 -extfile ext.cnf" + q;
        ok = std::system(cmd.c_str()) == 0 && std::filesystem::exists(certFile);
    }
    ~TestCertificateAuthority() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

class TestHttpServer {
public:
    struct TlsFiles {
        std::string certFile, keyFile;
    };

    TestHttpServer() : TestHttpServer(std::nullopt) {}
    explicit TestHttpServer(const TlsFiles& tls) : TestHttpServer(std::optional<TlsFiles>(tls)) {}
    ~TestHttpServer() { stop(); }
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    bool started() const { return port_ > 0; }
    int port() const { return port_; }
    std::string baseUrl() const { return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_); }
    // `path` starts with "/".
    std::string url(const std::string& path) const { return baseUrl() + path; }

    void setFile(const std::string& path, std::string bytes) {
        std::lock_guard lock(mutex_);
        files_[path] = std::move(bytes);
    }
    // Paths not set in memory are served from this folder.
    void setContentDir(std::filesystem::path dir) {
        std::lock_guard lock(mutex_);
        contentDir_ = std::move(dir);
    }
    void addRedirect(const std::string& path, std::string location, int status = 302) {
        std::lock_guard lock(mutex_);
        redirects_[path] = {std::move(location), status};
    }
    // Faults are tried in the order added; the first that matches (and has uses left) applies.
    void addFault(HttpFault fault) {
        std::lock_guard lock(mutex_);
        faults_.push_back(std::move(fault));
    }
    void clearFaults() {
        std::lock_guard lock(mutex_);
        faults_.clear();
    }

    std::vector<LoggedRequest> requests() const {
        std::lock_guard lock(mutex_);
        return log_;
    }
    size_t requestCount() const {
        std::lock_guard lock(mutex_);
        return log_.size();
    }
    void clearLog() {
        std::lock_guard lock(mutex_);
        log_.clear();
    }

    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (server_) server_->stop();
        if (thread_.joinable()) thread_.join();
    }

private:
    explicit TestHttpServer(std::optional<TlsFiles> tls) : tls_(tls.has_value()) {
        if (tls) {
            server_ = std::make_unique<httplib::SSLServer>(tls->certFile.c_str(), tls->keyFile.c_str());
        } else {
            server_ = std::make_unique<httplib::Server>();
        }
        if (!server_->is_valid()) return;
        // A worker per kept-alive connection: room for a client's 30 parallel transfers and the
        // connections that have not timed out yet.
        server_->new_task_queue = [] { return new httplib::ThreadPool(64); };
        server_->set_keep_alive_timeout(1);
        server_->set_keep_alive_max_count(100);
        // Without it a small reply waits for the client's delayed acknowledgement (about 40 ms).
        server_->set_tcp_nodelay(true);
        std::vector<int> sockets;
        server_->set_socket_options([&sockets](int sock) {
            httplib::default_socket_options(sock);
            sockets.push_back(sock);
        });
        auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
        server_->Get(".*", handler);
        server_->Post(".*", handler);
        port_ = server_->bind_to_any_port("127.0.0.1");
        server_->set_socket_options(httplib::default_socket_options);
        if (port_ <= 0) {
            port_ = 0;
            return;
        }
        // The library listens with a backlog of 5: a burst of parallel connects overflows it and
        // the dropped SYNs are retried a second later. Listening again only enlarges the queue.
        for (int sock : sockets) {
            int listening = 0;
            socklen_t len = sizeof(listening);
            if (::getsockopt(sock, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) == 0 && listening)
                ::listen(sock, SOMAXCONN);
        }
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        // A stop() before the accept loop runs would be lost and the join would hang.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!server_->is_running() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    std::optional<std::string> content(const std::string& path) {
        auto it = files_.find(path);
        if (it != files_.end()) return it->second;
        if (contentDir_.empty() || path.find("..") != std::string::npos) return std::nullopt;
        std::ifstream in(contentDir_ / path.substr(path.rfind('/', 0) == 0 ? 1 : 0), std::ios::binary);
        if (!in) return std::nullopt;
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // "bytes=A-", "bytes=A-B", "bytes=-N" against `size`: {start, length}; {-1, 0} when unsatisfiable.
    static std::optional<std::pair<int64_t, int64_t>> parseRange(const std::string& header, int64_t size) {
        if (header.rfind("bytes=", 0) != 0 || header.find(',') != std::string::npos) return std::nullopt;
        std::string rangeText = header.substr(6);
        size_t dash = rangeText.find('-');
        if (dash == std::string::npos) return std::nullopt;
        std::string a = rangeText.substr(0, dash), b = rangeText.substr(dash + 1);
        int64_t start, end;
        if (a.find_first_not_of("0123456789") != std::string::npos ||
            b.find_first_not_of("0123456789") != std::string::npos || a.size() > 18 || b.size() > 18)
            return std::nullopt;
        if (a.empty()) {
            if (b.empty()) return std::nullopt;
            int64_t n = std::stoll(b);
            start = std::max<int64_t>(0, size - n);
            end = size - 1;
        } else {
            start = std::stoll(a);
            end = b.empty() ? size - 1 : std::min<int64_t>(std::stoll(b), size - 1);
        }
        if (start >= size || end < start) return std::make_pair(int64_t{-1}, int64_t{0});
        return std::make_pair(start, end - start + 1);
    }

    void handle(const httplib::Request& req, httplib::Response& res) {
        // Ranges are answered here; httplib would slice the body a second time.
        const_cast<httplib::Request&>(req).ranges.clear();
        HttpFault fault;
        size_t logIndex;
        std::optional<std::string> body;
        std::optional<std::pair<std::string, int>> redirect;
        {
            std::lock_guard lock(mutex_);
            LoggedRequest entry;
            entry.method = req.method;
            entry.path = req.path;
            entry.target = req.target;
            entry.range = req.get_header_value("Range");
            entry.headers = req.headers;
            entry.body = req.body;
            logIndex = log_.size();
            log_.push_back(std::move(entry));
            for (HttpFault& f : faults_) {
                if (f.times == 0 || req.path.rfind(f.pathPrefix, 0) != 0) continue;
                if (f.times > 0) --f.times;
                fault = f;
                break;
            }
            if (auto it = redirects_.find(req.path); it != redirects_.end()) redirect = it->second;
            else if (req.path == "/echo") body = req.body;
            else body = content(req.path);
        }
        if (fault.delay.count() > 0) {
            std::unique_lock lock(mutex_);
            wake_.wait_for(lock, fault.delay, [&] { return stopping_; });
        }
        auto answer = [&](int status) {
            res.status = status;
            std::lock_guard lock(mutex_);
            if (logIndex < log_.size()) log_[logIndex].status = status;
        };
        if (fault.status) {
            answer(fault.status);
            // 204 and 304 carry no body: one would corrupt the next reply on a kept-alive connection.
            if (fault.status != 204 && fault.status != 304) res.set_content("fault " + std::to_string(fault.status), "text/plain");
            return;
        }
        if (redirect) {
            answer(redirect->second);
            res.set_header("Location", redirect->first);
            return;
        }
        if (!body) {
            answer(404);
            res.set_content("not found", "text/plain");
            return;
        }
        const int64_t size = static_cast<int64_t>(body->size());
        int64_t start = 0, length = size;
        int status = 200;
        const std::string rangeHeader = req.get_header_value("Range");
        if (!rangeHeader.empty() && !fault.ignoreRange) {
            if (auto r = parseRange(rangeHeader, size)) {
                if (r->first < 0) {
                    answer(416);
                    res.set_header("Content-Range", "bytes */" + std::to_string(size));
                    return;
                }
                start = r->first;
                length = r->second;
                status = 206;
                res.set_header("Content-Range", "bytes " + std::to_string(start) + "-" +
                                                    std::to_string(start + length - 1) + "/" + std::to_string(size));
            }
        }
        answer(status);
        std::string slice = body->substr(static_cast<size_t>(start), static_cast<size_t>(length));
        if (fault.chunkSize > 0) {
            auto shared = std::make_shared<std::string>(std::move(slice));
            res.set_content_provider(
                shared->size(), "application/octet-stream",
                [this, shared, fault](size_t offset, size_t, httplib::DataSink& sink) {
                    {
                        std::unique_lock lock(mutex_);
                        if (wake_.wait_for(lock, fault.chunkDelay, [&] { return stopping_; })) return false;
                    }
                    const size_t n = std::min(shared->size() - offset, static_cast<size_t>(fault.chunkSize));
                    return sink.write(shared->data() + offset, n);
                });
            return;
        }
        if (fault.cutAfter < 0 && fault.declaredLength < 0) {
            res.set_content(std::move(slice), "application/octet-stream");
            return;
        }
        const int64_t declared = fault.declaredLength >= 0 ? fault.declaredLength : length;
        int64_t send = std::min<int64_t>(declared, length);
        if (fault.cutAfter >= 0) send = std::min(send, fault.cutAfter);
        auto shared = std::make_shared<std::string>(slice.substr(0, static_cast<size_t>(send)));
        const bool complete = send == declared;
        res.set_content_provider(static_cast<size_t>(declared), "application/octet-stream",
                                 [shared, complete](size_t offset, size_t, httplib::DataSink& sink) {
                                     if (offset < shared->size()) sink.write(shared->data() + offset, shared->size() - offset);
                                     return complete;  // false drops the connection mid-body
                                 });
    }

    bool tls_ = false;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::map<std::string, std::string> files_;
    std::filesystem::path contentDir_;
    std::map<std::string, std::pair<std::string, int>> redirects_;
    std::vector<HttpFault> faults_;
    std::vector<LoggedRequest> log_;
};

}  // namespace tamlo::test
