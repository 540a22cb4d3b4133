// tamlo-cdn as a child process: files and byte ranges, the request log, and paths kept in the folder.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Reply {
    int status = 0;
    std::string head, body;
    // Matches the name without regard to case, on lower-cased copies, but cuts the value from the
    // original head so its case survives. An absent header and an empty one both give "".
    std::string header(const std::string& name) const {
        std::string lower = head;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The leading line break ties the name to the start of a line, so asking for "Range" does
        // not match inside "Content-Range".
        std::string key = "\r\n" + name + ":";
        for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        size_t at = lower.find(key);
        if (at == std::string::npos) return "";
        size_t start = at + key.size();
        size_t end = head.find("\r\n", start);
        std::string v = head.substr(start, end - start);
        while (!v.empty() && v.front() == ' ') v.erase(v.begin());
        return v;
    }
};

// One raw request, sent byte for byte (so that "/../" reaches the server unnormalised).
Reply rawGet(int port, const std::string& target, const std::string& extraHeaders = "") {
    Reply r;
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return r;
    }
    // "Connection: close" lets the receive loop take end of stream as the end of the body, without
    // reading Content-Length. Each extra header must bring its own line break, since the blank
    // line follows directly.
    const std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + extraHeaders + "\r\n";
    ::send(fd, req.data(), req.size(), 0);
    std::string all;
    char buf[65536];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) all.append(buf, static_cast<size_t>(n));
    ::close(fd);
    size_t split = all.find("\r\n\r\n");
    if (split == std::string::npos) return r;
    // One line break is kept after the last header, because header() looks for it to find where a
    // value ends. The body starts after all four separator bytes.
    r.head = all.substr(0, split + 2);
    r.body = all.substr(split + 4);
    // In "HTTP/1.1 200 OK" the code starts at offset 9 and its third digit is at offset 11. Status
    // stays 0 when no full head arrived, so a failed connection matches no expected code.
    if (r.head.size() > 12) r.status = std::atoi(r.head.c_str() + 9);
    return r;
}

// Keeps the child's output open after start-up, so a test can read the request log one line at a
// time through line(). The first line is consumed by the constructor and kept in firstLine() for
// failure messages.
class CdnProcess {
public:
    // No listen address is added here, so a caller that needs a particular one passes it. The
    // arguments are taken by value because argv needs writable pointers into them.
    explicit CdnProcess(std::vector<std::string> args) {
        const std::string exe = std::string(TAMLO_BINARY_DIR) + "/bin/tamlo-cdn";
        int out[2];
        if (pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            std::vector<char*> argv{const_cast<char*>(exe.c_str())};
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(exe.c_str(), argv.data());
            _exit(127);
        }
        // The parent's copy of the write end has to go, or the read below would hang when the
        // child exits without printing.
        close(out[1]);
        out_ = fdopen(out[0], "r");
        firstLine_ = line();
        const std::string prefix = "http listening on ";
        if (firstLine_.rfind(prefix, 0) == 0) port_ = std::atoi(firstLine_.c_str() + firstLine_.rfind(':') + 1);
    }
    ~CdnProcess() { stop(); }
    // Returns the raw wait status, which is 0 only when the child exited by itself with code 0;
    // death by the signal gives another value. A second call, or one with no child, returns -1.
    int stop() {
        int status = -1;
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, &status, 0);
            pid_ = -1;
        }
        // Closed only after the child is reaped, so that lines it writes while shutting down still
        // have a reader.
        if (out_) {
            std::fclose(out_);
            out_ = nullptr;
        }
        return status;
    }
    // Waits for the next line and drops its line break. Lines come strictly in order, so a test
    // that checks the log must read one for each request it made. End of output gives "", the same
    // as a blank line.
    std::string line() {
        char buf[4096];
        if (!out_ || !std::fgets(buf, sizeof buf, out_)) return "";
        std::string s(buf);
        if (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    }
    int port() const { return port_; }
    const std::string& firstLine() const { return firstLine_; }

private:
    pid_t pid_ = -1;
    FILE* out_ = nullptr;
    int port_ = 0;
    std::string firstLine_;
};

class CdnTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs running at the same time out of each other's folders;
        // a folder left behind under a reused id is removed first.
        root = fs::temp_directory_path() / ("tamlo-cdn-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "content" / "sub");
        // The temporary stream closes at the end of the statement, so the bytes are on disk before
        // the server starts.
        std::ofstream(root / "content" / "sub" / "a.bin", std::ios::binary) << data;
        std::ofstream(root / "content" / "version.txt") << "1.0.0.2";
        // Lies beside the served folder, one level up. Its text is the word the refusal test
        // searches for in each reply.
        std::ofstream(root / "secret.txt") << "outside";
        fs::create_symlink(root / "secret.txt", root / "content" / "link.txt");
    }
    void TearDown() override { fs::remove_all(root); }
    fs::path root;
    // The i / 256 term shifts the pattern from one 256-byte block to the next: byte 0 is 0 and
    // byte 256 is 1. A range cut at a wrong offset therefore shows up in the comparison. The
    // pattern repeats only after 65536 bytes.
    const std::string data = [] {
        std::string s(200000, '\0');
        for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(i * 31 + i / 256);
        return s;
    }();
};

TEST_F(CdnTest, ServesFilesAndRangesAndLogsEachRequest) {
    CdnProcess cdn({"--listen", "127.0.0.1:0", "--content", (root / "content").string()});
    ASSERT_GT(cdn.port(), 0) << cdn.firstLine();
    EXPECT_EQ(cdn.firstLine(), "http listening on 127.0.0.1:" + std::to_string(cdn.port()));

    // The query must not affect which file is found, yet must appear in the log line as it was
    // sent.
    Reply whole = rawGet(cdn.port(), "/sub/a.bin?v=1000001");
    EXPECT_EQ(whole.status, 200);
    EXPECT_TRUE(whole.body == data);
    EXPECT_EQ(cdn.line(), "GET /sub/a.bin?v=1000001 200 200000");

    struct Case {
        std::string range;
        int status;
        size_t start, length;
        std::string contentRange;
    };
    // "bytes=-5" means the last five bytes, so it starts at 200000 - 5 = 199995. An end past the
    // file is cut to 199999, which leaves 10 bytes from 199990. A start equal to the size has
    // nothing to send and gives 416.
    const Case cases[] = {
        {"bytes=100000-", 206, 100000, 100000, "bytes 100000-199999/200000"},
        {"bytes=10-19", 206, 10, 10, "bytes 10-19/200000"},
        {"bytes=-5", 206, 199995, 5, "bytes 199995-199999/200000"},
        {"bytes=199990-300000", 206, 199990, 10, "bytes 199990-199999/200000"},
        {"bytes=200000-", 416, 0, 0, "bytes */200000"},
        {"bytes=0-1,5-6", 200, 0, 200000, ""},  // several ranges: the whole file
    };
    for (const Case& c : cases) {
        Reply r = rawGet(cdn.port(), "/sub/a.bin", "Range: " + c.range + "\r\n");
        EXPECT_EQ(r.status, c.status) << c.range;
        EXPECT_EQ(r.header("Content-Range"), c.contentRange) << c.range;
        if (c.status != 416) {
            EXPECT_TRUE(r.body == data.substr(c.start, c.length)) << c.range;
        }
        // Only the part up to the status is compared, as the table gives no logged size. Reading
        // the line also keeps the log in step for the next case.
        EXPECT_EQ(cdn.line().rfind("GET /sub/a.bin " + std::to_string(c.status) + " ", 0), 0u) << c.range;
    }
    EXPECT_EQ(rawGet(cdn.port(), "/version.txt").body, "1.0.0.2");
    EXPECT_EQ(rawGet(cdn.port(), "/missing.txt").status, 404);
    EXPECT_EQ(rawGet(cdn.port(), "/sub").status, 404);
    EXPECT_EQ(cdn.stop(), 0) << "SIGTERM stops it cleanly";
}

