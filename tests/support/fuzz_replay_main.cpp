// Replays every file of a fuzz corpus folder through LLVMFuzzerTestOneInput (normal builds).
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

// Feeds each input file, whole and in binary, to the fuzz target linked into this program.
// Arguments may be folders, searched recursively, or single files. The target's return value is
// ignored, so a bad input shows up only by ending the process.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
    int files = 0;
    for (int i = 1; i < argc; ++i) {
        std::filesystem::path root(argv[i]);
        std::vector<std::filesystem::path> inputs;
        if (std::filesystem::is_directory(root)) {
            for (auto& e : std::filesystem::recursive_directory_iterator(root))
                if (e.is_regular_file()) inputs.push_back(e.path());
        } else {
            inputs.push_back(root);
        }
        for (auto& p : inputs) {
            std::ifstream in(p, std::ios::binary);
            std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
            LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
            ++files;
        }
    }
    std::printf("replayed %d inputs\n", files);
    // Replaying nothing, as with no arguments or an empty folder, counts as failure.
    return files > 0 ? 0 : 1;
}
