#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "model/persisted_library_manifest.h"
#include "platform/uuid.h"

namespace zantoro {

// Writes the library manifest serialising only the tracks that changed since the last save. A thousand
// tracks are most of a hundred megabytes of text, and a notes edit changes one of them: the text of every
// other track is copied from the manifest the last save wrote (where it already stands, so the cache holds
// no text of its own; the kernel copies it), as long as that file is still the one on disk. The file is
// always the whole manifest, byte for byte what PersistedLibraryManifest::fileText() gives, written
// atomically. Safe to use from any thread, one save at a time.
class LibraryManifestTextCache {
public:
    // Writes `manifest` to `manifestPath` (a temporary file renamed over it); throws the write's error,
    // leaving the previous file in place.
    void writeManifest(const PersistedLibraryManifest& manifest, const std::filesystem::path& manifestPath);

    // Tracks serialised so far (the others were copied).
    uint64_t serialisedTrackCount() const;

private:
    struct FileIdentity {
        uint64_t device = 0;
        uint64_t inode = 0;
        int64_t size = 0;
        int64_t modifiedSeconds = 0;
        int64_t modifiedNanoseconds = 0;
        bool operator==(const FileIdentity&) const = default;
    };
    // A track as it was serialised, and where its text stands in the file.
    struct Entry {
        PersistedTrack track;
        size_t offset = 0;
        size_t length = 0;
    };
    static std::optional<FileIdentity> identityOf(const std::filesystem::path& path);

    mutable std::mutex mutex_;
    std::filesystem::path writtenPath_;
    std::optional<FileIdentity> writtenIdentity_;
    std::map<Uuid, Entry> written_;
    uint64_t serialisedTracks_ = 0;
};

}  // namespace zantoro
