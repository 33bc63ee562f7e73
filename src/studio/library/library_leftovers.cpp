#include "studio/library/library_leftovers.h"

#include <algorithm>
#include <cstring>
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

std::optional<Uuid> leadingTrackID(std::string_view name) {
    if (name.size() <= kUuidTextLength || name[kUuidTextLength] != '-') return std::nullopt;
    return Uuid::parse(name.substr(0, kUuidTextLength));
}

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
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

// Every UUID in the file, read in pieces that overlap by a UUID's length so none is cut in two. False
// when the file cannot be read to its end.
bool collectUuidsOfFile(const std::filesystem::path& path, std::set<Uuid>& into) {
    try {
        const auto file = OpenedFile::open(path);
        constexpr size_t kPiece = 1 << 20;
        std::string buffer(kPiece + kUuidTextLength, '\0');
        size_t carried = 0;
        for (uint64_t offset = 0; offset < file->size();) {
            const size_t wanted = static_cast<size_t>(std::min<uint64_t>(kPiece, file->size() - offset));
            const size_t got = file->read(offset, buffer.data() + carried, wanted);
            if (got != wanted) return false;
            offset += got;
            const size_t length = carried + got;
            collectUuids(std::string_view(buffer.data(), length), into);
            carried = std::min(length, kUuidTextLength - 1);
            std::memmove(buffer.data(), buffer.data() + length - carried, carried);
        }
        return true;
    } catch (...) {
        return false;
    }
}

// Removes the named files of `folder`; counts what went.
void removeFiles(const std::filesystem::path& folder, const std::vector<std::string>& names,
                 LibraryLeftoverSweep& sweep) {
    for (const auto& name : names) {
        const std::filesystem::path path = folder / name;
        std::error_code sizeError;
        const auto size = std::filesystem::file_size(path, sizeError);
        std::error_code removeError;
        if (!std::filesystem::remove(path, removeError) || removeError) continue;
        if (isAtomicWriteTemporaryName(name))
            ++sweep.temporaries;
        else
            ++sweep.orphans;
        if (!sizeError) sweep.bytes += size;
    }
}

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

void collectUuids(std::string_view text, std::set<Uuid>& into) {
    // "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx": found by its first hyphen, then parsed whole.
    for (size_t hyphen = text.find('-', 8); hyphen != std::string_view::npos;
         hyphen = text.find('-', hyphen + 1)) {
        const size_t start = hyphen - 8;
        if (start + kUuidTextLength > text.size()) break;
        if (text[hyphen + 5] != '-' || text[hyphen + 10] != '-' || text[hyphen + 15] != '-') continue;
        if (auto id = Uuid::parse(text.substr(start, kUuidTextLength))) into.insert(*id);
    }
}

ManifestMentions manifestMentions(const std::filesystem::path& libraryDirectory, bool skipLive) {
    ManifestMentions mentions;
    const auto names = regularFileNames(libraryDirectory);
    if (!names) {
        mentions.everyOneRead = false;
        return mentions;
    }
    for (const auto& name : *names) {
        if (!endsWith(name, ".json") || isAtomicWriteTemporaryName(name)) continue;
        ++mentions.manifests;
        if (name == kLibraryManifestName || name == kLibraryBackupName) mentions.liveOrBackup = true;
        if (skipLive && name == kLibraryManifestName) continue;
        if (!collectUuidsOfFile(libraryDirectory / name, mentions.trackIDs)) mentions.everyOneRead = false;
    }
    return mentions;
}

bool isAtomicWriteTemporaryName(std::string_view name) {
    constexpr std::string_view suffix = ".tmp";
    // "." + at least one character + "." + UUID + ".tmp"
    if (name.size() < 1 + 1 + 1 + kUuidTextLength + suffix.size() || name.front() != '.') return false;
    if (name.substr(name.size() - suffix.size()) != suffix) return false;
    const size_t idStart = name.size() - suffix.size() - kUuidTextLength;
    return name[idStart - 1] == '.' && Uuid::parse(name.substr(idStart, kUuidTextLength)).has_value();
}

LibraryLeftoverSweep sweepLibraryLeftovers(const LibraryFolders& folders, const LibraryFilesInUse* inUse) {
    LibraryLeftoverSweep sweep;
    std::filesystem::path library, audio;
    try {
        library = folders.libraryDirectory();
        audio = folders.audioDirectory();
    } catch (...) {
        return sweep;
    }
    auto temporaries = [](std::vector<std::string> names) {
        std::erase_if(names, [](const std::string& name) { return !isAtomicWriteTemporaryName(name); });
        return names;
    };
    if (auto names = regularFileNames(library)) removeFiles(library, temporaries(*names), sweep);
    const auto audioNames = regularFileNames(audio);
    if (!audioNames) return sweep;

    // A library in use was read whole, library.json included (when there is one).
    const ManifestMentions mentions = inUse ? manifestMentions(library, true) : ManifestMentions{};
    std::vector<std::string> doomed = temporaries(*audioNames);
    if (inUse && mentions.everyOneRead) {
        std::set<Uuid> mastered;
        for (const auto& name : *audioNames)
            if (auto id = leadingTrackID(name); id && endsWith(name, "-master.float32.wav"))
                mastered.insert(*id);
        for (const auto& name : *audioNames) {
            if (isAtomicWriteTemporaryName(name) || inUse->fileNames.count(name)) continue;
            const auto id = leadingTrackID(name);
            if (!id || inUse->trackIDs.count(*id) || mentions.trackIDs.count(*id)) continue;
            if (!mentions.liveOrBackup && mastered.count(*id)) {
                sweep.unnamedSongsKept.insert(*id);
                continue;
            }
            doomed.push_back(name);
        }
    }
    removeFiles(audio, doomed, sweep);
    return sweep;
}

void sweepLeftoversOfAnInterruptedSession(const LibraryFolders& folders,
                                          const std::vector<MasterTrack>& library,
                                          const AudioReferenceMap& references,
                                          const std::vector<nlohmann::json>& carriedTracks,
                                          bool libraryReadWhole, const StudioDiagnostics& diagnostics) {
    // A manifest that could not be read may name any file, and is kept for repair with everything it
    // might need (the sweep also keeps what any other manifest in the folder names).
    std::optional<LibraryFilesInUse> inUse;
    if (libraryReadWhole) inUse = libraryFilesInUse(library, references, carriedTracks);
    const LibraryLeftoverSweep sweep = sweepLibraryLeftovers(folders, inUse ? &*inUse : nullptr);
    if (!sweep.unnamedSongsKept.empty())
        diagnostics("Zantoro found the audio of " + std::to_string(sweep.unnamedSongsKept.size()) +
                    " mastered songs that no library file names; it is kept in the library's audio folder.");
    if (sweep.temporaries + sweep.orphans == 0) return;
    diagnostics("Zantoro removed what an interrupted session left in the library: " +
                std::to_string(sweep.temporaries) + " temporary and " + std::to_string(sweep.orphans) +
                " unused audio files, " + std::to_string(sweep.bytes) + " bytes.");
}

}  // namespace zantoro
