/*
 * Pins down the byte layout of the update's file list and what its reader refuses. Entries are
 * written as three parallel sequences (names, hashes, sizes) and joined again by position when
 * read. The reader has to reject truncated data, sequences of different length, and names or
 * hashes that would lead out of the data folder.
 */
#include <gtest/gtest.h>

#include "framework/net/rmi/stream/serialize_stream.h"
#include "framework/update/formats/file_list.h"

using namespace TamloFramework::Update;
using CEngine::Framework::Serialize::SerializeStream;

TEST(FileList, WritesThreeSequencesThatReadBack) {
    const std::vector<FileListEntry> entries = {
        {"resroot/ui/main", "0123456789abcdef0123456789abcdef", 1234},
        {"lua/lua_maingame_base", "ffffffffffffffffffffffffffffffff", 77},
        {"StreamingAssets", "00000000000000000000000000000001", 9},
    };
    auto bytes = WriteFileList(entries);
    SerializeStream s(bytes);
    // The stream is read front to back, so the three reads must follow the order of writing.
    EXPECT_EQ(s.readStringSeq(), (std::vector<std::string>{"resroot/ui/main", "lua/lua_maingame_base", "StreamingAssets"}));
    EXPECT_EQ(s.readStringSeq().size(), 3u);
    EXPECT_EQ(s.readIntSeq(), (std::vector<int32_t>{1234, 77, 9}));

    auto back = ReadFileList(bytes);
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back[0].md5, entries[0].md5);
    // The text form is name, underscore, hash and ".ab", then the size, with a blank at either
    // end. The StreamingAssets entry has a path without hash or extension.
    EXPECT_EQ(back[0].ToString(), " resroot/ui/main_0123456789abcdef0123456789abcdef.ab|1234 ");
    EXPECT_EQ(back[2].filePath(), "StreamingAssets");
    EXPECT_TRUE(ReadFileList(WriteFileList({})).empty());
}

TEST(FileList, BytesAreSizePrefixedStringsThenLittleEndianSizes) {
    const std::string md5 = "0123456789abcdef0123456789abcdef";
    auto bytes = WriteFileList({{"ab", md5, 258}});
    // One name of two bytes, then one hash of 32 bytes.
    std::vector<uint8_t> expected = {1, 2, 'a', 'b', 1, 32};
    expected.insert(expected.end(), md5.begin(), md5.end());
    // One size follows: 258 is 0x0102, stored as 2, 1, 0, 0.
    for (uint8_t b : {1, 2, 1, 0, 0}) expected.push_back(b);
    EXPECT_EQ(bytes, expected);
}

TEST(FileList, TruncatedOrUnevenListsAreErrors) {
    auto bytes = WriteFileList({{"a", "0123456789abcdef0123456789abcdef", 1}});
    // The loop stops before the full length, so each proper prefix is tried. Cut 0 is an error
    // too, although a written list with no entries reads back as empty.
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        std::vector<uint8_t> part(bytes.begin(), bytes.begin() + static_cast<long>(cut));
        EXPECT_ANY_THROW(ReadFileList(part)) << cut;
    }
    // Two names and two sizes but a single hash: each sequence is well formed, and only their
    // lengths disagree.
    SerializeStream s;
    std::vector<std::string> two{"a", "b"}, one{"x"};
    s.writeStringSeq(two);
    s.writeStringSeq(one);
    std::vector<int32_t> sizes{1, 2};
    s.writeIntSeq(std::span<const int32_t>(sizes));
    EXPECT_THROW(ReadFileList(s.getByteArray()), std::runtime_error);

    // Names that would leave the data folder when the list is acted on.
    const std::string md5 = "0123456789abcdef0123456789abcdef";
    // The forms are climbing at the start, an absolute path, climbing in the middle, and
    // backslashes as separators. A valid entry comes first, so one bad name must fail the whole
    // list.
    for (const char* key : {"../../home/x", "/etc/passwd", "lua/../../x", "a\\..\\b"}) {
        EXPECT_THROW(ReadFileList(WriteFileList({{"resroot/ok", md5, 1}, {key, md5, 1}})), std::runtime_error) << key;
    }
    // The hash becomes part of the file path, so it can climb out of the folder just as a name
    // can.
    EXPECT_THROW(ReadFileList(WriteFileList({{"resroot/ok", "/../../../x", 1}})), std::runtime_error);
    EXPECT_THROW(ReadFileList(WriteFileList({{"../StreamingAssets", md5, 1}})), std::runtime_error);
}
