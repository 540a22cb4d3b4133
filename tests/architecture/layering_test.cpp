// The module graph points one way: no cycles, the platform knows nothing of the framework, the
// core sits on the platform only, and every include names a module the includer links.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// One target of the build graph. The dependencies are the direct ones; closure() follows them
// further.
struct Node {
    std::string dir;
    std::vector<std::string> deps;
};

// Reads one target per line: name, folder and comma-separated dependencies, split by tabs. A
// dependency field of "a,,b" gives a and b, as empty entries are skipped. A file that cannot be
// opened gives an empty map, which SetUp turns into a failure.
std::map<std::string, Node> readGraph() {
    std::map<std::string, Node> graph;
    std::ifstream in(std::string(TAMLO_BINARY_DIR) + "/module_graph.txt");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name, dir, deps;
        std::getline(fields, name, '\t');
        std::getline(fields, dir, '\t');
        std::getline(fields, deps, '\t');
        Node& n = graph[name];
        n.dir = fs::path(dir).lexically_normal().string();
        std::istringstream list(deps);
        for (std::string d; std::getline(list, d, ',');)
            if (!d.empty()) n.deps.push_back(d);
    }
    return graph;
}

// rfind with position 0 can match only at the start, so this is a prefix test. The graph also
// holds tests and tools, which are not modules.
bool isModule(const std::string& name) { return name.rfind("platform_", 0) == 0 || name.rfind("framework_", 0) == 0; }

class Layering : public ::testing::Test {
protected:
    void SetUp() override {
        graph = readGraph();
        ASSERT_FALSE(graph.empty()) << "module_graph.txt missing from the build folder";
        // Only modules are entered as folder owners, so a test or tool target never becomes the
        // owner of an included header.
        for (auto& [name, node] : graph)
            if (isModule(name)) moduleOfDir[node.dir] = name;
    }

    // Every module `name` reaches through its dependencies (itself excluded).
    std::set<std::string> closure(const std::string& name) const {
        // The starting name is not put into the set beforehand, so it appears in the result when a
        // cycle leads back to it: a to b gives {b}, while a to b to a gives {a, b}. The cycle test
        // relies on this. Since a name is visited only when first inserted, the walk ends even on
        // a cycle.
        std::set<std::string> seen;
        std::function<void(const std::string&)> visit = [&](const std::string& n) {
            auto it = graph.find(n);
            // A dependency without a line of its own in the graph stays in the result but leads no
            // further.
            if (it == graph.end()) return;
            for (const std::string& d : it->second.deps)
                if (seen.insert(d).second) visit(d);
        };
        visit(name);
        return seen;
    }

    std::map<std::string, Node> graph;
    std::map<std::string, std::string> moduleOfDir;
};

TEST_F(Layering, ModulesFormNoCycle) {
    for (auto& [name, node] : graph) {
        if (!isModule(name)) continue;
        EXPECT_EQ(closure(name).count(name), 0u) << name << " depends on itself through its dependencies";
    }
}

TEST_F(Layering, PlatformDependsOnNoFrameworkAndCoreOnlyOnThePlatform) {
    for (auto& [name, node] : graph) {
        if (name.rfind("platform_", 0) == 0) {
            for (const std::string& d : closure(name))
                EXPECT_NE(d.rfind("framework_", 0), 0u) << name << " links " << d;
        }
    }
    // closure() of an unknown name is empty, and the loop below would then pass without checking
    // anything.
    ASSERT_TRUE(graph.count("framework_core"));
    for (const std::string& d : closure("framework_core"))
        EXPECT_EQ(d.rfind("platform_", 0), 0u) << "framework_core links " << d;
    // The core's own tests link nothing of the framework above it.
    ASSERT_TRUE(graph.count("test_framework_core"));
    for (const std::string& d : closure("test_framework_core"))
        EXPECT_TRUE(d == "framework_core" || d.rfind("platform_", 0) == 0) << "test_framework_core links " << d;
}

TEST_F(Layering, ToolsLinkOnlyWhatTheyUse) {
    // The packer shares file formats with the client, the map tool the map data: nothing else of it.
    const std::map<std::string, std::set<std::string>> allowed = {
        {"tamlo-pack", {"framework_update_formats", "framework_net_rmi_stream"}},
        {"tamlo-map", {"framework_world_map"}},
    };
    // The closure counts indirect links as well, so a framework module reached through an allowed
    // one must be listed too. Names without the framework prefix are not restricted.
    for (auto& [tool, frameworkModules] : allowed) {
        ASSERT_TRUE(graph.count(tool)) << tool;
        for (const std::string& d : closure(tool))
            if (d.rfind("framework_", 0) == 0) EXPECT_TRUE(frameworkModules.count(d)) << tool << " links " << d;
    }
}

TEST_F(Layering, EveryIncludeNamesALinkedModule) {
    const fs::path src = fs::path(TAMLO_SOURCE_DIR) / "src";
    // Group 1 is the path between the quotes. The raw string needs its re delimiter because the
    // pattern itself contains a closing parenthesis followed by a quote, which would end a plain
    // raw string.
    const std::regex include(R"re(^\s*#\s*include\s*"((platform|framework)/[^"]+)")re");
    for (auto& [name, node] : graph) {
        std::set<std::string> reach = closure(name);
        // Without a cycle the closure lacks the module itself, yet including its own headers is
        // allowed.
        reach.insert(name);
        std::error_code ec;
        // Not recursive: files in a subfolder are checked under the target that names that
        // subfolder. With the error code, a folder that cannot be opened yields no entries instead
        // of throwing.
        for (const fs::directory_entry& e : fs::directory_iterator(node.dir, ec)) {
            const std::string ext = e.path().extension().string();
            if (!e.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
            std::ifstream in(e.path());
            std::string line;
            std::smatch m;
            while (std::getline(in, line)) {
                if (!std::regex_search(line, m, include)) continue;
                // Normalized like the folders in readGraph, because the lookup compares plain
                // strings. An include of "platform/ui/ui_root.h" looks up the folder
                // src/platform/ui under the source root.
                const std::string target = (src / m[1].str()).parent_path().lexically_normal().string();
                auto owner = moduleOfDir.find(target);
                ASSERT_NE(owner, moduleOfDir.end()) << e.path() << " includes " << m[1] << ", which is in no module";
                EXPECT_TRUE(reach.count(owner->second))
                    << e.path().lexically_relative(TAMLO_SOURCE_DIR).string() << " (" << name << ") includes "
                    << m[1] << " of " << owner->second << ", which it does not link";
            }
        }
    }
}

TEST_F(Layering, PlatformSourcesIncludeNoFrameworkHeader) {
    const std::regex include(R"re(^\s*#\s*include\s*[<"]framework/)re");
    // Walks the folders directly instead of the graph, so it also covers files in folders that no
    // module claims. The pattern accepts angle brackets as well as quotes.
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(fs::path(TAMLO_SOURCE_DIR) / "src/platform")) {
        if (!e.is_regular_file()) continue;
        std::ifstream in(e.path());
        std::string line;
        int n = 0;
        while (std::getline(in, line)) {
            ++n;
            EXPECT_FALSE(std::regex_search(line, include)) << e.path() << ":" << n << " " << line;
        }
    }
}

}  // namespace
