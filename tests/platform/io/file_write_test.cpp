// Atomic file writes: the final name holds the old file or the whole new one, never a part.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/io/file_write.h"

namespace fs = std::filesystem;

namespace {

std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class AtomicFileWriteTest : public ::testing::Test {
protected:
    void SetUp() override {
        static int counter = 0;
        dir = fs::temp_directory_path() / ("tamlo-atomic-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    // Everything in the folder, by name.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (auto& e : fs::recursive_directory_iterator(dir)) out.push_back(fs::relative(e.path(), dir).string());
        std::sort(out.begin(), out.end());
        return out;
    }
    fs::path dir;
};

TEST_F(AtomicFileWriteTest, ReplacesWholeAndCreatesFolders) {
    std::string error;
    ASSERT_TRUE(io::writeFileAtomically(dir / "a" / "b" / "version.txt", std::string_view("1.0.0.1"), &error)) << error;
    EXPECT_EQ(readAll(dir / "a" / "b" / "version.txt"), "1.0.0.1");
    ASSERT_TRUE(io::writeFileAtomically(dir / "a" / "b" / "version.txt", std::string_view("2"), &error)) << error;
    EXPECT_EQ(readAll(dir / "a" / "b" / "version.txt"), "2");
    EXPECT_EQ(names(), (std::vector<std::string>{"a", "a/b", "a/b/version.txt"})) << "no temporary file left";
}

TEST_F(AtomicFileWriteTest, UncommittedOrWrongSizeLeavesTheOldFile) {
    io::writeFileAtomically(dir / "f.bytes", std::string_view("old"));
    {
        io::AtomicFileWriter w(dir / "f.bytes");
        ASSERT_TRUE(w.isOpen()) << w.error();
        EXPECT_EQ(w.temporaryPath().parent_path(), dir) << "same folder, so the rename cannot cross devices";
        w.write(std::string_view("new but unfinished"));
        EXPECT_EQ(readAll(dir / "f.bytes"), "old") << "nothing shows under the final name before commit";
    }
    EXPECT_EQ(readAll(dir / "f.bytes"), "old");
    EXPECT_EQ(names(), std::vector<std::string>{"f.bytes"});

    io::AtomicFileWriter w(dir / "f.bytes");
    w.write(std::string_view("12345"));
    EXPECT_FALSE(w.commit(6));
    EXPECT_NE(w.error().find("5 bytes written, 6 expected"), std::string::npos) << w.error();
    EXPECT_EQ(readAll(dir / "f.bytes"), "old");
    EXPECT_EQ(names(), std::vector<std::string>{"f.bytes"});

    io::AtomicFileWriter ok(dir / "f.bytes");
    ok.write(std::string_view("12345"));
    EXPECT_TRUE(ok.commit(5)) << ok.error();
    EXPECT_EQ(readAll(dir / "f.bytes"), "12345");
}

TEST_F(AtomicFileWriteTest, FailuresAreReported) {
    std::ofstream(dir / "plain") << "x";
    std::string error;
    // The folder cannot be made: a file stands in its place.
    EXPECT_FALSE(io::writeFileAtomically(dir / "plain" / "f.txt", std::string_view("x"), &error));
    EXPECT_FALSE(error.empty());
    // The target is a folder: the rename fails and the temporary file goes.
    fs::create_directories(dir / "taken" / "inner");
    error.clear();
    EXPECT_FALSE(io::writeFileAtomically(dir / "taken", std::string_view("x"), &error));
    EXPECT_NE(error.find("cannot rename"), std::string::npos) << error;
    EXPECT_TRUE(fs::is_directory(dir / "taken" / "inner"));
    EXPECT_EQ(names(), (std::vector<std::string>{"plain", "taken", "taken/inner"}));
}

}  // namespace
