/*
 * Keeps typed key/value pairs in one in-memory JSON object, backed by a file in the persistent
 * data folder. Getters and setters take the shared state's mutex, then go through loaded(), which
 * reads the file on first use or when the folder has changed. Setters and deletions touch only
 * memory and mark the state dirty; save() alone writes it out. Helpers in the unnamed namespace
 * take no lock themselves, so those that touch the state rely on the public method holding it.
 */
#include "platform/engine/settings.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/engine/application.h"
#include "platform/engine/log/log.h"

namespace engine {

namespace {

namespace fs = std::filesystem;

struct SettingsState {
    // Recursive, so code called under the lock can enter StoredSettings again on the same thread
    // without deadlock.
    std::recursive_mutex mutex;
    bool loaded = false;
    bool dirty = false;
    // The file the values were loaded for. save() writes here, even if the data folder has changed
    // since.
    std::string path;
    nlohmann::json values = nlohmann::json::object();
};

SettingsState& settings() {
    static SettingsState* s = new SettingsState();  // never destroyed: saved during exit
    return *s;
}

std::string currentPath() { return Application::persistentDataPath() + "/stored_settings.json"; }

// Loads the file of the current data folder; a different folder than last time means other settings.
SettingsState& loaded() {
    // Callers must hold the mutex. A change of folder replaces the values and clears the dirty
    // flag, so pending changes have to be saved before the switch if they are to be kept.
    SettingsState& s = settings();
    std::string path = currentPath();
    if (s.loaded && s.path == path) return s;
    // Set before the file is looked for, so a missing file counts as loaded and is not looked for
    // again at each access.
    s.loaded = true;
    s.dirty = false;
    s.path = path;
    s.values = nlohmann::json::object();
    std::error_code ec;
    if (!fs::exists(path, ec)) return s;
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    // With exceptions off, bad text gives a discarded value, which is not an object. Valid JSON of
    // another kind, such as [1], takes the same branch, as does an empty file.
    auto parsed = nlohmann::json::parse(buffer.str(), nullptr, false);
    if (parsed.is_object()) {
        s.values = std::move(parsed);
    } else {
        // Keep the damaged file for inspection rather than overwrite it on the next save.
        std::string aside = path + ".corrupt";
        fs::rename(path, aside, ec);
        Log::warning("Stored settings file is damaged; starting empty (kept as " + aside + ")");
    }
    return s;
}

// Written and flushed to the disk before the rename, so a crash leaves the old file or the new one.
bool writeDurably(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // Each call stands before "&& ok", so it runs even after an earlier failure and the file is
    // always closed. fflush hands the stdio buffer to the kernel, and only then can fsync push it
    // to the disk.
    ok = std::fflush(f) == 0 && ok;
    ok = ::fsync(::fileno(f)) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    return ok;
}

// The pointer refers into the stored values, so use it under the lock and before anything changes
// them. A key holding JSON null still gives a non-null pointer.
const nlohmann::json* lookup(SettingsState& s, std::string_view key) {
    auto it = s.values.find(key);
    return it == s.values.end() ? nullptr : &*it;
}

}  // namespace

int StoredSettings::getInt(std::string_view key, int defaultValue) {
    SettingsState& s = settings();
    std::lock_guard lock(s.mutex);
    const auto* v = lookup(loaded(), key);
    if (!v || !v->is_number_integer()) return defaultValue;
    auto n = v->get<int64_t>();
    // A stored 3000000000 does not fit an int, so it gives the default instead of a truncated
    // number.
    if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max()) return defaultValue;
    return static_cast<int>(n);
}

void StoredSettings::setInt(std::string_view key, int value) {
    SettingsState& s = settings();
    std::lock_guard lock(s.mutex);
    loaded().values[std::string(key)] = value;
    // Must come after loaded(), which clears the flag whenever it reads the file afresh; set
    // earlier, the mark could be lost and save() would skip the change.
    s.dirty = true;
}

float StoredSettings::getFloat(std::string_view key, float defaultValue) {
    SettingsState& s = settings();
    std::lock_guard lock(s.mutex);
    const auto* v = lookup(loaded(), key);
    // Strict about the kind of number: 3 written by hand in the file gives the default, while 3.0
    // is accepted.
    if (!v || !v->is_number_float()) return defaultValue;
    return v->get<float>();
}

void StoredSettings::setFloat(std::string_view key, float value) {
    SettingsState& s = settings();
    std::lock_guard lock(s.mutex);
    // Stored as a JSON floating-point number so it reads back as a float, not an int.
    loaded().values[std::string(key)] = static_cast<double>(value);
    s.dirty = true;
}

std::string StoredSettings::getString(std::string_view key, std::string_view defaultValue) {
    SettingsState& s = settings();
    std::lock_guard lock(s.mutex);
    const auto* v = lookup(loaded(), key);
    if (!v || !v->is_string()) return std::string(defaultValue);
    return v->get<std::string>();
}

void StoredSettings::setString(std::string_view key, std::string_view value) {
    SettingsState& s = settings();
    std::lock_guard lock(s.mutex);
    loaded().values[std::string(key)] = std::string(value);
    s.dirty = true;
}

bool StoredSettings::hasKey(std::string_view key) {
    SettingsState& s = settings();
    std::lock_guard lock(s.mutex);
    return lookup(loaded(), key) != nullptr;
}

void StoredSettings::deleteKey(std::string_view key) {
    SettingsState& s = settings();
    std::lock_guard lock(s.mutex);
    auto& values = loaded().values;
    auto it = values.find(key);
    // Deleting an absent key leaves the state as it was and causes no write.
    if (it != values.end()) {
        values.erase(it);
        s.dirty = true;
    }
}

void StoredSettings::deleteAll() {
    SettingsState& s = settings();
    std::lock_guard lock(s.mutex);
    // The file keeps its old content until save() runs.
    loaded().values = nlohmann::json::object();
    s.dirty = true;
}

bool StoredSettings::save() {
    SettingsState& s = settings();
    std::lock_guard lock(s.mutex);
    // Nothing loaded or nothing changed counts as success, without touching the disk.
    if (!s.loaded || !s.dirty) return true;
    std::error_code ec;
    fs::create_directories(fs::path(s.path).parent_path(), ec);
    // The temporary file sits beside the target, so the rename stays within one folder and
    // replaces the old file in a single step.
    std::string tmp = s.path + ".tmp";
    // Bytes that are not UTF-8 would make the JSON writer throw; they are stored replaced instead.
    const std::string text = s.values.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    if (!writeDurably(tmp, text)) {
        fs::remove(tmp, ec);
        Log::warning("Cannot write the stored settings to " + tmp);
        return false;
    }
    fs::rename(tmp, s.path, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(tmp, ignored);
        Log::warning("Cannot write the stored settings to " + s.path + ": " + ec.message());
        return false;
    }
    // Cleared only after the rename succeeds; on the failure paths the flag stays set, so a later
    // save() tries again.
    s.dirty = false;
    return true;
}

void StoredSettings::reload() {
    SettingsState& s = settings();
    std::lock_guard lock(s.mutex);
    // Clearing this flag makes loaded() read again although the path is unchanged. Unsaved changes
    // are dropped.
    s.loaded = false;
    s.dirty = false;
    s.values = nlohmann::json::object();
}

std::string StoredSettings::filePath() { return currentPath(); }

}  // namespace engine
