// What every curl handle of the process shares: one global init, and the security settings.
#pragma once

#include <curl/curl.h>

namespace io::detail {

// curl_global_init, once per process, before the first handle.
void ensureCurlReady();

// http(s) only, redirects to http(s) only (at most 10), certificate chain and host name checked
// against the system store plus Tls::caFile().
void applyCurlSecurity(CURL* easy);

}  // namespace io::detail
