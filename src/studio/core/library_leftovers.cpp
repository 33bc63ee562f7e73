/*
 * Deletes files that interrupted writes and forgotten songs leave in the library and audio
 * folders. libraryFilesInUse first gathers the ids and file names still needed;
 * sweepLibraryLeftovers then tests each regular file directly inside the two folders against them.
 * Both passes share one tally of removed files and bytes. With a null inUse only temporaries go,
 * because nothing then shows which songs still exist.
 */
#include "studio/core/library_leftovers.h"

#include <system_error>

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
    // The dash must sit at index 36, right after the id, so a name that is only a UUID yields no
    // id and its file stays.
    if (name.size() <= kUuidTextLength || name[kUuidTextLength] != '-') return std::nullopt;
    return Uuid::parse(name.substr(0, kUuidTextLength));
}

// Removes `path` when `shouldRemove` says so; counts what went.
template <class Predicate>
void sweepFolder(const std::filesystem::path& folder, Predicate shouldRemove, LibraryLeftoverSweep& sweep) {
    std::error_code error;
    // Paths are collected first and removed after the loop, since deleting entries during a
    // directory iteration leaves it unspecified what the iterator still visits.
    std::vector<std::filesystem::path> doomed;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        std::error_code typeError;
        if (!it->is_regular_file(typeError)) continue;
        if (shouldRemove(it->path().filename().string())) doomed.push_back(it->path());
    }
    for (const auto& path : doomed) {
        std::error_code sizeError;
        // Read before the removal, when the file still exists; if this fails, the file is still
        // removed and counted, but adds no bytes.
        const auto size = std::filesystem::file_size(path, sizeError);
        std::error_code removeError;
        if (!std::filesystem::remove(path, removeError) || removeError) continue;
        if (isAtomicWriteTemporaryName(path.filename().string()))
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
            // Each string counts both as an id and as a name, since nothing tells which it is; a
            // needless entry only keeps a file longer.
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
    // For ".a.<UUID>.tmp", 43 characters long, this is 43 - 4 - 36 = 3, so the dot is expected at
    // index 2. The length check above keeps the subtraction from wrapping.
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
    sweepFolder(
        library, [](const std::string& name) { return isAtomicWriteTemporaryName(name); }, sweep);
    sweepFolder(
        audio,
        [inUse](const std::string& name) {
            if (isAtomicWriteTemporaryName(name)) return true;
            // A referenced name is kept whatever id it starts with.
            if (!inUse || inUse->fileNames.count(name)) return false;
            const auto id = leadingTrackID(name);
            // Names without a leading id are kept, as they can't be tied to a song.
            return id && !inUse->trackIDs.count(*id);
        },
        sweep);
    return sweep;
}

}  // namespace zantoro
