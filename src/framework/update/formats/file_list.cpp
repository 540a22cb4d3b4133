/*
 * Converts file entries to and from a serialized list of three parallel sequences, in which
 * position i of each sequence belongs to entry i. Reading checks that the lengths agree and then
 * tests the path of every entry, so a caller gets the complete list or an exception, not a partial
 * result.
 */
#include "framework/update/formats/file_list.h"

#include <stdexcept>

#include "framework/net/rmi/stream/serialize_stream.h"
#include "platform/engine/assets/bundle_format.h"

namespace TamloFramework::Update {

using CEngine::Framework::Serialize::SerializeStream;

std::string FileListEntry::filePath() const {
    // A substring test, not equality: a key that contains this text anywhere is its own path.
    // Otherwise key "ui/main" with hash "ab12" gives "ui/main_ab12.ab".
    if (key.find("StreamingAssets") != std::string::npos) return key;
    return key + "_" + md5 + ".ab";
}

std::string FileListEntry::ToString() const { return " " + filePath() + "|" + std::to_string(size) + " "; }

std::vector<uint8_t> WriteFileList(const std::vector<FileListEntry>& entries) {
    std::vector<std::string> keys, hashes;
    std::vector<int32_t> sizes;
    for (const auto& e : entries) {
        keys.push_back(e.key);
        hashes.push_back(e.md5);
        sizes.push_back(e.size);
    }
    SerializeStream s;
    // Must match the read order in ReadFileList. Keys and hashes are both string sequences, so
    // swapping them on one side would still parse.
    s.writeStringSeq(keys);
    s.writeStringSeq(hashes);
    s.writeIntSeq(std::span<const int32_t>(sizes));
    return s.getByteArray();
}

std::vector<FileListEntry> ReadFileList(std::span<const uint8_t> bytes) {
    SerializeStream s(bytes.data(), bytes.size());
    std::vector<std::string> keys = s.readStringSeq();
    std::vector<std::string> hashes = s.readStringSeq();
    std::vector<int32_t> sizes = s.readIntSeq();
    if (hashes.size() != keys.size() || sizes.size() != keys.size()) {
        throw std::runtime_error("files.bytes: " + std::to_string(keys.size()) + " keys but " +
                                 std::to_string(hashes.size()) + " hashes and " + std::to_string(sizes.size()) + " sizes");
    }
    std::vector<FileListEntry> out;
    out.reserve(keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
        // The strings are moved out of the sequences here, so the error text below must take the
        // path from e and not from keys[i].
        FileListEntry e{std::move(keys[i]), std::move(hashes[i]), sizes[i]};
        // The list comes from the content server and names files that are written below the data
        // folder: a name that could leave it makes the whole list untrustworthy.
        if (!engine::isSafeMemberName(e.filePath())) {
            throw std::runtime_error("files.bytes: entry " + std::to_string(i) + " names a file outside the data folder: " +
                                     e.filePath());
        }
        out.push_back(std::move(e));
    }
    return out;
}

}  // namespace TamloFramework::Update
