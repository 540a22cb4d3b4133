/*
 * Runs GET and POST requests on one curl multi handle and reads local files through the same
 * interface. send() only classifies the address and queues a transfer; poll() starts queued
 * transfers, reads files, collects what curl reports as finished and then runs the completions.
 * The client's active list and the caller's HttpCall share ownership of a transfer, so its
 * response stays readable after the client has let go of it. No lock is taken here, so calls on
 * one client must not overlap between threads.
 */
#include "platform/io/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>

#include "platform/io/curl_setup.h"

namespace io {

namespace detail {
struct HttpTransfer {
    HttpClient::Impl* owner = nullptr;  // null once finished or aborted
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    // Curl reads a POST body straight from here, so it must not change while the easy handle
    // exists.
    HttpRequest request;
    HttpResponse response;
    HttpClient::Completion onDone;
    UrlKind kind = UrlKind::Http;
    std::string localPath;
    // Set before the completion runs, so isDone() is already true inside the callback.
    bool done = false;
    bool tooLarge = false;
    std::string reason;  // reason phrase of the last status line
    char errorBuffer[CURL_ERROR_SIZE] = {};
};
}  // namespace detail

using detail::HttpTransfer;

namespace {

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    // The size check comes first because this form of std::equal reads as many characters from b
    // as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return std::string(s.substr(b, e - b));
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes each %XX once and keeps a malformed one as it stands: "a%20b" becomes "a b", "%zz"
// passes unchanged and "%2541" yields "%41".
std::string percentDecode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        // An escape needs two more characters: for "%41" the test is 2 < 3 and holds, for "%4" it
        // is 2 < 2 and the percent sign is copied.
        if (s[i] == '%' && i + 2 < s.size()) {
            int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<HttpTransfer*>(user);
    const size_t n = size * count;
    // Tested before the insert, so the body never grows past the limit: with a limit of 10 and 8
    // bytes held, a block of 2 still fits and one of 3 ends the transfer.
    if (t->response.body.size() + n > t->request.maxBodyBytes) {
        t->tooLarge = true;
        return 0;  // ends the transfer with a write error
    }
    t->response.body.insert(t->response.body.end(), data, data + n);
    return n;
}

// Curl calls this once per header line, without a terminating null. Returning anything but n would
// make curl fail the transfer.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<HttpTransfer*>(user);
    const size_t n = size * count;
    std::string_view line(data, n);
    if (line.rfind("HTTP/", 0) == 0) {
        // A new reply (after a redirect or an interim 100): its headers replace the earlier ones.
        t->response.headers.clear();
        t->reason.clear();
        size_t sp1 = line.find(' ');
        size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
        // "HTTP/1.1 404 Not Found" gives "Not Found"; a status line without a reason phrase leaves
        // the reason empty.
        if (sp2 != std::string_view::npos) t->reason = trim(line.substr(sp2 + 1));
        return n;
    }
    size_t colon = line.find(':');
    // The blank line that ends the headers has no colon and is skipped. Splitting at the first
    // colon keeps later ones, as in a Location address, in the value.
    if (colon != std::string_view::npos) {
        t->response.headers.push_back({trim(line.substr(0, colon)), trim(line.substr(colon + 1))});
    }
    return n;
}

void readLocalFile(HttpTransfer& t) {
    std::error_code ec;
    const std::filesystem::path path(t.localPath);
    if (!std::filesystem::is_regular_file(path, ec)) {
        t.response.error = "cannot open file " + t.localPath + ": " +
                           (std::filesystem::exists(path, ec) ? "not a regular file" : "no such file");
        return;
    }
    FILE* f = std::fopen(t.localPath.c_str(), "rb");
    if (!f) {
        t.response.error = "cannot open file " + t.localPath + ": " + std::strerror(errno);
        return;
    }
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    bool failed = false;
    while (true) {
        size_t got = std::fread(buffer, 1, sizeof buffer, f);
        if (got > 0) {
            if (bytes.size() + got > t.request.maxBodyBytes) {
                t.tooLarge = true;
                break;
            }
            bytes.insert(bytes.end(), buffer, buffer + got);
        }
        // A short read means end of file or an error. A file of exactly 65536 bytes takes a second
        // read that returns 0; one of 100000 bytes ends with a second read of 34464.
        if (got < sizeof buffer) {
            failed = std::ferror(f) != 0;
            break;
        }
    }
    std::fclose(f);
    if (t.tooLarge) {
        t.response.error = "response body larger than " + std::to_string(t.request.maxBodyBytes) + " bytes";
    } else if (failed) {
        t.response.error = "cannot read file " + t.localPath;
    } else {
        // The response gets the bytes only here, so a failed or oversized read leaves its body
        // empty.
        t.response.body = std::move(bytes);
        t.response.succeeded = true;
    }
}

}  // namespace

