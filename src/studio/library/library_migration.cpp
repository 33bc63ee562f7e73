/*
 * Takes over an older data folder's library by reading that folder and writing copies into the
 * current one. The entry point runs through a row of conditions that each end with nothing to do,
 * loads the older library where it stands, then copies manifest, audio files and uploads in that
 * order and writes the marker after them. The result is read back from the new folder. The helpers
 * report failure by throwing, and one catch block turns a throw during copying into a diagnostic
 * and the older library's state.
 */
#include "studio/library/library_migration.h"

#include <ctime>
#include <set>
#include <system_error>

#include "model/persisted_library_manifest.h"
#include "platform/atomic_file.h"

namespace zantoro {

namespace {

// An error while examining the path, such as a folder that may not be searched, reads as false:
// callers see it as absent and get no exception.
bool pathExists(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

// Resolves symbolic links and dot segments, so two spellings of one folder compare equal; parts
// that do not exist yet are accepted. When either path fails to resolve, only the spelling is
// compared: "/a/b/../c" still equals "/a/c", but no link is followed.
bool samePlace(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code error;
    const auto left = std::filesystem::weakly_canonical(a, error);
    if (error) return a.lexically_normal() == b.lexically_normal();
    const auto right = std::filesystem::weakly_canonical(b, error);
    if (error) return a.lexically_normal() == b.lexically_normal();
    return left == right;
}

// With copy_options::none an existing destination is an error and is not overwritten, so callers
// test for the target first.
void copyFile(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code error;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::none, error);
    if (error) throw posixError(error.value(), "copy " + from.filename().string());
}

std::string markerText(std::chrono::system_clock::time_point now) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    auto pad = [](int value) {
        return std::string(1, static_cast<char>('0' + value / 10 % 10)) + static_cast<char>('0' + value % 10);
    };
    // tm_year counts from 1900 and tm_mon from 0: the values 124, 2 and 5 for year, month and day
    // give "2024-03-05", pad(5) supplying the leading zero.
    return "migrated " + std::to_string(utc.tm_year + 1900) + "-" + pad(utc.tm_mon + 1) + "-" +
           pad(utc.tm_mday) + " " + pad(utc.tm_hour) + ":" + pad(utc.tm_min) + ":" + pad(utc.tm_sec) +
           " +0000\n";
}

}  // namespace

void copyLibraryManifest(const std::filesystem::path& source, const std::filesystem::path& destination,
                         const std::optional<PersistedLibraryState>& currentState) {
    // A missing state counts like one without tracks: in both cases the destination is replaced.
    if (currentState && currentState->holdsTracks()) return;
    writeFileAtomically(destination, readWholeFile(source));
}

void copyLegacyLibraryFiles(const std::filesystem::path& manifest, const std::filesystem::path& sourceAudio,
                            const std::filesystem::path& destinationAudio, bool hardLinkFirst,
                            const StudioDiagnostics& diagnostics) {
    if (!pathExists(sourceAudio)) return;
    const auto decoded = PersistedLibraryManifest::fromFileBytes(readWholeFile(manifest));
    // A set, because one file can be named both as the track's master and among its versions.
    std::set<std::string> names;
    for (const auto& track : decoded.tracks) {
        names.insert(track.sourceFilename);
        if (track.masteredFilename) names.insert(*track.masteredFilename);
        if (track.masteredVersionFilenames)
            for (const auto& [version, name] : *track.masteredVersionFilenames) names.insert(name);
    }
    for (const auto& name : names) {
        const auto from = sourceAudio / name;
        const auto to = destinationAudio / name;
        // A name the source lacks is passed over silently, and a file already at the destination
        // is kept as it is.
        if (!pathExists(from) || pathExists(to)) continue;
        if (hardLinkFirst) {
            std::error_code error;
            std::filesystem::create_hard_link(from, to, error);
            // A failed link, for example between two file systems, is not fatal: it is reported
            // and the file is copied below.
            if (!error) continue;
            if (diagnostics) diagnostics("Zantoro hard-link fallback for " + name + ": " + error.message());
        }
        copyFile(from, to);
    }
}

void migrateLegacyUploads(const std::filesystem::path& legacyUploads, const LibraryFolders& folders) {
    if (!pathExists(legacyUploads)) return;
    const std::filesystem::path uploads = folders.uploadsDirectory();
    std::error_code error;
    std::filesystem::directory_iterator it(legacyUploads, error);
    if (error) throw posixError(error.value(), "list " + legacyUploads.string());
    for (std::filesystem::directory_iterator end; it != end; it.increment(error)) {
        if (error) throw posixError(error.value(), "list " + legacyUploads.string());
        const auto target = uploads / it->path().filename();
        if (!pathExists(target)) copyFile(it->path(), target);
    }
    // A failing increment turns the iterator into the end iterator, so the loop stops before the
    // check in its body can run. This check keeps a partly listed folder from passing as complete.
    if (error) throw posixError(error.value(), "list " + legacyUploads.string());
}

std::optional<PersistedLibraryState> migrateLegacyLibraryIfNeeded(
    const std::filesystem::path& libraryDirectory, const std::filesystem::path& audioDirectory,
    const std::optional<PersistedLibraryState>& currentState, const LibraryFolders& folders,
    const StudioTextLookup& text, const StudioDiagnostics& diagnostics,
    std::chrono::system_clock::time_point now) {
    if (pathExists(libraryDirectory / kLegacyLibraryMigratedMarker)) return std::nullopt;
    if (currentState && currentState->holdsTracks()) return std::nullopt;
    const auto& legacy = folders.legacyZantoroFolder();
    if (!legacy) return std::nullopt;
    const auto legacyLibrary = *legacy / "Library";
    const auto legacyAudio = *legacy / "LibraryAudio";
    // Keeps a library from being migrated onto itself when both paths lead to the same folder.
    if (samePlace(legacyLibrary, libraryDirectory)) return std::nullopt;
    const auto legacyManifest = legacyLibrary / kLibraryManifestName;
    if (!pathExists(legacyManifest)) return std::nullopt;

    // Stands before the try block, so an older library that cannot be read throws to the caller.
    // It is loaded against its own audio folder, so which sources and masters count as present is
    // judged by the older files.
    std::optional<PersistedLibraryState> older =
        loadPersistedLibraryState(legacyLibrary, legacyAudio, kLibraryManifestName, text, diagnostics);
    if (!older || !older->holdsTracks()) return std::nullopt;

    try {
        std::filesystem::create_directories(libraryDirectory);
        std::filesystem::create_directories(audioDirectory);
        copyLibraryManifest(legacyManifest, libraryDirectory / kLibraryManifestName, currentState);
        copyLegacyLibraryFiles(legacyManifest, legacyAudio, audioDirectory, false, diagnostics);
        migrateLegacyUploads(*legacy / "Uploads", folders);
        // Any throw from the steps above skips this line, so the marker does not appear after a
        // copy that stopped part-way.
        writeFileAtomically(libraryDirectory / kLegacyLibraryMigratedMarker, markerText(now));
        auto copied = loadPersistedLibraryState(libraryDirectory, audioDirectory, kLibraryManifestName, text,
                                                diagnostics);
        if (copied && copied->holdsTracks()) {
            if (diagnostics) diagnostics("Zantoro migrated the older library into this data folder.");
            return copied;
        }
        return older;
    } catch (...) {
        if (diagnostics)
            diagnostics("Zantoro legacy library migration copy failed: " +
                        describeError(std::current_exception()));
        return older;
    }
}

}  // namespace zantoro
