#include "studio/library/library_leftovers.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <map>
#include <optional>
#include <string>
#include <system_error>

#include "platform/atomic_file.h"

namespace zantoro {

namespace {

constexpr size_t kUuidTextLength = 36;

void collectStrings(const nlohmann::json& value, std::set<std::string>& out) {
    if (value.is_string()) {
        out.insert(value.get<std::string>());
    } else if (value.is_structured()) {
        for (const auto& each : value) collectStrings(each, out);
    }
}

// The names of the regular files in `folder`; none when it cannot be listed whole.
std::optional<std::vector<std::string>> regularFileNames(const std::filesystem::path& folder) {
    std::error_code error;
    std::vector<std::string> names;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        std::error_code typeError;
        if (it->is_regular_file(typeError)) names.push_back(it->path().filename().string());
    }
    if (error) return std::nullopt;
    return names;
}

// Removes one regular file (never what a link points to); true when it is gone afterwards.
bool removeRegularFile(const std::filesystem::path& path, int& count, uint64_t& bytes) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT;
    if (!S_ISREG(info.st_mode)) return false;
    std::error_code error;
    if (!std::filesystem::remove(path, error) || error) return false;
    ++count;
    bytes += static_cast<uint64_t>(info.st_size);
    return true;
}

// The manifests in the library folder: the library file, its backup and those set aside as unreadable
// (at this launch or an earlier one), read as text only when first asked about: one cut short cannot be
// decoded, yet still says which songs a save named.
class ManifestsOnDisk {
public:
    explicit ManifestsOnDisk(std::filesystem::path folder) : folder_(std::move(folder)) {}

    // True when a manifest names the song; none when one could not be read (it may name it).
    std::optional<bool> nameSong(const Uuid& id) {
        load();
        const std::string upper = id.text();
        std::string lower = upper;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (const auto& text : *texts_)
            if (text.find(upper) != std::string::npos || text.find(lower) != std::string::npos) return true;
        if (unreadable_) return std::nullopt;
        return false;
    }

private:
    static bool isManifestName(const std::string& name) {
        constexpr std::string_view setAside = ".unreadable-";
        return name == kLibraryManifestName || name == kLibraryBackupName ||
               (name.rfind("library.", 0) == 0 && name.find(setAside) != std::string::npos &&
                name.size() > 5 && name.substr(name.size() - 5) == ".json");
    }
    void load() {
        if (texts_) return;
        texts_.emplace();
        const auto names = regularFileNames(folder_);
        if (!names) {
            unreadable_ = true;
            return;
        }
        for (const auto& name : *names) {
            if (!isManifestName(name)) continue;
            try {
                texts_->push_back(readWholeFile(folder_ / name));
            } catch (...) {
                unreadable_ = true;
            }
        }
    }

    std::filesystem::path folder_;
    std::optional<std::vector<std::string>> texts_;
    bool unreadable_ = false;
};

}  // namespace

LibraryFilesInUse libraryFilesInUse(const std::vector<MasterTrack>& library,
                                    const AudioReferenceMap& references,
                                    const std::vector<nlohmann::json>& carriedTracks) {
    LibraryFilesInUse inUse;
    for (const MasterTrack& track : library) inUse.trackIDs.insert(track.id);
    for (const auto& [id, reference] : references) {
        inUse.trackIDs.insert(id);
        inUse.fileNames.insert(reference.sourceFilename);
        if (reference.masteredFilename) inUse.fileNames.insert(*reference.masteredFilename);
        for (const auto& [version, name] : reference.masteredVersionFilenames) inUse.fileNames.insert(name);
    }
    // A carried track is kept as it was stored: any id or name in it may be one of its files.
    for (const auto& track : carriedTracks) {
        std::set<std::string> strings;
        collectStrings(track, strings);
        for (const auto& text : strings) {
            if (auto id = Uuid::parse(text)) inUse.trackIDs.insert(*id);
            inUse.fileNames.insert(text);
        }
    }
    return inUse;
}

