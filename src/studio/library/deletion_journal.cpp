/*
 * Keeps a list of files that may have to be deleted later, in memory and as JSON in the library
 * folder, so that work cut off by a kill can be cleaned up at a later start. load fills the list,
 * record adds an entry before the work it covers, and settle takes entries out again. Both of
 * these write the file first and change the list only once the write has succeeded. One mutex
 * guards the list and its file, as imports record from pool threads. Parsing filters what it
 * reads, because the entries name files to delete.
 */
#include "studio/library/deletion_journal.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <system_error>

#include <nlohmann/json.hpp>

#include "model/plain_file_name.h"
#include "platform/atomic_file.h"

namespace zantoro {

namespace {

constexpr size_t kUuidTextLength = 36;
constexpr std::string_view kExportMarker = ".zantoro-";
// A journal is a few entries; anything this large was not written by the studio.
constexpr std::uintmax_t kLargestJournalBytes = 16 << 20;

// These words are the file format. If one changes, reasonOf no longer knows the old word and
// parsing skips the entries that carry it.
std::string_view reasonText(DeletionReason reason) {
    switch (reason) {
        case DeletionReason::removal:
            return "removal";
        case DeletionReason::import:
            return "import";
        case DeletionReason::exportWrite:
            return "export";
    }
    return "removal";
}

// Searches through reasonText, so the words stand in one place. A new reason must also join the
// list below, or its entries are dropped on reading.
std::optional<DeletionReason> reasonOf(std::string_view text) {
    for (const DeletionReason reason :
         {DeletionReason::removal, DeletionReason::import, DeletionReason::exportWrite})
        if (reasonText(reason) == text) return reason;
    return std::nullopt;
}

std::optional<Uuid> uuidMember(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return Uuid::parse(it->get<std::string>());
}

}  // namespace

std::string deletionJournalText(const std::vector<DeletionEntry>& entries) {
    nlohmann::json list = nlohmann::json::array();
    for (const DeletionEntry& entry : entries) {
        nlohmann::json object{{"entryID", entry.entryID.text()}, {"reason", reasonText(entry.reason)}};
        if (entry.trackID) object["trackID"] = entry.trackID->text();
        if (!entry.audioFiles.empty()) object["audioFiles"] = entry.audioFiles;
        if (entry.temporary) object["temporary"] = entry.temporary->string();
        list.push_back(std::move(object));
    }
    // dump throws on strings that are not valid UTF-8. For record that happens before the file or
    // the list has changed.
    return nlohmann::json{{"entries", std::move(list)}}.dump(2) + "\n";
}

std::vector<DeletionEntry> parseDeletionJournal(std::string_view text) {
    // Malformed JSON throws, as does a document without the list below. A single bad entry is only
    // skipped, so the others survive it.
    const nlohmann::json document = nlohmann::json::parse(text);
    if (!document.is_object() || !document.contains("entries") || !document["entries"].is_array())
        throw std::runtime_error("The deletion journal holds no list of entries.");
    std::vector<DeletionEntry> entries;
    for (const auto& object : document["entries"]) {
        if (!object.is_object()) continue;
        const auto entryID = uuidMember(object, "entryID");
        const auto reasonIt = object.find("reason");
        if (!entryID || reasonIt == object.end() || !reasonIt->is_string()) continue;
        const auto reason = reasonOf(reasonIt->get<std::string>());
        if (!reason) continue;
        DeletionEntry entry;
        entry.entryID = *entryID;
        entry.reason = *reason;
        entry.trackID = uuidMember(object, "trackID");
        if (auto files = object.find("audioFiles"); files != object.end() && files->is_array())
            for (const auto& file : *files)
                if (file.is_string() && isPlainFileName(file.get<std::string>()))
                    entry.audioFiles.push_back(file.get<std::string>());
        if (auto temporary = object.find("temporary"); temporary != object.end() && temporary->is_string()) {
            const std::filesystem::path path(temporary->get<std::string>());
            // Only a hidden temporary of the studio's own naming, at a full path, is ever touched.
            if (path.is_absolute() && DeletionJournal::isExportTemporaryName(path.filename().string()))
                entry.temporary = path;
        }
        // Judged after the filters above: an import entry whose only file name was rejected has
        // nothing left to delete and is dropped.
        const bool usable = entry.reason == DeletionReason::exportWrite
                                ? entry.temporary.has_value()
                                : entry.trackID.has_value() && !entry.audioFiles.empty();
        if (usable) entries.push_back(std::move(entry));
    }
    return entries;
}

DeletionJournal::DeletionJournal(LibraryFolders folders) : folders_(std::move(folders)) {}

bool DeletionJournal::load() {
    std::lock_guard lock(mutex_);
    entries_.clear();
    try {
        const std::filesystem::path path = folders_.libraryDirectory() / kFileName;
        std::error_code error;
        // No file means nothing is pending, which is a success with an empty list. An error from
        // exists is not taken as absence, and the read is tried.
        if (!std::filesystem::exists(path, error) && !error) return true;
        entries_ = parseDeletionJournal(readWholeFile(path, kLargestJournalBytes));
        return true;
    } catch (...) {
        entries_.clear();
        return false;
    }
}

// Takes no lock itself: record and settle call it with mutex_ held. A failure is thrown; record
// passes it on, settle turns it into false.
void DeletionJournal::write(const std::vector<DeletionEntry>& entries) const {
    writeFileAtomically(folders_.libraryDirectory() / kFileName, deletionJournalText(entries));
}

void DeletionJournal::record(DeletionEntry entry) {
    std::lock_guard lock(mutex_);
    // Changes are made on a copy, so a write that throws leaves entries_ as it was.
    std::vector<DeletionEntry> next = entries_;
    next.push_back(std::move(entry));
    write(next);
    entries_ = std::move(next);
}

bool DeletionJournal::settle(const std::vector<Uuid>& entryIDs) {
    std::lock_guard lock(mutex_);
    std::vector<DeletionEntry> next = entries_;
    const size_t before = next.size();
    std::erase_if(next, [&](const DeletionEntry& entry) {
        return std::find(entryIDs.begin(), entryIDs.end(), entry.entryID) != entryIDs.end();
    });
    // Erasing can only shrink the list, so equal sizes mean that no ID matched and the file needs
    // no write.
    if (next.size() == before) return true;
    try {
        write(next);
    } catch (...) {
        // The entries stay listed, so a later call can settle them again.
        return false;
    }
    entries_ = std::move(next);
    return true;
}

std::vector<DeletionEntry> DeletionJournal::entries() const {
    // The lock covers the copy only; the caller gets a snapshot that later changes do not touch.
    std::lock_guard lock(mutex_);
    return entries_;
}

std::vector<std::string> DeletionJournal::listedAudioFiles() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const DeletionEntry& entry : entries_)
        names.insert(names.end(), entry.audioFiles.begin(), entry.audioFiles.end());
    return names;
}

