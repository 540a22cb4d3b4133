// Packed sample releases (the package one release behind the content server), a loopback content
// server and an engine that runs the update's start routine until it ends.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "core_fixture.h"
#include "framework/core/app_const.h"
#include "framework/core/routine_manager.h"
#include "framework/core/util.h"
#include "framework/update/app_view.h"
#include "framework/update/formats/file_list.h"
#include "framework/update/update_manager.h"
#include "platform/engine/application.h"
#include "platform/io/tls.h"
#include "platform/ui/canvas/graphics.h"
#include "platform/ui/canvas/start_screen.h"
#include "support/http_server.h"
#include "tools/pack/packer.h"

namespace tamlo::test {

namespace fs = std::filesystem;

inline std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Two releases packed once per process: 1.0.0.1 (the package) and 1.0.0.2 (the content server),
// the second with three scripts changed so that three Lua bundles and the manifest differ.
struct SampleReleases {
    fs::path root, release1, release2;
    bool ok = false;
    std::string error;

    static SampleReleases& get() {
        static SampleReleases r;
        return r;
    }
    fs::path cdn() const { return release2 / "cdn" / "and"; }
    fs::path package() const { return release1 / "package"; }
    fs::path packaged() const { return release1 / "package" / "app" / "StreamingAssets"; }

    // Names (relative paths) of every file of a folder.
    static std::set<std::string> files(const fs::path& dir) {
        std::set<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(dir))
            if (e.is_regular_file()) out.insert(fs::relative(e.path(), dir).generic_string());
        return out;
    }
    std::vector<TamloFramework::Update::FileListEntry> list(const fs::path& dir) const {
        std::string b = readAll(dir / "files.bytes");
        return TamloFramework::Update::ReadFileList(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(b.data()), b.size()));
    }
    // Bundles the content server also carries under a plain name (the mini-game's, asked for by a
    // fixed URL): no file list names them, so no update brings them.
    std::set<std::string> plainCopies() const {
        std::set<std::string> listed, out;
        for (const auto& e : list(cdn())) listed.insert(e.filePath());
        for (const std::string& name : files(cdn()))
            if (name.ends_with(".ab") && !listed.count(name)) out.insert(name);
        return out;
    }

private:
    SampleReleases() {
        root = fs::temp_directory_path() / ("tamlo-update-releases-" + std::to_string(::getpid()));
        fs::remove_all(root);
        release1 = root / "r1";
        release2 = root / "r2";
        const fs::path sample = fs::path(TAMLO_SOURCE_DIR) / "content" / "sample";
        tamlo::pack::BuildOptions o;
        o.source = sample.string();
        o.out = release1.string();
        o.version = "1.0.0.1";
        if (!tamlo::pack::build(o, [](const std::string&) {}, error)) return;
        const fs::path src2 = root / "src2";
        fs::copy(sample, src2, fs::copy_options::recursive);
        for (const char* script : {"lua/Config/Items.lua", "lua/MainGame/Base/Main.lua", "lua/UI/Login"}) {
            fs::path p = src2 / script;
            if (fs::is_directory(p)) {
                for (const auto& e : fs::recursive_directory_iterator(p))
                    if (e.is_regular_file() && e.path().extension() == ".lua") {
                        p = e.path();
                        break;
                    }
            }
            std::ofstream(p, std::ios::app) << "\n-- content release 1.0.0.2\n";
        }
        o.source = src2.string();
        o.out = release2.string();
        o.version = "1.0.0.2";
        ok = tamlo::pack::build(o, [](const std::string&) {}, error);
    }
    ~SampleReleases() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

class UpdateFixture : public CoreFixture {
protected:
    void SetUp() override {
        CoreFixture::SetUp();
        ASSERT_TRUE(releases().ok) << releases().error;
        engine::Application::setPackageDir(releases().package().string());
        engine::Application::setInternetReachability(engine::NetworkReachability::ViaLocalAreaNetwork);
        TamloFramework::Manager::RoutineManager::instance();
        startServer();
    }
    void TearDown() override {
        TamloFramework::Manager::UpdateManager::sContentUrl.clear();
        io::Tls::setCaFile("");
        server_.reset();
        CoreFixture::TearDown();
    }

