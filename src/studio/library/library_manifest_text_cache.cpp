/*
 * Saves the library manifest atomically, copying the text of unchanged tracks from the file
 * written last and serialising only the rest. Each save leaves every track's value, offset and
 * length, with the path and identity of the file those offsets belong to; the next save copies
 * only if both still match. One mutex is held for the whole save.
 */
#include "studio/library/library_manifest_text_cache.h"

#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zantoro {

std::optional<LibraryManifestTextCache::FileIdentity> LibraryManifestTextCache::identityOf(
    const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return FileIdentity{info.st_dev, info.st_ino, info.st_size, info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
}

void LibraryManifestTextCache::writeManifest(const PersistedLibraryManifest& manifest,
                                             const std::filesystem::path& manifestPath) {
    std::lock_guard lock(mutex_);
    // The texts of the last save are usable only while its file is the one on disk: a manifest replaced
    // or touched by anything else is serialised whole again. They are copied from the open file (never
    // mapped: a file cut short behind our back costs a serialisation, not the studio).
    int previous = -1;
    if (writtenIdentity_ && !written_.empty() && manifestPath == writtenPath_) {
        // O_NONBLOCK keeps a FIFO standing in the file's place from blocking the open. The
        // identity is checked on the descriptor, not the path, so the file checked is the very one
        // copied from.
        previous = ::open(manifestPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        struct stat info {};
        if (previous >= 0 && (::fstat(previous, &info) != 0 || !S_ISREG(info.st_mode) ||
                              !(FileIdentity{info.st_dev, info.st_ino, info.st_size, info.st_mtim.tv_sec,
                                             info.st_mtim.tv_nsec} == *writtenIdentity_))) {
            ::close(previous);
            previous = -1;
        }
    }
    // Closes the old manifest on every way out, a throwing write included; -1 means there is
    // nothing to close.
    struct Closer {
        int& fd;
        ~Closer() {
            if (fd >= 0) ::close(fd);
        }
    } closer{previous};

    // The new entries are gathered aside: if the write throws, the old ones stay together with the
    // path and identity they belong to.
    std::map<Uuid, Entry> written;
    uint64_t serialised = 0;
    const size_t trackCount = manifest.tracks.size();
    writeFileAtomically(manifestPath, [&](AtomicFileContent& content) {
        PersistedLibraryManifest::writeFileText(
            manifest.selectedTrackID, trackCount + manifest.unreadableTracks.size(),
            [&](std::string_view text) { content.append(text); },
            [&](size_t index) {
                // Carried tracks follow the decoded ones: with 3 tracks and 2 carried, indexes 3
                // and 4 are carried tracks 0 and 1.
                if (index >= trackCount) {
                    content.append(PersistedLibraryManifest::carriedTrackText(
                        manifest.unreadableTracks[index - trackCount]));
                    return;
                }
                const PersistedTrack& track = manifest.tracks[index];
                const uint64_t offset = content.size();
                const auto known = written_.find(track.id);
                // An edited track keeps its id, so the whole value must match too. A copy that
                // fails falls back to serialising.
                const bool copied = previous >= 0 && known != written_.end() &&
                                    known->second.track == track &&
                                    content.appendRange(previous, known->second.offset, known->second.length);
                if (!copied) {
                    content.append(PersistedLibraryManifest::trackText(track));
                    ++serialised;
                }
                // The offset is the one in the new file: a text that starts at 120 and ends at 500
                // is stored as offset 120, length 380.
                written.insert_or_assign(track.id, Entry{track, static_cast<size_t>(offset),
                                                         static_cast<size_t>(content.size() - offset)});
            });
    });
    serialisedTracks_ += serialised;
    written_ = std::move(written);
    writtenPath_ = manifestPath;
    // Taken after the write, so it describes the new file; if it cannot be read, the next save
    // serialises everything.
    writtenIdentity_ = identityOf(manifestPath);
}

uint64_t LibraryManifestTextCache::serialisedTrackCount() const {
    std::lock_guard lock(mutex_);
    return serialisedTracks_;
}

}  // namespace zantoro
