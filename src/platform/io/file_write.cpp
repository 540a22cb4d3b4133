#include "platform/io/file_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace io {

namespace fs = std::filesystem;

namespace {
void syncFolder(const fs::path& folder) {
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}
}  // namespace

fs::path temporaryPathFor(const fs::path& target) {
    static std::atomic<uint64_t> counter{0};
    fs::path name = target.filename();
    name += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
    return target.parent_path() / name;
}

bool renameDurably(const fs::path& from, const fs::path& to, std::string* error) {
    if (std::rename(from.c_str(), to.c_str()) != 0) {
        if (error) *error = "cannot rename " + from.string() + " to " + to.string() + ": " + std::strerror(errno);
        return false;
    }
    syncFolder(to.parent_path());
    return true;
}

bool AtomicFileWriter::open(fs::path target) {
    discard();
    target_ = std::move(target);
    failed_ = false;
    error_.clear();
    written_ = 0;
    std::error_code ec;
    if (!target_.parent_path().empty()) fs::create_directories(target_.parent_path(), ec);
    temporary_ = temporaryPathFor(target_);
    file_ = std::fopen(temporary_.c_str(), "wb");
    if (!file_) {
        fail("cannot create " + temporary_.string() + ": " + std::strerror(errno));
        temporary_.clear();
        return false;
    }
    return true;
}

void AtomicFileWriter::fail(std::string message) {
    if (!failed_) error_ = std::move(message);
    failed_ = true;
}

bool AtomicFileWriter::write(std::span<const uint8_t> bytes) {
    if (!file_ || failed_) return false;
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
        fail("cannot write " + temporary_.string() + ": " + std::strerror(errno));
        return false;
    }
    written_ += bytes.size();
    return true;
}

bool AtomicFileWriter::write(std::string_view text) {
    return write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

bool AtomicFileWriter::commit(int64_t expectedSize) {
    if (!file_) {
        if (!failed_) fail("no file open");
        return false;
    }
    if (!failed_ && expectedSize >= 0 && written_ != static_cast<uint64_t>(expectedSize)) {
        fail(target_.string() + ": " + std::to_string(written_) + " bytes written, " + std::to_string(expectedSize) +
             " expected");
    }
    if (!failed_ && std::fflush(file_) != 0) fail("cannot write " + temporary_.string() + ": " + std::strerror(errno));
    if (!failed_ && ::fsync(::fileno(file_)) != 0) fail("cannot sync " + temporary_.string() + ": " + std::strerror(errno));
    if (std::fclose(file_) != 0 && !failed_) fail("cannot close " + temporary_.string() + ": " + std::strerror(errno));
    file_ = nullptr;
    std::string renameError;
    if (!failed_ && !renameDurably(temporary_, target_, &renameError)) fail(renameError);
    if (failed_) {
        std::error_code ec;
        fs::remove(temporary_, ec);
        temporary_.clear();
        return false;
    }
    temporary_.clear();
    return true;
}

void AtomicFileWriter::discard() {
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!temporary_.empty()) {
        std::error_code ec;
        fs::remove(temporary_, ec);
        temporary_.clear();
    }
}

bool writeFileAtomically(const fs::path& target, std::span<const uint8_t> bytes, std::string* error) {
    AtomicFileWriter writer;
    bool ok = writer.open(target) && writer.write(bytes) && writer.commit();
    if (!ok && error) *error = writer.error();
    return ok;
}

bool writeFileAtomically(const fs::path& target, std::string_view text, std::string* error) {
    return writeFileAtomically(
        target, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()), error);
}

}  // namespace io
