// Atomic file writes: a file under its final name is either the old one or the whole new one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace io {

// A file written under a temporary name in the target's folder and renamed over the target on
// commit(), after flushing it to disk. Dropping it uncommitted removes the temporary file.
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
    // Flushes, syncs and renames over the target; with `expectedSize` >= 0 a file of another length
    // is discarded instead. False (the target untouched) on any failure or after an earlier one.
    bool commit(int64_t expectedSize = -1);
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

// A fresh name beside `target` (same folder, so the rename stays on one file system).
std::filesystem::path temporaryPathFor(const std::filesystem::path& target);

// Writes a whole file atomically. False, with `error` set, leaves the old file as it was.
bool writeFileAtomically(const std::filesystem::path& target, std::span<const uint8_t> bytes,
                         std::string* error = nullptr);
bool writeFileAtomically(const std::filesystem::path& target, std::string_view text, std::string* error = nullptr);

// Renames `from` over `to` and syncs the folder, so that the new name survives a power cut.
bool renameDurably(const std::filesystem::path& from, const std::filesystem::path& to, std::string* error = nullptr);

}  // namespace io
