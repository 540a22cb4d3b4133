/*
 * Bytes go to a temporary file beside the target, and a rename puts it in place, so the target
 * name leads to the old content or the whole new one. AtomicFileWriter goes through open(),
 * write() and commit() in that order; its first failure sticks and makes the later steps refuse.
 * Deferred commits rename without waiting for the device, and syncWrittenFiles() then makes the
 * set durable together. Leftovers of dead processes are found by the process id in their names.
 */
#include "platform/io/file_write.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>

namespace io {

namespace fs = std::filesystem;

namespace {
// A rename changes the folder rather than the file, so the folder needs an fsync of its own for
// the new name to last. A bare file name has an empty parent path, which means the current folder
// here.
void syncFolder(const fs::path& folder) {
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}
}  // namespace

constexpr std::string_view kTemporaryMark = ".tmp-";

// The atomic counter gives threads writing the same target different files: the third call in
// process 812 for a.bin yields a.bin.tmp-812-3.
fs::path temporaryPathFor(const fs::path& target) {
    static std::atomic<uint64_t> counter{0};
    fs::path name = target.filename();
    name += std::string(kTemporaryMark) + std::to_string(::getpid()) + "-" + std::to_string(++counter);
    return target.parent_path() / name;
}

std::optional<long> temporaryNameOwner(std::string_view fileName) {
    // The last mark counts, so a target whose own name holds one still parses: a.tmp-1-2.tmp-812-3
    // belongs to 812.
    const size_t mark = fileName.rfind(kTemporaryMark);
    if (mark == std::string_view::npos || mark == 0) return std::nullopt;
    const std::string_view rest = fileName.substr(mark + kTemporaryMark.size());
    const size_t dash = rest.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const std::string_view pid = rest.substr(0, dash), count = rest.substr(dash + 1);
    auto digits = [](std::string_view t) {
        return !t.empty() && t.size() <= 18 && t.find_first_not_of("0123456789") == std::string_view::npos;
    };
    if (!digits(pid) || !digits(count)) return std::nullopt;
    const long owner = std::stol(std::string(pid));
    // Zero must not reach kill(), where it means the caller's whole process group instead of one
    // process.
    if (owner <= 0) return std::nullopt;
    return owner;
}

size_t removeStaleTemporaries(const fs::path& folder) {
    size_t removed = 0;
    std::error_code ec;
    const long self = static_cast<long>(::getpid());
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        // Errors about a single file have their own codes, because one stored in ec would end the
        // whole walk.
        std::error_code typeError;
        if (!it->is_regular_file(typeError)) continue;
        const std::optional<long> owner = temporaryNameOwner(it->path().filename().string());
        // A running writer's file (this process, or another client on the same folder) stays.
        if (!owner || *owner == self) continue;
        // Signal 0 sends nothing and only tests for the process. ESRCH alone proves it gone;
        // EPERM, for one, means it runs under another user, so its file stays.
        if (::kill(static_cast<pid_t>(*owner), 0) == 0 || errno != ESRCH) continue;
        std::error_code removeError;
        if (fs::remove(it->path(), removeError)) ++removed;
    }
    return removed;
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
    // ec goes unread: without the folder, fopen() fails below and reports that.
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

bool AtomicFileWriter::commit(int64_t expectedSize, Durability durability) {
    if (!file_) {
        if (!failed_) fail("no file open");
        return false;
    }
    // Checked before the rename, so a short file never replaces the target: commit(100) after 96
    // bytes fails, while a negative size skips the check.
    if (!failed_ && expectedSize >= 0 && written_ != static_cast<uint64_t>(expectedSize)) {
        fail(target_.string() + ": " + std::to_string(written_) + " bytes written, " + std::to_string(expectedSize) +
             " expected");
    }
    // fsync() covers only what the kernel already holds, so stdio's buffer has to be flushed
    // first.
    if (!failed_ && std::fflush(file_) != 0) fail("cannot write " + temporary_.string() + ": " + std::strerror(errno));
    if (!failed_ && durability == Durability::Synced && ::fsync(::fileno(file_)) != 0)
        fail("cannot sync " + temporary_.string() + ": " + std::strerror(errno));
#ifdef __linux__
    // Starts the device write now without waiting for it, so that the set's one sync later has
    // little left to do. Only a hint: its failure is the later sync's to report.
    if (!failed_ && durability == Durability::Deferred)
        ::sync_file_range(::fileno(file_), 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
    // Closed even after a failure, to release the handle; a close error still stops the rename.
    if (std::fclose(file_) != 0 && !failed_) fail("cannot close " + temporary_.string() + ": " + std::strerror(errno));
    file_ = nullptr;
    std::string renameError;
    if (!failed_) {
        if (durability == Durability::Synced) {
            if (!renameDurably(temporary_, target_, &renameError)) fail(renameError);
        } else if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
            fail("cannot rename " + temporary_.string() + " to " + target_.string() + ": " + std::strerror(errno));
        }
    }
    if (failed_) {
        std::error_code ec;
        fs::remove(temporary_, ec);
        temporary_.clear();
        return false;
    }
    // The name no longer exists after the rename; clearing it leaves the later discard() nothing
    // to remove.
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

bool writeFileAtomically(const fs::path& target, std::span<const uint8_t> bytes, std::string* error,
                         Durability durability) {
    AtomicFileWriter writer;
    // Stops at the first step that fails; the writer's destructor then removes any temporary file
    // still there.
    bool ok = writer.open(target) && writer.write(bytes) && writer.commit(-1, durability);
    if (!ok && error) *error = writer.error();
    return ok;
}

bool writeFileAtomically(const fs::path& target, std::string_view text, std::string* error, Durability durability) {
    return writeFileAtomically(
        target, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()), error,
        durability);
}

bool syncWrittenFiles(const std::vector<fs::path>& files, std::string* error) {
    std::set<fs::path> folders;
    for (const fs::path& f : files) folders.insert(f.parent_path().empty() ? fs::path(".") : f.parent_path());
    auto failed = [&](const fs::path& p, const char* what) {
        if (error) *error = std::string("cannot ") + what + " " + p.string() + ": " + std::strerror(errno);
        return false;
    };
#ifdef __linux__
    // One folder per file system: its sync writes every file and name on that device at once.
    std::map<dev_t, fs::path> devices;
    for (const fs::path& folder : folders) {
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0) return failed(folder, "stat");
        // emplace() keeps the first folder seen for a device, so 300 files in four folders on one
        // file system cost a single syncfs().
        devices.emplace(st.st_dev, folder);
    }
    for (const auto& [device, folder] : devices) {
        int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
        if (fd < 0) return failed(folder, "open");
        const bool ok = ::syncfs(fd) == 0;
        // close() may overwrite errno, which failed() reads for its message.
        const int saved = errno;
        ::close(fd);
        errno = saved;
        if (!ok) return failed(folder, "sync");
    }
    return true;
#else
    for (const fs::path& f : files) {
        int fd = ::open(f.c_str(), O_RDONLY);
        if (fd < 0) return failed(f, "open");
        const bool ok = ::fsync(fd) == 0;
        ::close(fd);
        if (!ok) return failed(f, "sync");
    }
    // Names are synced after the contents they lead to.
    for (const fs::path& folder : folders) syncFolder(folder);
    return true;
#endif
}

}  // namespace io
