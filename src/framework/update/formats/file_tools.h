// Whole-file reads and writes and folder tree copy, move and delete for tools and content handling.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace TamloFramework::Utility {

class FileTools {
public:
    // Read and write errors throw std::filesystem::filesystem_error / std::runtime_error.
    static std::vector<uint8_t> FileToBytes(const std::string& filePath);
    static int32_t GetFileSize(const std::string& filePath);
    static void BytesToFile(const std::vector<uint8_t>& array, const std::string& filePath);

    // The part after the last "/" (or "\").
    static std::string GetFileName(const std::string& filePath);
    // The file name up to its first "." (archive.tar.gz -> archive; .hidden -> "").
    static std::string GetFileNameNoExtension(const std::string& filePath);

    static void CreateDirectory(const std::string& directoryPath);
    // Moves one file, replacing `descFilePath` and carrying a ".meta" companion along. Nothing when
    // the source is missing; errors throw.
    static void Move(const std::string& sourceFilePath, const std::string& descFilePath);
    // Moves a folder tree; files whose names start with "." stay. Errors stop the move and are logged.
    static void MoveDirectory(const std::string& from, const std::string& to);
    // Copies a tree, only files with the extension `extName` (".txt", with the dot; taken from the
    // last "." of the name) when given;
    // existing files are replaced only with `overwriteexisting`. False on any error.
    static bool CopyDirectory(const std::string& SourcePath, const std::string& DestinationPath, bool overwriteexisting,
                              const std::optional<std::string>& extName = std::nullopt);
    // Deletes every file below the folder (calling `deleteCallBack` once per file), descending into
    // subfolders except those whose path contains "svn"; with `delDir` the folder itself goes too
    // (with whatever was left in it).
    static void DeleteDirectory(const std::string& directoryPath, const std::function<void()>& deleteCallBack,
                                bool delDir);
};

}  // namespace TamloFramework::Utility
