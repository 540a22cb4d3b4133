// Pictures of the sample content drawn off screen by the SDL backend while a console script runs:
// the hex scene with fog, two units and an arrow in flight, and the UI model view's render texture.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "framework/startup/script_console.h"
#include "framework/world_map/scene/hex_grid.h"
#include "platform/engine/assets/assets.h"
#include "platform/engine/camera.h"
#include "platform/engine/engine.h"
#include "platform/engine/screen.h"
#include "platform/engine/sdl/sdl_backend.h"
#include "platform/engine/texture.h"
#include "support/engine_fixture.h"
#include "support/packed_sample.h"

namespace {

using engine::Color;

// Handed to the engine in place of the SDL backend, which the test keeps: the console resets the
// engine (and so its backend) before it returns, and the last frame is read after that.
class Forward final : public engine::RenderBackend {
public:
    explicit Forward(engine::RenderBackend& to) : to_(to) {}
    void drawFrame() override { to_.drawFrame(); }
    bool captureScreen(engine::Texture& out) override { return to_.captureScreen(out); }
    void beginCamera(const engine::Camera& c) override { to_.beginCamera(c); }
    void endCamera(const engine::Camera& c) override { to_.endCamera(c); }
    void fillRect(engine::Rect r, Color c) override { to_.fillRect(r, c); }
    void drawQuad(const engine::Texture* t, const engine::Quad& q, Color c, engine::BlendMode b) override {
        to_.drawQuad(t, q, c, b);
    }
    void drawText(const engine::TextStyle& s, engine::Rect r, std::string_view t) override { to_.drawText(s, r, t); }
    engine::Vector2 measureText(const engine::TextStyle& s, std::string_view t, float w) override {
        return to_.measureText(s, t, w);
    }
    void pushClip(engine::Rect r) override { to_.pushClip(r); }
    void popClip() override { to_.popClip(); }
    const char* deviceName() const override { return to_.deviceName(); }

private:
    engine::RenderBackend& to_;
};

constexpr int kW = 480, kH = 360;

class SampleScreenshotTest : public tamlo::test::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        dir_ = std::filesystem::temp_directory_path() / ("tamlo-sample-shot-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir_);
        const std::string cmd = tamlo::test::packSampleCommand(dir_) + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    void TearDown() override {
        if (!HasFailure() && !std::getenv("TAMLO_KEEP_SHOTS")) std::filesystem::remove_all(dir_);
        EngineFixture::TearDown();
    }

    // Runs the units script in `mode` while drawing; the last frame, read back from its PNG.
    std::shared_ptr<engine::Texture> shoot(const std::string& mode, std::string& out) {
        engine::Screen::setSize(kW, kH);
        std::string error;
        sdl_ = engine::sdl::SdlRenderBackend::create({}, error);
        EXPECT_TRUE(sdl_) << error;
        if (!sdl_) return nullptr;
        engine::Engine::instance().setRenderBackend(std::make_unique<Forward>(*sdl_));
        std::vector<std::string> words = {"tamlo", "--fast", "--dt", "0.02", "--frames", "3000", "--package",
                                          (dir_ / "package").string(), "--data-dir", (dir_ / "data").string(),
                                          "--script", std::string(TAMLO_SOURCE_DIR) +
                                                          "/tests/framework/units/scripts/sample_units.lua", mode};
        std::vector<char*> argv;
        for (auto& w : words) argv.push_back(w.data());
        testing::internal::CaptureStdout();
        const int code = TamloFramework::runScriptConsole(static_cast<int>(argv.size()), argv.data());
        out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(code, 0) << out;
        const std::string png = (dir_ / (mode + ".png")).string();
        EXPECT_TRUE(sdl_->savePng(png, error)) << error;
        std::ifstream in(png, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto t = engine::decodeTexture("shot", bytes, error);
        EXPECT_TRUE(t) << error;
        return t;
    }

    std::filesystem::path dir_;
    std::unique_ptr<engine::sdl::SdlRenderBackend> sdl_;
};

// Screen pixel with the origin at the bottom left.
Color at(const engine::Texture& t, int x, int y) { return t.getPixel(x, t.height() - 1 - y); }

bool near(Color a, Color b, float tol = 4.0f / 255) {
    return std::fabs(a.r - b.r) <= tol && std::fabs(a.g - b.g) <= tol && std::fabs(a.b - b.b) <= tol;
}

Color rgb(int r, int g, int b) { return Color(r / 255.0f, g / 255.0f, b / 255.0f, 1); }

}  // namespace

namespace {

// World point to the screen pixel of the script's camera (orthographic, size 6, looking along +z).
struct View {
    float cx = 0, cy = 0, size = 6;
    engine::Vector2 pixel(float x, float y) const {
        const float ppu = kH / (2 * size);
        return {kW / 2.0f + (x - cx) * ppu, kH / 2.0f + (y - cy) * ppu};
    }
};

View viewOf(const std::string& out) {
    View v;
    std::smatch m;
    if (std::regex_search(out, m, std::regex("camera\\t(-?[0-9.]+)\\t(-?[0-9.]+)\\t([0-9.]+)")))
        v = {std::stof(m[1]), std::stof(m[2]), std::stof(m[3])};
    return v;
}

engine::Vector2 cellPixel(const std::string& out, const View& v, const std::string& cell) {
    std::smatch m;
    if (!std::regex_search(out, m, std::regex("cell\\t" + cell + "\\t(-?[0-9.]+)\\t(-?[0-9.]+)"))) return {-1, -1};
    return v.pixel(std::stof(m[1]), std::stof(m[2]));
}

TEST_F(SampleScreenshotTest, TwoUnitsStandOnTheirCellsOfTheHexScene) {
    std::string out;
    auto shot = shoot("pose", out);
    ASSERT_TRUE(shot);
    const View v = viewOf(out);
    // Bodies half a unit above their cells: the archer blue on (1, 2), the soldier red on (5, 2).
    struct Case {
        const char* cell;
        Color body;
    } cases[] = {{"1,2", rgb(40, 90, 230)}, {"5,2", rgb(220, 40, 40)}};
    for (const Case& c : cases) {
        engine::Vector2 p = cellPixel(out, v, c.cell);
        p.y += 0.5f * kH / (2 * v.size);
        EXPECT_TRUE(near(at(*shot, static_cast<int>(p.x), static_cast<int>(p.y)), c.body)) << c.cell;
    }
    // Ground between them shows the cells' sprites, not a unit's colour.
    engine::Vector2 mid = cellPixel(out, v, "3,2");
    const Color ground = at(*shot, static_cast<int>(mid.x), static_cast<int>(mid.y));
    for (const Case& c : cases) EXPECT_FALSE(near(ground, c.body));
}

// Sprite colour at the middle of a unit picture of the sample.
Color unitColour(const std::string& name) {
    std::ifstream in(std::string(TAMLO_SOURCE_DIR) + "/content/sample/res/Atlas/Units/" + name + ".png",
                     std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string error;
    auto t = engine::decodeTexture(name, bytes, error);
    return t ? t->getPixel(t->width() / 2, t->height() / 2) : Color(-1, -1, -1, 1);
}

TEST_F(SampleScreenshotTest, ArrowInFlightAndTheUiModelViewShowTheirModels) {
    std::string out;
    auto shot = shoot("pose", out);
    ASSERT_TRUE(shot);
    const View v = viewOf(out);
    // The track turns the arrow's forward axis along its flight; its sprite still faces the camera.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex("arrow at\\t(-?[0-9.]+)\\t(-?[0-9.]+)"))) << out;
    const engine::Vector2 p = v.pixel(std::stof(m[1]), std::stof(m[2]));
    const Color arrow = unitColour("arrow");
    EXPECT_TRUE(near(at(*shot, static_cast<int>(p.x), static_cast<int>(p.y)), arrow)) << p.x << "," << p.y;
    // A little ahead of and behind the sprite (half a unit long) the ground shows.
    for (float dx : {-12.0f, 12.0f})
        EXPECT_FALSE(near(at(*shot, static_cast<int>(p.x + dx), static_cast<int>(p.y)), arrow)) << dx;
    // The view's camera draws the soldier into its own texture, clear around it: in a sample of
    // every 4th pixel the body covers some share but not all.
    ASSERT_TRUE(std::regex_search(out, m, std::regex("ui view\\t1024\\t1024\\t([0-9]+)\\t([0-9]+)"))) << out;
    const int body = std::stoi(m[1]), rest = std::stoi(m[2]);
    EXPECT_GT(body, 1000);
    EXPECT_GT(rest, body);
}

// A map sprite's colour, read from the sample's source picture (the map tiles are flat colours).
Color spriteColour(const std::string& name) {
    std::ifstream in(std::string(TAMLO_SOURCE_DIR) + "/content/sample/res/Atlas/Map/" + name + ".png", std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string error;
    auto t = engine::decodeTexture(name, bytes, error);
    if (!t) return Color(-1, -1, -1, 1);
    return t->getPixel(t->width() / 2, t->height() / 2);
}

Color times(Color a, Color b) { return Color(a.r * b.r, a.g * b.g, a.b * b.b, 1); }

TEST_F(SampleScreenshotTest, FoggedCellsShowTheirGroundInTheShadowTint) {
    std::string out;
    auto shot = shoot("ground", out);
    ASSERT_TRUE(shot);
    const View v = viewOf(out);
    // All four cells carry the same pair of sprites (up 1 over under 1). Explored: the up sprite in
    // its own colour. Fogged: no up sprite, the under sprite in the shadow tint. (9,4) and (9,5)
    // share a column and a fog word, split by the word's bits.
    const Color up = spriteColour("upGrid1");
    const Color fogged = times(spriteColour("underGrid1"), TamloFramework::Scene::HexGrid::kShadowColor);
    ASSERT_FALSE(near(up, fogged));
    struct Case {
        const char* cell;
        Color colour;
    } cases[] = {{"7,0", up}, {"9,4", up}, {"8,0", fogged}, {"9,5", fogged}};
    for (const Case& c : cases) {
        const engine::Vector2 p = cellPixel(out, v, c.cell);
        ASSERT_TRUE(p.x >= 0 && p.x < kW && p.y >= 0 && p.y < kH) << c.cell;
        const Color got = at(*shot, static_cast<int>(p.x), static_cast<int>(p.y));
        EXPECT_TRUE(near(got, c.colour, 6.0f / 255))
            << c.cell << ": " << got.r * 255 << " " << got.g * 255 << " " << got.b * 255;
    }
}

// Lines of the output starting with `tag`, split at tabs after the tag.
std::vector<std::vector<std::string>> linesOf(const std::string& out, const std::string& tag) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(tag + "\t", 0) != 0) continue;
        std::vector<std::string> row;
        std::istringstream fields(line.substr(tag.size() + 1));
        for (std::string f; std::getline(fields, f, '\t');) row.push_back(f);
        rows.push_back(row);
    }
    return rows;
}

TEST_F(SampleScreenshotTest, AHexMapUnitReportsEachCellCentreFromTheCallOnAndStopsOnTheGoal) {
    std::string out;
    auto shot = shoot("hexwalk", out);
    ASSERT_TRUE(shot);
    const auto waypoints = linesOf(out, "waypoint");  // index, cell, x, y
    ASSERT_GE(waypoints.size(), 2u) << out;
    ASSERT_EQ(waypoints.back()[1], "6,0") << out;
    // The call itself reports the first cell centre the unit heads for, as (-1000, -1000, x, y) in
    // thousandths; steps come from the first tick on.
    const auto inCall = linesOf(out, "in the call");
    ASSERT_EQ(inCall.size(), 1u) << out;
    EXPECT_EQ(inCall[0][0], "-1000");
    EXPECT_EQ(inCall[0][1], "-1000");
    EXPECT_NEAR(std::stoi(inCall[0][2]), std::stof(waypoints[0][2]) * 1000, 1.0f);
    EXPECT_NEAR(std::stoi(inCall[0][3]), std::stof(waypoints[0][3]) * 1000, 1.0f);
    EXPECT_NE(out.find("after the call\ttrue\t1\t0\n"), std::string::npos) << out;
    // Each waypoint's centre reported once; at about a third of a second a cell it stops on the goal.
    const auto stopped = linesOf(out, "hex stopped");  // frames, cell, x, y, moving, "centres", n, "steps", n
    ASSERT_EQ(stopped.size(), 1u) << out;
    EXPECT_EQ(stopped[0][1], "6,0");
    EXPECT_EQ(stopped[0][4], "false");
    EXPECT_EQ(std::stoul(stopped[0][6]), waypoints.size());
    EXPECT_NEAR(std::stoi(stopped[0][0]) * 0.02f, waypoints.size() / 3.0f, 0.3f);
    // And the picture has the soldier's body there.
    const View v = viewOf(out);
    engine::Vector2 p = v.pixel(std::stof(stopped[0][2]), std::stof(stopped[0][3]));
    p.y += 0.5f * kH / (2 * v.size);
    EXPECT_TRUE(near(at(*shot, static_cast<int>(p.x), static_cast<int>(p.y)), rgb(220, 40, 40)));
}

}  // namespace
