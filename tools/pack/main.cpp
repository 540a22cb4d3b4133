// tamlo-pack: builds content bundles and lists bundles and file lists.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "framework/update/formats/file_list.h"
#include "platform/engine/assets/bundle_format.h"
#include "tools/pack/packer.h"

namespace {

// Offers three commands over the packing library: build packs a project, list prints the assets of
// a bundle and files prints the entries of a file list. main picks the command by name and
// argument count and returns its result as the exit code. The library calls report trouble through
// an error string or an exception, and both end in fail(), so errors look alike and exit with 1.
// Results go to stdout and errors to stderr.
const char* kUsage =
    "usage:\n"
    "  tamlo-pack build --src DIR --out DIR --version V [--package-version V] [--cdn-url URL] [--web-url URL]\n"
    "      Packs the content project DIR (its pack.json) into OUT/package/app/StreamingAssets (what ships\n"
    "      with the app) and OUT/cdn/and (the content server). --package-version sets the version shipped\n"
    "      in the package and also writes the package archive and apk.txt (its fileUrl starts with\n"
    "      --cdn-url, else a file URL). --web-url replaces webUrl in the packaged app_config.txt.\n"
    "  tamlo-pack list FILE.ab          prints a bundle's assets (path, type, short name)\n"
    "  tamlo-pack files FILE            prints the entries of a files.bytes file list\n"
    "  tamlo-pack --help\n"
    "Inputs must stay inside the project folder (no absolute paths, \"..\" or links leading out).\n"
    "Limits: JSON nests at most 512 levels; pack.json, JSON assets, scripts, the mask, the settings\n"
    "file and file lists are at most 64 MiB, other resource files 512 MiB, a bundle 2 GiB.\n"
    "The luaMask file must hold the client's built-in script mask; the client cannot read another.\n"
    "pack.json's plainNames lists bundle paths also written as OUT/cdn/and/PATH.ab, a plain copy beside\n"
    "the hashed bundle that no file list names, for a client that asks for it by that fixed name (review\n"
    "mode's mini-game, \"small_assets\"); a rebuild removes copies no longer listed.\n";

// Returns 1 so that a caller can report and leave in one statement: return fail(...).
int fail(const std::string& message) {
    std::cerr << "tamlo-pack: error: " << message << "\n";
    return 1;
}

int runBuild(int argc, char** argv) {
    tamlo::pack::BuildOptions o;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        // Returns false when no argument is left, instead of failing itself. The option's test is
        // then false, the chain runs on to its last else, and an incomplete option is reported
        // together with unknown ones.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        // The name is compared first, and && calls value() only on a match, so i advances only for
        // the option that really takes the value.
        if (a == "--src" && value(v)) {
            o.source = v;
        } else if (a == "--out" && value(v)) {
            o.out = v;
        } else if (a == "--version" && value(v)) {
            o.version = v;
        } else if (a == "--package-version" && value(v)) {
            o.packageVersion = v;
        } else if (a == "--cdn-url" && value(v)) {
            o.cdnUrl = v;
        } else if (a == "--web-url" && value(v)) {
            o.webUrl = v;
        } else {
            return fail("unknown or incomplete option " + a + "\n" + kUsage);
        }
    }
    // Tests for empty text, so an option given as "" counts as missing too.
    if (o.source.empty() || o.out.empty() || o.version.empty()) return fail(std::string("build needs --src, --out and --version\n") + kUsage);
    std::string error;
    // Progress lines are flushed one by one, so they show up during a long build even when stdout
    // is a pipe.
    bool ok = tamlo::pack::build(o, [](const std::string& line) { std::cout << line << "\n" << std::flush; }, error);
    if (!ok) return fail(error);
    std::cout << "packed " << o.source << " -> " << o.out << "\n";
    return 0;
}

int runList(const std::string& path) {
    std::string error;
    auto bytes = tamlo::pack::readInput(path, tamlo::pack::kMaxBundleInput, error);
    if (!bytes) return fail(error);
    // The bytes are moved into the archive, which avoids copying a large bundle; bytes must not be
    // used after this.
    auto archive = engine::BundleArchive::open(std::move(*bytes), error);
    if (!archive) return fail(path + ": " + error);
    for (const auto& e : archive->index().entries) {
        // Tabs separate the columns, so a path with spaces stays in one field.
        std::cout << e.path << "\t" << engine::assetTypeName(e.type) << "\t" << e.name << "\n";
    }
    return 0;
}

int runFiles(const std::string& path) {
    std::string error;
    auto bytes = tamlo::pack::readInput(path, tamlo::pack::kMaxTextInput, error);
    if (!bytes) return fail(error);
    // ReadFileList is the call here that signals bad content by throwing; the catch turns it into
    // the same error form as the others.
    try {
        for (const auto& e : TamloFramework::Update::ReadFileList(*bytes)) {
            std::cout << e.ToString() << "\t" << e.key << "\t" << e.md5 << "\n";
        }
    } catch (const std::exception& ex) {
        return fail(path + ": not a file list: " + ex.what());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // argc is tested first, so argv[1] is read only when an argument is there. strcmp returns 0
    // for equal texts, hence the negations.
    if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "help")) {
        std::cout << kUsage;
        // The usage is printed either way, but a call without a command counts as a failure.
        return argc < 2 ? 1 : 0;
    }
    const std::string command = argv[1];
    if (command == "build") return runBuild(argc, argv);
    // Takes exactly one FILE; with another number of arguments the call falls through to the
    // failure at the end.
    if (command == "list" && argc == 3) return runList(argv[2]);
    if (command == "files" && argc == 3) return runFiles(argv[2]);
    return fail("unknown command " + command + "\n" + kUsage);
}
