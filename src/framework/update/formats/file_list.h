// The file list "files.bytes": bundle keys, content hashes and sizes in the serialize-stream encoding.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace TamloFramework::Update {

struct FileListEntry {
    std::string key;  // bundle key, or "StreamingAssets" for the manifest bundle
    std::string md5;  // 32 hexadecimal digits, as in the bundle's file name
    int32_t size = 0;

    // The file's name below the data folder and the content server.
    std::string filePath() const;
    // " {mFilePath}|{mSize} "
    std::string ToString() const;
};

// Three sequences: the keys, the hashes, the sizes.
std::vector<uint8_t> WriteFileList(const std::vector<FileListEntry>& entries);
// Throws CEngine::Framework::Util::CException when the bytes are truncated or malformed, and
// std::runtime_error when the three sequences differ in length or an entry's file path is not a plain
// relative path (empty, absolute, "..", "." or backslash components).
std::vector<FileListEntry> ReadFileList(std::span<const uint8_t> bytes);

}  // namespace TamloFramework::Update