UrlKind classifyUrl(const std::string& url, std::string* localPath) {
    // A scheme has two or more characters, so that "c:/x" stays a path.
    static const std::regex scheme(R"(^([A-Za-z][A-Za-z0-9+.\-]+):)");
    std::smatch m;
    if (!std::regex_search(url, m, scheme)) {
        if (url.empty()) return UrlKind::Unsupported;
        if (localPath) *localPath = url;
        return UrlKind::LocalFile;
    }
    std::string s = m[1].str();
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    if (s == "http" || s == "https") return UrlKind::Http;
    if (s == "file") {
        std::string_view rest(url);
        rest.remove_prefix(5);
        if (rest.rfind("//", 0) == 0) {
            rest.remove_prefix(2);
            // file://host/path: only the local host is readable.
            size_t slash = rest.find('/');
            std::string_view host = rest.substr(0, slash);
            if (!host.empty() && !equalsIgnoreCase(host, "localhost")) return UrlKind::Unsupported;
            if (slash == std::string_view::npos) return UrlKind::Unsupported;
            rest.remove_prefix(slash);
        }
        // A file URL's query and fragment name no part of the file ("?v=" cache breakers).
        rest = rest.substr(0, rest.find_first_of("?#"));
        if (rest.empty()) return UrlKind::Unsupported;
        // Decoding follows the cut, so an encoded "%3F" stays part of the file name.
        if (localPath) *localPath = percentDecode(rest);
        return UrlKind::LocalFile;
    }
    return UrlKind::Unsupported;
}

std::string HttpResponse::header(std::string_view name) const {
    for (const HttpHeader& h : headers)
        if (equalsIgnoreCase(h.name, name)) return h.value;
    return {};
}

struct HttpClient::Impl {
    CURLM* multi = nullptr;
    std::vector<std::shared_ptr<HttpTransfer>> active;
    // Stays true while completions run, so a poll() called from inside one returns at once.
    bool polling = false;

    Impl() {
        detail::ensureCurlReady();
        multi = curl_multi_init();
    }
    // Transfers leave the multi handle before it is cleaned up. A call that outlives the client
    // then reads as done and has no owner to reach back to.
    ~Impl() {
        auto left = std::move(active);
        for (auto& t : left) release(*t);
        curl_multi_cleanup(multi);
    }

    // Detaches a transfer from curl and from this client.
    void release(HttpTransfer& t) {
        // Curl wants the handle out of the multi before its cleanup, and the header list kept
        // until the handle is gone. Cleared pointers make a second release harmless.
        if (t.easy) {
            curl_multi_remove_handle(multi, t.easy);
            curl_easy_cleanup(t.easy);
            t.easy = nullptr;
        }
        if (t.headerList) {
            curl_slist_free_all(t.headerList);
            t.headerList = nullptr;
        }
        t.owner = nullptr;
        t.done = true;
    }

    void remove(HttpTransfer& t) {
        auto it = std::find_if(active.begin(), active.end(), [&](auto& p) { return p.get() == &t; });
        if (it != active.end()) active.erase(it);
    }

