/*
 * Wraps std::filesystem and file streams in static helpers that keep no state between calls. The
 * single-file functions and DeleteDirectory let errors out as exceptions, while MoveDirectory logs
 * them and CopyDirectory turns them into false. The folder functions recurse by calling themselves
 * for subfolders, and both move functions go through moveFile.
 */
#include "framework/update/formats/file_tools.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "platform/engine/log/log.h"

namespace fs = std::filesystem;

namespace TamloFramework::Utility {

namespace {
std::string withSlash(std::string p) {
    // A trailing backslash counts as a separator too, so "a\" stays as it is while "a" becomes
    // "a/".
    if (p.empty() || (p.back() != '/' && p.back() != '\\')) p += '/';
    return p;
}

// The extension with its dot, from the last "." of the file name; "" when there is none or the name
// ends in "." (".hidden" has the extension ".hidden").
std::string extensionOf(const std::string& fileName) {
    size_t dot = fileName.find_last_of('.');
    return dot == std::string::npos || dot + 1 == fileName.size() ? std::string() : fileName.substr(dot);
}

// rename() cannot cross file systems; fall back to copy and delete.
void moveFile(const fs::path& from, const fs::path& to) {
    // With an error code rename reports failure instead of throwing, so whatever the cause the
    // copy gets its turn. The copy and the removal do throw, and the source goes only after the
    // copy has succeeded.
    std::error_code ec;
    fs::rename(from, to, ec);
    if (!ec) return;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    fs::remove(from);
}
}  // namespace

std::vector<uint8_t> FileTools::FileToBytes(const std::string& filePath) {
    std::ifstream in(filePath, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + filePath);
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    // tellg gives -1 on failure, which would become a huge size in the cast below.
    if (size < 0) throw std::runtime_error("cannot read " + filePath);
    in.seekg(0, std::ios::beg);
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    // An empty file skips the read and returns an empty vector. A read that comes up short throws,
    // so a caller does not get a buffer padded with zeros.
    if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), size)) {
        throw std::runtime_error("cannot read " + filePath);
    }
    return bytes;
}

int32_t FileTools::GetFileSize(const std::string& filePath) {
    return static_cast<int32_t>(fs::file_size(filePath));
}

void FileTools::BytesToFile(const std::vector<uint8_t>& array, const std::string& filePath) {
    std::ofstream out(filePath, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + filePath);
    out.write(reinterpret_cast<const char*>(array.data()), static_cast<std::streamsize>(array.size()));
    // Pushes buffered bytes out before the last check. Left to the destructor, a write error at
    // this point would go unnoticed.
    out.flush();
    if (!out) throw std::runtime_error("cannot write " + filePath);
}

std::string FileTools::GetFileName(const std::string& filePath) {
    size_t slash = filePath.find_last_of("/\\");
    return slash == std::string::npos ? filePath : filePath.substr(slash + 1);
}

std::string FileTools::GetFileNameNoExtension(const std::string& filePath) {
    std::string name = GetFileName(filePath);
    // Without a "." find returns npos, and substr then keeps the whole name.
    return name.substr(0, name.find('.'));
}

void FileTools::CreateDirectory(const std::string& directoryPath) {
    if (!fs::exists(directoryPath)) fs::create_directories(directoryPath);
}

void FileTools::Move(const std::string& sourceFilePath, const std::string& descFilePath) {
    if (!fs::exists(sourceFilePath)) return;
    size_t slash = descFilePath.find_last_of('/');
    // In "/x" the slash is at 0 and the parent is the root, which needs no creating.
    if (slash != std::string::npos && slash > 0) CreateDirectory(descFilePath.substr(0, slash));
    // The old companion goes with the old file; otherwise it would stay beside the new file when
    // the source has no ".meta" of its own.
    if (fs::exists(descFilePath)) {
        fs::remove(descFilePath);
        if (fs::exists(descFilePath + ".meta")) fs::remove(descFilePath + ".meta");
    }
    moveFile(sourceFilePath, descFilePath);
    if (fs::exists(sourceFilePath + ".meta")) moveFile(sourceFilePath + ".meta", descFilePath + ".meta");
}

void FileTools::MoveDirectory(const std::string& from, const std::string& to) {
    // Each recursion level has its own handler: a failure in a subfolder ends that subfolder's
    // loop and is logged there, and the parent goes on with its next entry. Source folders
    // themselves are not removed.
    try {
        const std::string dest = withSlash(to);
        CreateDirectory(dest);
        for (const auto& entry : fs::directory_iterator(from)) {
            const std::string name = entry.path().filename().string();
            if (entry.is_directory()) {
                MoveDirectory(entry.path().string(), dest + name);
            } else if (!GetFileNameNoExtension(name).empty()) {
                const fs::path target = dest + name;
                if (fs::exists(target)) fs::remove(target);
                moveFile(entry.path(), target);
            }
        }
    } catch (const std::exception& e) {
        engine::Log::error(std::string("拷贝文件夹出错") + e.what());
    }
}

bool FileTools::CopyDirectory(const std::string& SourcePath, const std::string& DestinationPath, bool overwriteexisting,
                              const std::optional<std::string>& extName) {
    try {
        const std::string src = withSlash(SourcePath);
        const std::string dst = withSlash(DestinationPath);
        // A missing source counts as success and creates no destination.
        if (!fs::exists(src)) return true;
        CreateDirectory(dst);
        for (const auto& entry : fs::directory_iterator(src)) {
            if (!entry.is_regular_file()) continue;
            if (extName && extensionOf(entry.path().filename().string()) != *extName) continue;
            const fs::path target = dst + entry.path().filename().string();
            // A kept file is no error, so the result can be true although nothing was copied.
            if (fs::exists(target) && !overwriteexisting) continue;
            fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing);
        }
        for (const auto& entry : fs::directory_iterator(src)) {
            if (!entry.is_directory()) continue;
            const std::string name = entry.path().filename().string();
            // The first failing subfolder ends the copy at every level above it; what was copied
            // before stays.
            if (!CopyDirectory(src + name, dst + name, overwriteexisting, extName)) return false;
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void FileTools::DeleteDirectory(const std::string& directoryPath, const std::function<void()>& deleteCallBack,
                                bool delDir) {
    if (!fs::exists(directoryPath)) return;
    // Entries are collected before the first deletion, because changing a folder during its
    // iteration leaves open what the iterator returns. A link to a folder goes with the files, so
    // the link is removed and its target is not entered.
    std::vector<fs::path> files, folders;
    for (const auto& entry : fs::directory_iterator(directoryPath)) {
        (entry.is_directory() && !entry.is_symlink() ? folders : files).push_back(entry.path());
    }
    for (const auto& f : files) {
        std::error_code ec;
        // A failure to change the rights is ignored; the removal below decides and throws if it
        // cannot delete the file.
        fs::permissions(f, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add, ec);
        fs::remove(f);
        if (deleteCallBack) deleteCallBack();
    }
    for (const auto& d : folders) {
        // Version-control folders are kept: any subfolder whose path mentions "svn" is not entered.
        if (d.string().find("svn") == std::string::npos) DeleteDirectory(d.string(), deleteCallBack, true);
    }
    // Whatever this call removes does not reach the callback.
    if (delDir) fs::remove_all(directoryPath);
}

}  // namespace TamloFramework::Utility
