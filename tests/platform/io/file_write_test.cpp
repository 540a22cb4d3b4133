// Atomic file writes: the final name holds the old file or the whole new one, never a part.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/io/file_write.h"

namespace fs = std::filesystem;

namespace {

// Writes files through a temporary neighbour that is renamed on commit, then checks both the
// contents and the full list of names in a scratch folder. The listing is what proves that no
// temporary file stays behind after a success, a failed commit or an abandoned writer. Later tests
// cover commits whose sync is put off and done once for a set of files, and the clean-up of
// temporaries whose owning process has ended, found from the process id in the name.
std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Gives each test its own folder, named from the process id and a counter, so that parallel runs
// and earlier tests do not mix.
class AtomicFileWriteTest : public ::testing::Test {
protected:
    void SetUp() override {
        static int counter = 0;
        dir = fs::temp_directory_path() / ("tamlo-atomic-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
        // An earlier process with the same id may have left a folder of this name.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    // Everything in the folder, by name.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        // Walks into subfolders too, so a temporary file left at any depth shows up in the
        // comparison.
        for (auto& e : fs::recursive_directory_iterator(dir)) out.push_back(fs::relative(e.path(), dir).string());
        // Directory order is unspecified, so the names are sorted before they are compared with
        // fixed lists.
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
        // The block ends without a commit, so the destructor has to remove the temporary file; the
        // listing after the block checks that.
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
    // Five bytes were written and six are expected, so the commit refuses and does not rename.
    EXPECT_FALSE(w.commit(6));
    EXPECT_NE(w.error().find("5 bytes written, 6 expected"), std::string::npos) << w.error();
    EXPECT_EQ(readAll(dir / "f.bytes"), "old");
    // The writer is still alive here, so it is the failed commit that removed the temporary file,
    // not the destructor.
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
    // Cleared so that the next check cannot pass on the text of the first failure.
    error.clear();
    EXPECT_FALSE(io::writeFileAtomically(dir / "taken", std::string_view("x"), &error));
    EXPECT_NE(error.find("cannot rename"), std::string::npos) << error;
    EXPECT_TRUE(fs::is_directory(dir / "taken" / "inner"));
    EXPECT_EQ(names(), (std::vector<std::string>{"plain", "taken", "taken/inner"}));
}

}  // namespace

namespace {

// Deferred puts off only the sync to disk. The size check and the rename still happen in commit(),
// and syncWrittenFiles() later covers the whole list.
TEST_F(AtomicFileWriteTest, DeferredCommitRenamesAtOnceAndOneSyncCoversTheSet) {
    std::vector<fs::path> written;
    // Three depths, with folders that do not exist yet, and each file holds its own relative name
    // as content.
    for (const char* name : {"a.ab", "sub/b.ab", "sub/deeper/c.ab"}) {
        io::AtomicFileWriter w(dir / name);
        ASSERT_TRUE(w.write(std::string_view(name)));
        ASSERT_TRUE(w.commit(static_cast<int64_t>(std::strlen(name)), io::Durability::Deferred)) << w.error();
        // Readable under the final name before any sync has been asked for.
        EXPECT_EQ(readAll(dir / name), name);
        written.push_back(dir / name);
    }
    EXPECT_EQ(names(), (std::vector<std::string>{"a.ab", "sub", "sub/b.ab", "sub/deeper", "sub/deeper/c.ab"}));
    std::string error;
    EXPECT_TRUE(io::syncWrittenFiles(written, &error)) << error;
    EXPECT_TRUE(io::syncWrittenFiles({}, &error)) << "nothing to sync";
    // A path that does not exist fails the call, and the error names it.
    EXPECT_FALSE(io::syncWrittenFiles({dir / "gone" / "x.ab"}, &error));
    EXPECT_NE(error.find("gone"), std::string::npos) << error;

    // The size check holds for deferred commits too.
    io::AtomicFileWriter shortOne(dir / "a.ab");
    shortOne.write(std::string_view("xy"));
    EXPECT_FALSE(shortOne.commit(3, io::Durability::Deferred));
    // The content is still the file's own name from the loop above.
    EXPECT_EQ(readAll(dir / "a.ab"), "a.ab");
}

TEST(TemporaryNames, OwnerIsReadOnlyFromTheWritersPattern) {
    // A round trip: a name made by the writer gives back this process's id.
    EXPECT_EQ(io::temporaryNameOwner(io::temporaryPathFor("/d/x_0123.ab").filename().string()),
              std::optional<long>(::getpid()));
    // A name counts only with some text before the mark, a positive process id, a dash and a
    // second number that runs to the end. The 19-digit id is refused although a 64-bit long could
    // hold it.
    const std::pair<const char*, std::optional<long>> cases[] = {
        {"files.bytes.tmp-4242-7", 4242},
        {"a.tmp-1-2.tmp-99-3", 99},  // the last mark counts
        {"x.ab", std::nullopt},
        {"x.ab.temp", std::nullopt},  // the package download's partial file
        {"x.tmp-", std::nullopt},
        {"x.tmp-12", std::nullopt},
        {"x.tmp-12-", std::nullopt},
        {"x.tmp--3", std::nullopt},
        {"x.tmp-1a-3", std::nullopt},
        {"x.tmp-0-3", std::nullopt},
        {".tmp-12-3", std::nullopt},
        {"x.tmp-12-3.ab", std::nullopt},
        {"x.tmp-1234567890123456789-1", std::nullopt},
    };
    for (const auto& [name, owner] : cases) EXPECT_EQ(io::temporaryNameOwner(name), owner) << name;
}

TEST_F(AtomicFileWriteTest, StaleTemporariesOfEndedProcessesGoOthersStay) {
    // A process id that no longer runs: a child that has exited and been reaped.
    pid_t child = ::fork();
    // _exit skips the exit handlers and stream flushing that the child inherited from the test
    // program.
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    int status = 0;
    ::waitpid(child, &status, 0);
    const std::string dead = std::to_string(child);
    const std::string self = std::to_string(::getpid());
    const std::string parent = std::to_string(::getppid());  // runs as long as this test does

    fs::create_directories(dir / "lua" / "ui");
    // Only the first two names carry both a dead owner and the full pattern. The others belong to
    // live processes, are not temporaries, or, like lua/e.tmp, lack the second number.
    for (const std::string& name : std::vector<std::string>{"version.txt.tmp-" + dead + "-1", "lua/ui/main_ab12.ab.tmp-" + dead + "-40", "lua/b.ab.tmp-" + self + "-3",
          "lua/c.ab.tmp-" + parent + "-5", "lua/keep.ab", "lua/d.ab.temp", "lua/e.tmp-" + dead})
        std::ofstream(dir / name) << "x";
    fs::create_directories(dir / ("folder.tmp-" + dead + "-2"));  // not a file: left alone

    // Counts the removed files: version.txt's temporary at the top and main_ab12's two folders
    // down.
    EXPECT_EQ(io::removeStaleTemporaries(dir), 2u);
    // The folder lua/ui stays although it is now empty, since only files are removed.
    EXPECT_EQ(names(), (std::vector<std::string>{"folder.tmp-" + dead + "-2", "lua", "lua/b.ab.tmp-" + self + "-3",
                                                 "lua/c.ab.tmp-" + parent + "-5", "lua/d.ab.temp",
                                                 "lua/e.tmp-" + dead, "lua/keep.ab", "lua/ui"}));
    // A missing folder counts as nothing to remove and does not throw.
    EXPECT_EQ(io::removeStaleTemporaries(dir / "missing"), 0u);
}

}  // namespace
