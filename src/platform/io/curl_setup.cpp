#include "platform/io/curl_setup.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <mutex>
#include <string>

#include "platform/engine/log/log.h"
#include "platform/io/tls.h"

namespace io::detail {

void ensureCurlReady() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

namespace {
// curl's CA option replaces the system bundle; adding the extra file to the store keeps both.
CURLcode addExtraCa(CURL*, void* sslContext, void*) {
    const std::string ca = Tls::caFile();
    if (ca.empty()) return CURLE_OK;
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
    if (!store || X509_STORE_load_file(store, ca.c_str()) != 1) {
        engine::Log::warning("https: cannot load CA file " + ca);
    }
    return CURLE_OK;
}
}  // namespace

void applyCurlSecurity(CURL* easy) {
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    if (!Tls::caFile().empty()) {
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &addExtraCa);
        // A cached store would carry the extra certificates over to later settings.
        curl_easy_setopt(easy, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    }
}

}  // namespace io::detail
