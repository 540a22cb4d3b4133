// Stored settings: small typed key/value pairs kept in a JSON file in the persistent data folder.
#pragma once

#include <string>
#include <string_view>

namespace engine {

// The file is "<persistentDataPath>/stored_settings.json", loaded on first use (again when the
// persistent folder changes) and written by save() and at engine shut-down. A getter given a key of
// another type returns its default.
class StoredSettings {
public:
    static int getInt(std::string_view key, int defaultValue = 0);
    static void setInt(std::string_view key, int value);
    static float getFloat(std::string_view key, float defaultValue = 0);
    static void setFloat(std::string_view key, float value);
    static std::string getString(std::string_view key, std::string_view defaultValue = {});
    static void setString(std::string_view key, std::string_view value);
    static bool hasKey(std::string_view key);
    static void deleteKey(std::string_view key);
    static void deleteAll();
    // Writes the file (atomically) when something changed; false when it cannot be written.
    static bool save();
    // Drops what is in memory; the next access reads the file again.
    static void reload();
    static std::string filePath();
};

}  // namespace engine
