#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zantoro {

// The user's settings: one JSON object in a file, values keep their JSON type (a stored "true" string is
// not a boolean). Reads come from memory; every change rewrites the file atomically. A missing, unreadable
// or corrupt file reads as empty and is left alone until the next change. Safe from any thread.
class SettingsStore {
public:
    explicit SettingsStore(std::filesystem::path file);

    // $XDG_CONFIG_HOME/Zantoro/settings.json, else ~/.config/Zantoro/settings.json.
    static std::filesystem::path defaultPath();

    // The application's store, created on first use at defaultPath() or at the path set for testing.
    static SettingsStore& shared();
    // Points the shared store at another file (reloaded from it); no value returns to defaultPath().
    static void setSharedPathForTesting(std::optional<std::filesystem::path> file);

    std::filesystem::path path() const;

    std::optional<std::string> string(std::string_view key) const;
    std::optional<bool> boolean(std::string_view key) const;
    bool contains(std::string_view key) const;
    // The stored value with its type, whatever it is.
    std::optional<nlohmann::json> value(std::string_view key) const;

    // Invalid UTF-8 in keys or values is stored with U+FFFD in its place. Changes stay in memory even when
    // the file cannot be written; the failure is kept in lastWriteError().
    void setString(std::string_view key, std::string_view value);
    void setBool(std::string_view key, bool value);
    void setValue(std::string_view key, nlohmann::json value);
    void remove(std::string_view key);

    // Text of the last failed write, cleared by the next successful one.
    std::optional<std::string> lastWriteError() const;

    // Rereads the file (for example after another process changed it).
    void reload();

private:
    void loadLocked();
    void saveLocked();
    void retarget(std::filesystem::path file);

    mutable std::mutex mutex_;
    std::filesystem::path file_;
    nlohmann::json values_ = nlohmann::json::object();
    std::optional<std::string> lastWriteError_;
};

}  // namespace zantoro