    // Hands curl pointers into t, which therefore must stay at its address until release(). On
    // false a handle or header list may already exist; poll() puts the transfer in its finished
    // list, where release() frees them.
    bool startCurl(HttpTransfer& t) {
        t.easy = curl_easy_init();
        if (!t.easy) return false;
        CURL* e = t.easy;
        curl_easy_setopt(e, CURLOPT_URL, t.request.url.c_str());
        detail::applyCurlSecurity(e);
        curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errorBuffer);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &onBody);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &onHeader);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
        curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t.request.maxBodyBytes));
        if (t.request.timeout.count() > 0) {
            curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(t.request.timeout.count()));
            curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(t.request.timeout.count()));
        }
        for (const HttpHeader& h : t.request.headers) {
            // Curl takes "Name:" as an order to drop that header, while "Name;" sends it with an
            // empty value.
            std::string line = h.name + (h.value.empty() ? ";" : ": " + h.value);
            t.headerList = curl_slist_append(t.headerList, line.c_str());
        }
        if (t.request.method == HttpRequest::Method::Post) {
            curl_easy_setopt(e, CURLOPT_POST, 1L);
            // With the size given, curl does not measure the body with strlen, so it may contain
            // null bytes.
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.request.body.size()));
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, t.request.body.c_str());
            // No "Expect: 100-continue" round trip for large bodies.
            t.headerList = curl_slist_append(t.headerList, "Expect:");
        }
        if (t.headerList) curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headerList);
        return curl_multi_add_handle(multi, e) == CURLM_OK;
    }

    // The order of the tests matters: our own size stop reaches curl as a plain write error, so
    // tooLarge is looked at before the result, and the status counts only when the transport
    // succeeded.
    void finishCurl(HttpTransfer& t, CURLcode result) {
        long status = 0;
        curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
        t.response.status = status;
        if (t.tooLarge || result == CURLE_FILESIZE_EXCEEDED) {
            t.response.error = "response body larger than " + std::to_string(t.request.maxBodyBytes) + " bytes";
        } else if (result != CURLE_OK) {
            t.response.error = t.errorBuffer[0] ? std::string(t.errorBuffer) : curl_easy_strerror(result);
        } else if (status >= 400) {
            t.response.error = "HTTP " + std::to_string(status) + (t.reason.empty() ? "" : " " + t.reason);
        } else {
            t.response.succeeded = true;
        }
    }

    // Works in three stages: settle or start what is queued, let curl advance, then release and
    // complete what ended. A request sent from a completion joins the active list and starts with
    // the next poll.
    void poll() {
        if (polling || active.empty()) return;
        polling = true;
        struct Reset {
            bool& flag;
            ~Reset() { flag = false; }
        } reset{polling};

        std::vector<std::shared_ptr<HttpTransfer>> finished;
        for (auto& t : active) {
            if (t->kind == UrlKind::LocalFile) {
                readLocalFile(*t);
                finished.push_back(t);
            } else if (t->kind == UrlKind::Unsupported) {
                t->response.error = "unsupported address: " + t->request.url;
                finished.push_back(t);
            } else if (!t->easy) {
                if (!startCurl(*t)) {
                    t->response.error = "cannot start request: " + t->request.url;
                    finished.push_back(t);
                }
            }
        }
        int running = 0;
        curl_multi_perform(multi, &running);
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg != CURLMSG_DONE) continue;
            HttpTransfer* raw = nullptr;
            curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &raw);
            // A finished handle is matched against the active list, and release waits until this
            // loop ends, because removing a handle from the multi invalidates the message that
            // curl returned.
            auto it = std::find_if(active.begin(), active.end(), [&](auto& p) { return p.get() == raw; });
            if (it == active.end()) continue;
            finishCurl(**it, msg->data.result);
            finished.push_back(*it);
        }
        for (auto& t : finished) {
            release(*t);
            remove(*t);
        }
        // Completions last: they may start or abort other requests.
        for (auto& t : finished) {
            // Moved out so that whatever the callback captured is freed after the call, even if
            // the caller keeps its HttpCall.
            HttpClient::Completion done = std::move(t->onDone);
            if (done) done(t->response);
        }
    }
};

HttpCall& HttpCall::operator=(HttpCall&& other) noexcept {
    if (this != &other) {
        // The request held so far is aborted before its pointer is overwritten; otherwise it would
        // run on with nobody able to end it.
        abort();
        transfer_ = std::move(other.transfer_);
    }
    return *this;
}

bool HttpCall::isDone() const { return !transfer_ || transfer_->done; }

const HttpResponse& HttpCall::response() const {
    static const HttpResponse none = [] {
        HttpResponse r;
        r.error = "no request";
        return r;
    }();
    return transfer_ ? transfer_->response : none;
}

void HttpCall::abort() {
    if (!transfer_ || transfer_->done) return;
    HttpTransfer& t = *transfer_;
    t.onDone = nullptr;
    t.response.succeeded = false;
    t.response.error = "aborted";
    // The owner is copied first because release() clears t.owner, and remove() still needs it.
    if (HttpClient::Impl* owner = t.owner) {
        owner->release(t);
        owner->remove(t);  // may drop the client's reference; ours keeps it alive
    }
    t.done = true;
}

HttpClient::HttpClient() : impl_(std::make_unique<Impl>()) {}

HttpClient::~HttpClient() {
    // Callbacks are dropped here; impl_ is destroyed right afterwards and releases the transfers.
    for (auto& t : impl_->active) {
        t->onDone = nullptr;
        t->response.error = "aborted";
    }
}

HttpCall HttpClient::send(HttpRequest request, Completion onDone) {
    auto t = std::make_shared<HttpTransfer>();
    t->owner = impl_.get();
    // The address is read before the request is moved away. An unsupported one is queued as well
    // and fails in the next poll(), so errors arrive by the same path as results.
    t->kind = classifyUrl(request.url, &t->localPath);
    t->request = std::move(request);
    t->onDone = std::move(onDone);
    impl_->active.push_back(t);
    return HttpCall(t);
}

void HttpClient::poll() { impl_->poll(); }

size_t HttpClient::activeCount() const { return impl_->active.size(); }

HttpClient& HttpClient::shared() {
    static HttpClient client;
    return client;
}

}  // namespace io
