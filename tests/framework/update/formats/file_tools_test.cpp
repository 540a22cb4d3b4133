/*
 * Exercises the file helpers on real files: name splitting, whole-file reads and writes, moving,
 * filtered copying and deleting. The name test needs no disk; the others share a fixture that
 * gives each test an empty folder and removes it afterwards. Much of what is checked is what the
 * helpers leave alone, such as dot files, .svn folders and missing sources.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "framework/update/formats/file_tools.h"

namespace fs = std::filesystem;
using TamloFramework::Utility::FileTools;

namespace {
class FileToolsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name together keep tests that run at the same time out of each
        // other's folder.
        root = fs::temp_directory_path() / ("tamlo-filetools-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A killed run may have left a folder of the same name, since process ids get reused.
        fs::remove_all(root);
        fs::create_directories(root);
    }
    void TearDown() override { fs::remove_all(root); }
    void write(const fs::path& p, const std::string& text) {
        fs::create_directories(p.parent_path());
        // The temporary stream closes at the end of the statement, so the text is in the file
        // before the helper under test runs.
        std::ofstream(p, std::ios::binary) << text;
    }
    // A missing file reads as an empty string, so comparing with non-empty text also proves that
    // the file exists.
    std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    std::string s(const fs::path& p) { return p.string(); }
    fs::path root;
};
}  // namespace

TEST(FileToolsNames, FileNameAndFirstDotRule) {
    EXPECT_EQ(FileTools::GetFileName("a/b/archive.tar.gz"), "archive.tar.gz");
    // The name is cut at the first dot, not the last, so ".tar" goes as well.
    EXPECT_EQ(FileTools::GetFileNameNoExtension("a/b/archive.tar.gz"), "archive");
    // A backslash separates folders too, and a name that starts with a dot leaves nothing before
    // it.
    EXPECT_EQ(FileTools::GetFileNameNoExtension("dir\\.hidden"), "");
    EXPECT_EQ(FileTools::GetFileNameNoExtension("plain"), "plain");
}

TEST_F(FileToolsTest, WholeFileReadWriteAndSize) {
    const std::vector<uint8_t> data{0, 1, 2, 255};
    FileTools::BytesToFile(data, s(root / "f.bin"));
    EXPECT_EQ(FileTools::FileToBytes(s(root / "f.bin")), data);
    EXPECT_EQ(FileTools::GetFileSize(s(root / "f.bin")), 4);
    // One byte over four: the old contents must be cut off, not just overwritten at the front.
    FileTools::BytesToFile({9}, s(root / "f.bin"));
    EXPECT_EQ(FileTools::FileToBytes(s(root / "f.bin")), std::vector<uint8_t>{9});
    EXPECT_ANY_THROW(FileTools::FileToBytes(s(root / "missing")));
    // Missing parent folders are an error here, whereas Move creates them.
    EXPECT_ANY_THROW(FileTools::BytesToFile(data, s(root / "no/such/dir/f.bin")));
}

TEST_F(FileToolsTest, MoveCarriesTheMetaCompanionAndReplacesTheTarget) {
    write(root / "a.txt", "new");
    write(root / "a.txt.meta", "new meta");
    write(root / "out/a.txt", "old");
    write(root / "out/a.txt.meta", "old meta");
    // Only the main file is named; the ".meta" file beside it has to follow, and both old targets
    // are replaced.
    FileTools::Move(s(root / "a.txt"), s(root / "out/a.txt"));
    EXPECT_EQ(read(root / "out/a.txt"), "new");
    EXPECT_EQ(read(root / "out/a.txt.meta"), "new meta");
    EXPECT_FALSE(fs::exists(root / "a.txt"));
    // With no source, not even the target's folder may be created.
    FileTools::Move(s(root / "gone.txt"), s(root / "deep/x.txt"));  // nothing happens
    EXPECT_FALSE(fs::exists(root / "deep"));
    FileTools::Move(s(root / "out/a.txt"), s(root / "deep/er/b.txt"));
    EXPECT_EQ(read(root / "deep/er/b.txt"), "new");
}

TEST_F(FileToolsTest, MoveDirectoryLeavesDotFiles) {
    write(root / "from/a.txt", "a");
    write(root / "from/.keep", "k");
    write(root / "from/sub/b.txt", "b");
    write(root / "to/a.txt", "old");
    // The target folder already exists, so the move merges into it and replaces a.txt.
    FileTools::MoveDirectory(s(root / "from"), s(root / "to"));
    EXPECT_EQ(read(root / "to/a.txt"), "a");
    EXPECT_EQ(read(root / "to/sub/b.txt"), "b");
    EXPECT_TRUE(fs::exists(root / "from/.keep"));
    EXPECT_FALSE(fs::exists(root / "to/.keep"));
}

TEST_F(FileToolsTest, CopyDirectoryFiltersByExtensionAndHonoursOverwrite) {
    write(root / "src/a.txt", "a");
    write(root / "src/b.bin", "b");
    write(root / "src/sub/c.txt", "c");
    write(root / "src/d.tar.txt", "d");  // extension from the last dot
    write(root / "src/.txt", "e");       // a dot name is all extension
    write(root / "dst/a.txt", "old");
    // A file skipped because it exists, or because of its extension, does not count as failure:
    // the result is still true.
    EXPECT_TRUE(FileTools::CopyDirectory(s(root / "src"), s(root / "dst"), false, ".txt"));
    EXPECT_EQ(read(root / "dst/a.txt"), "old");
    EXPECT_FALSE(fs::exists(root / "dst/b.bin"));
    EXPECT_EQ(read(root / "dst/sub/c.txt"), "c");
    EXPECT_EQ(read(root / "dst/d.tar.txt"), "d");
    EXPECT_EQ(read(root / "dst/.txt"), "e");
    // Without a filter b.bin is copied as well, and overwriting now replaces the old a.txt.
    EXPECT_TRUE(FileTools::CopyDirectory(s(root / "src"), s(root / "dst"), true));
    EXPECT_EQ(read(root / "dst/a.txt"), "a");
    EXPECT_EQ(read(root / "dst/b.bin"), "b");
    // A missing source folder counts as success, unlike a target that cannot be a folder, as
    // below.
    EXPECT_TRUE(FileTools::CopyDirectory(s(root / "none"), s(root / "dst2"), true));
    write(root / "blocker", "file where a folder should be");
    EXPECT_FALSE(FileTools::CopyDirectory(s(root / "src"), s(root / "blocker"), true));
}

TEST_F(FileToolsTest, DeleteDirectoryKeepsTheFolderAndSvnWhenAsked) {
    write(root / "d/a.txt", "a");
    write(root / "d/sub/b.txt", "b");
    write(root / "d/sub/deeper/c.txt", "c");
    write(root / "d/.svn/entries", "e");
    int deleted = 0;
    FileTools::DeleteDirectory(s(root / "d"), [&] { ++deleted; }, false);
    EXPECT_TRUE(fs::exists(root / "d"));
    EXPECT_FALSE(fs::exists(root / "d/a.txt"));
    EXPECT_FALSE(fs::exists(root / "d/sub"));
    EXPECT_EQ(read(root / "d/.svn/entries"), "e");
    // The callback runs once for each deleted file: a.txt, b.txt and c.txt. The two removed
    // folders are not counted.
    EXPECT_EQ(deleted, 3);

    // Below a path that mentions svn no subfolder is entered; only the folder's own files go, unless
    // the folder itself is deleted.
    write(root / "svnwork/t/x.txt", "x");
    write(root / "svnwork/t/sub/y.txt", "y");
    deleted = 0;
    FileTools::DeleteDirectory(s(root / "svnwork/t"), [&] { ++deleted; }, false);
    EXPECT_EQ(deleted, 1);
    EXPECT_FALSE(fs::exists(root / "svnwork/t/x.txt"));
    EXPECT_EQ(read(root / "svnwork/t/sub/y.txt"), "y");
    // Deleting the folder itself also takes the subfolder that the call before left in place. A
    // null callback is accepted.
    FileTools::DeleteDirectory(s(root / "svnwork/t"), nullptr, true);
    EXPECT_FALSE(fs::exists(root / "svnwork/t"));
    FileTools::DeleteDirectory(s(root / "nothing"), nullptr, true);
}