TEST_F(CdnTest, NothingOutsideTheFolderIsServed) {
    // With no listen address given the server must still report a port, and --quiet must not
    // suppress that first line.
    CdnProcess cdn({"--content", (root / "content").string(), "--quiet"});
    ASSERT_GT(cdn.port(), 0) << cdn.firstLine();
    // The parent folder is reached by plain dots, by percent-encoded dots in both cases, by an
    // encoded slash (%2f), by encoded backslashes (%5c) and by a symbolic link.
    for (const char* target : {"/../secret.txt", "/sub/../../secret.txt", "/%2e%2e/secret.txt",
                               "/sub/%2E%2E/%2e%2e/secret.txt", "/..%2fsecret.txt", "/link.txt",
                               "/sub/..%5c..%5csecret.txt"}) {
        Reply r = rawGet(cdn.port(), target);
        EXPECT_NE(r.status, 200) << target;
        EXPECT_EQ(r.body.find("outside"), std::string::npos) << target;
    }
    // Inside the folder, ".." that stays inside is refused too (no path games at all).
    EXPECT_NE(rawGet(cdn.port(), "/sub/../version.txt").status, 200);
}

// Runs a command and gives its output and whether it exited 0.
std::pair<bool, std::string> capture(const std::string& cmd) {
    std::string out;
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return {false, out};
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // pclose gives 0 only for a command that ended normally with exit code 0.
    return {pclose(p) == 0, out};
}

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST_F(CdnTest, ThePackedSampleAnswersReviewModesMiniGameRequest) {
    const std::string bin = std::string(TAMLO_BINARY_DIR) + "/bin/";
    const fs::path out = root / "release";
    auto [packed, packOutput] = capture(bin + "tamlo-pack build --src " + TAMLO_SOURCE_DIR + "/content/sample --out " +
                                        out.string() + " --version 1.0.0.1");
    ASSERT_TRUE(packed) << packOutput;
    std::string hashed;  // the mini-game bundle under its name in the file list
    // The underscore matters: the plain copy "small_assets.ab" is in the same tree and must not be
    // taken for the hashed bundle.
    for (const auto& e : fs::recursive_directory_iterator(out / "cdn" / "and"))
        if (e.path().filename().string().rfind("small_assets_", 0) == 0) hashed = e.path().string();
    ASSERT_FALSE(hashed.empty());

    // The packer's content folder as it is, at a webUrl of http://HOST:PORT/.
    CdnProcess cdn({"--content", (out / "cdn").string()});
    ASSERT_GT(cdn.port(), 0) << cdn.firstLine();
    // What the start-up asks for: CDNUrl() (webUrl + "and/") + "small_assets.ab?v=" + the resource
    // version number of 1.0.0.1.
    Reply r = rawGet(cdn.port(), "/and/small_assets.ab?v=1000000001");
    ASSERT_EQ(r.status, 200) << r.head;
    EXPECT_TRUE(r.body == readFile(hashed));
    EXPECT_EQ(cdn.line(), "GET /and/small_assets.ab?v=1000000001 200 " + std::to_string(r.body.size()));

    // The served bytes are a bundle that holds the mini-game's root template.
    const fs::path got = root / "served.ab";
    std::ofstream(got, std::ios::binary) << r.body;
    auto [listed, assets] = capture(bin + "tamlo-pack list " + got.string());
    ASSERT_TRUE(listed) << assets;
    EXPECT_NE(assets.find("\tTemplate\tSmallGame\n"), std::string::npos) << assets;
}

// Needs no content folder, so it does without the fixture. std::system returns 0 only if the
// command exited with 0, so each refusal shows as a non-zero value.
TEST(CdnTool, HelpAndBadArguments) {
    const std::string exe = std::string(TAMLO_BINARY_DIR) + "/bin/tamlo-cdn";
    EXPECT_EQ(std::system((exe + " --help >/dev/null").c_str()), 0);
    EXPECT_NE(std::system((exe + " --content /nonexistent-folder-x >/dev/null 2>&1").c_str()), 0);
    EXPECT_NE(std::system((exe + " --listen nope --content / >/dev/null 2>&1").c_str()), 0);
    EXPECT_NE(std::system((exe + " >/dev/null 2>&1").c_str()), 0);
}

}  // namespace