bool isAtomicWriteTemporaryName(std::string_view name) {
    constexpr std::string_view suffix = ".tmp";
    // "." + at least one character + "." + UUID + ".tmp"
    if (name.size() < 1 + 1 + 1 + kUuidTextLength + suffix.size() || name.front() != '.') return false;
    if (name.substr(name.size() - suffix.size()) != suffix) return false;
    const size_t idStart = name.size() - suffix.size() - kUuidTextLength;
    return name[idStart - 1] == '.' && Uuid::parse(name.substr(idStart, kUuidTextLength)).has_value();
}

std::optional<SongAudioName> songAudioName(std::string_view fileName) {
    if (fileName.size() <= kUuidTextLength || fileName[kUuidTextLength] != '-') return std::nullopt;
    const auto id = Uuid::parse(fileName.substr(0, kUuidTextLength));
    if (!id) return std::nullopt;
    const std::string_view rest = fileName.substr(kUuidTextLength);
    if (rest == "-source.float32.wav") return SongAudioName{*id, std::nullopt};
    for (const DynamicsStyle version : allDynamicsStyles)
        if (fileName == masterAudioFilename(*id, version)) return SongAudioName{*id, version};
    return std::nullopt;
}

LibraryStartUpSweep sweepLibraryAtStartUp(const LibraryFolders& folders, DeletionJournal& journal,
                                          const LibraryFilesInUse& inUse, bool libraryReadWhole) {
    LibraryStartUpSweep sweep;
    std::filesystem::path library, audio;
    try {
        library = folders.libraryDirectory();
        audio = folders.audioDirectory();
    } catch (...) {
        return sweep;
    }
    for (const auto& folder : {library, audio})
        if (auto names = regularFileNames(folder))
            for (const auto& name : *names)
                if (isAtomicWriteTemporaryName(name))
                    removeRegularFile(folder / name, sweep.temporaries, sweep.bytes);

    journal.load();
    std::vector<Uuid> done;
    std::set<std::string> stillListed;
    ManifestsOnDisk manifests(library);
    for (const DeletionEntry& entry : journal.entries()) {
        if (entry.reason == DeletionReason::exportWrite) {
            if (removeRegularFile(*entry.temporary, sweep.journaled, sweep.bytes))
                done.push_back(entry.entryID);
            continue;
        }
        // An import whose song a manifest on disk names was saved: its source is the library's now, even
        // when the library file that named it is lost or cut short (the song is listed as recovered).
        if (entry.reason == DeletionReason::import && !inUse.trackIDs.count(*entry.trackID)) {
            const std::optional<bool> named = manifests.nameSong(*entry.trackID);
            if (named.value_or(false)) {
                done.push_back(entry.entryID);
                continue;
            }
            // A manifest that could not be read may name it: nothing of it goes, and the entry stays.
            if (!named) {
                stillListed.insert(entry.audioFiles.begin(), entry.audioFiles.end());
                continue;
            }
        }
        // The song is still named: the save that was to drop it never landed, and nothing of it goes.
        if (libraryReadWhole && inUse.trackIDs.count(*entry.trackID)) {
            done.push_back(entry.entryID);
            continue;
        }
        bool finished = libraryReadWhole;
        for (const auto& name : entry.audioFiles) {
            // A file the library names is a song's it keeps: the entry is done without it.
            if (inUse.fileNames.count(name)) continue;
            if (libraryReadWhole && removeRegularFile(audio / name, sweep.journaled, sweep.bytes)) continue;
            stillListed.insert(name);
            finished = false;
        }
        if (finished) done.push_back(entry.entryID);
    }
    journal.settle(done);

    const auto audioNames = regularFileNames(audio);
    if (!audioNames) return sweep;
    std::map<Uuid, std::vector<std::string>> unnamed;
    for (const auto& name : *audioNames) {
        const auto song = songAudioName(name);
        if (!song || inUse.trackIDs.count(song->trackID) || inUse.fileNames.count(name) ||
            stillListed.count(name))
            continue;
        unnamed[song->trackID].push_back(name);
    }
    for (auto& [id, files] : unnamed) {
        std::sort(files.begin(), files.end());
        sweep.unnamed.push_back({id, std::move(files)});
    }
    return sweep;
}

}  // namespace zantoro
