// Fuzz target: the file list "files.bytes" from untrusted bytes.
#include <cstddef>
#include <cstdint>
#include <exception>

#include "framework/update/formats/file_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        auto entries = TamloFramework::Update::ReadFileList({data, size});
        for (const auto& e : entries) (void)e.ToString();
    } catch (const std::exception&) {
    }
    return 0;
}