std::filesystem::path DeletionJournal::exportTemporaryFor(const std::filesystem::path& destination) {
    // The name stays within NAME_MAX whatever the destination's name is.
    std::string stem = destination.filename().string().substr(0, 200);
    while (!stem.empty() && (static_cast<unsigned char>(stem.back()) & 0xC0) == 0x80) stem.pop_back();
    // The loop above removed trailing UTF-8 continuation bytes; this removes their lead byte, so
    // the cut leaves no half character. A whole one at the end goes too: "é" (C3 A9) is dropped.
    if (!stem.empty() && (static_cast<unsigned char>(stem.back()) & 0xC0) == 0xC0) stem.pop_back();
    // A bare file name gives a relative path, which parseDeletionJournal would not accept, so an
    // entry meant to survive a restart needs a full destination.
    const std::filesystem::path folder = destination.has_parent_path() ? destination.parent_path() : ".";
    return folder / ("." + stem + std::string(kExportMarker) + Uuid::random().text());
}

bool DeletionJournal::isExportTemporaryName(std::string_view name) {
    // The shortest match is 1 + 9 + 36 = 46 characters, a dot, the marker and the ID with an empty
    // stem. Checking the size first keeps the subtractions below from wrapping.
    if (name.size() < 1 + kExportMarker.size() + kUuidTextLength || name.front() != '.') return false;
    const size_t idStart = name.size() - kUuidTextLength;
    return name.substr(idStart - kExportMarker.size(), kExportMarker.size()) == kExportMarker &&
           Uuid::parse(name.substr(idStart)).has_value();
}

}  // namespace zantoro
