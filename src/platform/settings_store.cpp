/*
 * Keeps flat settings in memory as one JSON object and mirrors them to a file. Loading replaces
 * the whole object; each change rewrites the whole file under the same mutex, while getters read
 * memory only. A failed load leaves the object empty and a failed write is kept for
 * lastWriteError(), so callers see no exception from either. Methods ending in Locked expect the
 * caller to hold mutex_.
 */
#include "platform/settings_store.h"

#include <cstdlib>
#include <exception>
#include <memory>

#include "platform/atomic_file.h"
#include "platform/user_folders.h"
#include "platform/utf8.h"

namespace zantoro {

namespace {

// Settings files are tiny; anything huge is not ours.
constexpr std::uintmax_t kMaxSettingsBytes = 16 * 1024 * 1024;

// Guards the override and the instance pointer, not the settings. It is taken before the store's
// own mutex, and that order must hold to avoid a deadlock.
std::mutex& sharedMutex() {
    static std::mutex mutex;
    return mutex;
}

std::optional<std::filesystem::path>& sharedOverride() {
    static std::optional<std::filesystem::path> path;
    return path;
}

std::unique_ptr<SettingsStore>& sharedInstance() {
    static std::unique_ptr<SettingsStore> instance;
    return instance;
}

// Settings are flat. A document nested deeper than this is not ours, and copying or writing a value
// nested hundreds of thousands of levels deep would overflow the stack.
constexpr int kMaxSettingsDepth = 64;

// Thrown from the parser's callback to abandon the parse. Turning off the parser's exceptions
// covers its own errors only, so this one still reaches the catch in loadLocked().
struct TooDeeplyNested : std::exception {
    const char* what() const noexcept override { return "The settings file is nested too deeply."; }
};

// Reads and writes both pass their keys through here, so a key that validUtf8() changes still
// finds the entry it was stored under.
std::string keyText(std::string_view key) {
    return validUtf8(key);
}

}  // namespace

SettingsStore::SettingsStore(std::filesystem::path file) : file_(std::move(file)) {
    std::lock_guard lock(mutex_);
    loadLocked();
}

std::filesystem::path SettingsStore::defaultPath() {
    return userConfigHome() / "Zantoro" / "settings.json";
}

SettingsStore& SettingsStore::shared() {
    std::lock_guard lock(sharedMutex());
    auto& instance = sharedInstance();
    if (!instance) instance = std::make_unique<SettingsStore>(sharedOverride().value_or(defaultPath()));
    return *instance;
}

void SettingsStore::setSharedPathForTesting(std::optional<std::filesystem::path> file) {
    std::lock_guard lock(sharedMutex());
    // Stored even when no instance exists yet; shared() then picks it up when it makes one.
    sharedOverride() = file;
    // Keep the same object so references handed out earlier stay valid.
    if (auto& instance = sharedInstance()) instance->retarget(file.value_or(defaultPath()));
}

void SettingsStore::retarget(std::filesystem::path file) {
    std::lock_guard lock(mutex_);
    file_ = std::move(file);
    values_ = nlohmann::json::object();
    lastWriteError_.reset();
    loadLocked();
}

std::filesystem::path SettingsStore::path() const {
    std::lock_guard lock(mutex_);
    return file_;
}

void SettingsStore::loadLocked() {
    values_ = nlohmann::json::object();
    try {
        std::string bytes = readWholeFile(file_, kMaxSettingsBytes);
        auto limitDepth = [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
            // Returning false would only discard the value while the parser went on into deeper
            // levels; throwing stops it.
            if (depth > kMaxSettingsDepth) throw TooDeeplyNested();
            return true;
        };
        auto parsed = nlohmann::json::parse(bytes, limitDepth, /*allow_exceptions=*/false);
        // A syntax error yields a discarded value, which is no object either. values_ must stay an
        // object, because access by key throws on an array or a number.
        if (parsed.is_object()) values_ = std::move(parsed);
    } catch (const std::exception&) {
        // Missing or unreadable: start empty. The file stays as it is until the next change.
    }
}

void SettingsStore::reload() {
    std::lock_guard lock(mutex_);
    loadLocked();
}

void SettingsStore::saveLocked() {
    try {
        // A bare file name lives in the working folder, which exists (and create_directories refuses "").
        if (file_.has_parent_path()) std::filesystem::create_directories(file_.parent_path());
        // Invalid UTF-8 is replaced instead of making dump() throw; setValue() can bring in such
        // text, as it doesn't run its value through validUtf8().
        std::string text = values_.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
        text.push_back('\n');
        writeFileAtomically(file_, text);
        lastWriteError_.reset();
    } catch (const std::exception& error) {
        // The change stays in memory, so the next successful save writes it too.
        lastWriteError_ = error.what();
    }
}

std::optional<std::string> SettingsStore::string(std::string_view key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(keyText(key));
    // A missing key and a value of another type look the same to the caller; nothing is converted.
    if (it == values_.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<bool> SettingsStore::boolean(std::string_view key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(keyText(key));
    if (it == values_.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

bool SettingsStore::contains(std::string_view key) const {
    std::lock_guard lock(mutex_);
    return values_.contains(keyText(key));
}

// Returns a copy, which stays valid once the lock is released. A stored JSON null comes back as a
// null value, not as nullopt.
std::optional<nlohmann::json> SettingsStore::value(std::string_view key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(keyText(key));
    if (it == values_.end()) return std::nullopt;
    return *it;
}

void SettingsStore::setString(std::string_view key, std::string_view value) {
    std::lock_guard lock(mutex_);
    values_[keyText(key)] = validUtf8(value);
    saveLocked();
}

void SettingsStore::setBool(std::string_view key, bool value) {
    std::lock_guard lock(mutex_);
    values_[keyText(key)] = value;
    saveLocked();
}

void SettingsStore::setValue(std::string_view key, nlohmann::json value) {
    std::lock_guard lock(mutex_);
    values_[keyText(key)] = std::move(value);
    saveLocked();
}

void SettingsStore::remove(std::string_view key) {
    std::lock_guard lock(mutex_);
    // Removing an absent key leaves the file unwritten.
    if (values_.erase(keyText(key)) > 0) saveLocked();
}

std::optional<std::string> SettingsStore::lastWriteError() const {
    std::lock_guard lock(mutex_);
    return lastWriteError_;
}

}  // namespace zantoro