    static SampleReleases& releases() { return SampleReleases::get(); }
    TestHttpServer& server() { return *server_; }
    void startServer(std::optional<TestHttpServer::TlsFiles> tls = std::nullopt) {
        server_.reset();
        server_ = tls ? std::make_unique<TestHttpServer>(*tls) : std::make_unique<TestHttpServer>();
        server_->setContentDir(releases().release2 / "cdn");
        TamloFramework::Manager::UpdateManager::sContentUrl = server_->baseUrl() + "/";
    }
    std::string data() const { return TamloFramework::Utility::Util::DataPath(); }

    // The settings the update copies from the package on first run, with a logo host that answers
    // at once (a closed loopback port) so that no request leaves the machine.
    void writeSettings() {
        fs::create_directories(data());
        std::ofstream(fs::path(data()) / "app_config.txt")
            << R"({"debugLog": true, "abExtract": true, "webUrl": "http://127.0.0.1:1/", "sChannel": 300036,
                  "ClientID": "20250707000", "logoHost": "127.0.0.1:1", "logoSignKey": "k7Qm2Xv9Lp4Rt8Zw3Nc6Hy1Bd5Fs0Ga2"})";
    }

    struct Run {
        int errorCode = 0;
        std::string text;  // the start screen's text at the end
        double seconds = 0;
        bool ended = false;
    };
    // A fresh engine with the start screen and the update manager; steps until OnInit ends.
    // `during` runs every frame with the manager (to change the world mid-update).
    Run runUpdate(const std::function<void(TamloFramework::Manager::UpdateManager&)>& during = {},
                  double wallLimit = 40) {
        engine::Engine::reset();
        TamloFramework::Manager::RoutineManager::instance();
        ui::canvas::StartScreen screen = ui::canvas::buildStartScreen();
        engine::SceneObject* root = make("Root");
        auto* um = root->addComponent<TamloFramework::Manager::UpdateManager>();
        engine::RoutineHandle h = um->startRoutine(um->OnInit());
        const auto start = std::chrono::steady_clock::now();
        Run r;
        while (!h.isDone()) {
            if (during) during(*um);
            step();
            r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (r.seconds > wallLimit) return r;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        r.ended = true;
        r.errorCode = um->mErrorCode;
        r.text = screen.text ? screen.text->text : "";
        return r;
    }

    // Every file under a name the releases use holds that release's bytes (a file of release 1's
    // package or of release 2's content server; the settings file aside).
    void expectNoForeignFile(const std::string& dir = "") {
        const std::string folder = dir.empty() ? data() : dir;
        const auto r1 = SampleReleases::files(releases().packaged());
        const auto r2 = SampleReleases::files(releases().cdn());
        for (const std::string& name : SampleReleases::files(folder)) {
            if (name == "app_config.txt" || name.find(".tmp") != std::string::npos) continue;
            const std::string bytes = readAll(fs::path(folder) / name);
            const bool in1 = r1.count(name) && readAll(releases().packaged() / name) == bytes;
            const bool in2 = r2.count(name) && readAll(releases().cdn() / name) == bytes;
            EXPECT_TRUE(in1 || in2) << name << " is neither release's file";
        }
    }
    // The data folder holds release 2 byte for byte.
    void expectRelease2(const std::string& dir = "") {
        const std::string folder = dir.empty() ? data() : dir;
        const auto plain = releases().plainCopies();
        for (const std::string& name : SampleReleases::files(releases().cdn())) {
            if (name == "apk.txt" || name.find(".zip") != std::string::npos) continue;
            if (plain.count(name)) {
                EXPECT_FALSE(fs::exists(fs::path(folder) / name)) << name << " is no file of the update";
                continue;
            }
            ASSERT_TRUE(fs::exists(fs::path(folder) / name)) << name;
            EXPECT_EQ(readAll(fs::path(folder) / name), readAll(releases().cdn() / name)) << name;
        }
        expectNoForeignFile(folder);
    }
    std::string versionFile() const { return readAll(fs::path(data()) / "version.txt"); }

    // Release 2's entries that release 1 does not ship under the same name, plus the manifest.
    std::set<std::string> changedFiles() const {
        std::set<std::string> shipped;
        for (const auto& e : releases().list(releases().packaged())) shipped.insert(e.filePath());
        std::set<std::string> out;
        for (const auto& e : releases().list(releases().cdn()))
            if (!shipped.count(e.filePath()) || e.filePath() == "StreamingAssets") out.insert(e.filePath());
        return out;
    }

    std::unique_ptr<TestHttpServer> server_;
};

}  // namespace tamlo::test
