// Fuzz target: version.txt. A parsed version must print back to text that parses to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "framework/core/version.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using TamloFramework::Define::Version;
    auto v = Version::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
    (void)TamloFramework::Define::ResourceVersionNumber(v);
    if (v) {
        auto again = Version::Parse(v->ToString());
        if (!again || *again != *v) std::abort();
    }
    return 0;
}
