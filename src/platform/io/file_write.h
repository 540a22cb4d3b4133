// Atomic file writes: a file under its final name is either the old one or the whole new one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace io {

// How far a commit goes. A renamed file survives a killed process either way (the page cache is
// the kernel's); only a power cut needs the data on the device.
enum class Durability {
    Synced,    // the file and then its folder are synced before commit() returns
    Deferred,  // renamed only; a later syncWrittenFiles() makes a whole set durable at once
};

// A file written under a temporary name in the target's folder and renamed over the target on
// commit(). Dropping it uncommitted removes the temporary file.
class AtomicFileWriter {
public:
    AtomicFileWriter() = default;
    explicit AtomicFileWriter(std::filesystem::path target) { open(std::move(target)); }
    ~AtomicFileWriter() { discard(); }
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    // Creates the target's folder when missing. False (with error()) when the file cannot be made.
    bool open(std::filesystem::path target);
    bool isOpen() const { return file_ != nullptr; }
    bool write(std::span<const uint8_t> bytes);
    bool write(std::string_view text);
    uint64_t bytesWritten() const { return written_; }
    // Flushes, syncs (as `durability` says) and renames over the target; with `expectedSize` >= 0 a
    // file of another length is discarded instead. False (the target untouched) on any failure or
    // after an earlier one.
    bool commit(int64_t expectedSize = -1, Durability durability = Durability::Synced);
    void discard();

    const std::filesystem::path& target() const { return target_; }
    const std::filesystem::path& temporaryPath() const { return temporary_; }
    const std::string& error() const { return error_; }

private:
    void fail(std::string message);

    std::filesystem::path target_;
    std::filesystem::path temporary_;
    FILE* file_ = nullptr;
    uint64_t written_ = 0;
    bool failed_ = false;
    std::string error_;
};

// A fresh name beside `target` (same folder, so the rename stays on one file system):
// "{name}.tmp-{pid}-{counter}".
std::filesystem::path temporaryPathFor(const std::filesystem::path& target);
// The writing process's id when `fileName` has the form temporaryPathFor() gives.
std::optional<long> temporaryNameOwner(std::string_view fileName);
// Removes the temporary files of processes that no longer run (left by a kill or a crash) from
// `folder` and the folders below it. Returns how many went.
size_t removeStaleTemporaries(const std::filesystem::path& folder);

// Writes a whole file atomically. False, with `error` set, leaves the old file as it was.
bool writeFileAtomically(const std::filesystem::path& target, std::span<const uint8_t> bytes,
                         std::string* error = nullptr, Durability durability = Durability::Synced);
bool writeFileAtomically(const std::filesystem::path& target, std::string_view text, std::string* error = nullptr,
                         Durability durability = Durability::Synced);

// Makes files committed with Durability::Deferred (contents and names) durable: one sync of
// each file system they are on, or where that is not available, each file and folder in turn.
// Blocks for as long as the device takes; call it off the main thread.
bool syncWrittenFiles(const std::vector<std::filesystem::path>& files, std::string* error = nullptr);

// Renames `from` over `to` and syncs the folder, so that the new name survives a power cut.
bool renameDurably(const std::filesystem::path& from, const std::filesystem::path& to, std::string* error = nullptr);

}  // namespace io
