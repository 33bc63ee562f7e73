#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/json_fields.h"
#include "model/packed_number_arrays.h"
#include "model/persisted_track.h"
#include "platform/uuid.h"

namespace zantoro {

// The keys of a track's overview arrays, which the manifest reader decodes straight from the text.
extern const PackedNumberArrayKeys kLibraryOverviewKeys;

// The library manifest, library.json: the selected track and one PersistedTrack per library track, in
// library order (newest first).
struct PersistedLibraryManifest {
    std::optional<Uuid> selectedTrackID;  // written only when a track is selected
    std::vector<PersistedTrack> tracks;
    // Elements of "tracks" this build could not read, or whose id repeated an earlier track, exactly as
    // they stood. Writing appends them after `tracks` unchanged, so a newer Zantoro (or a fixed file)
    // still finds them: skipping a track on reading must never delete it on the next save.
    std::vector<nlohmann::json> unreadableTracks;

    bool operator==(const PersistedLibraryManifest&) const = default;

    OrderedJson toJson() const;
    // The file's text: pretty-printed with sorted keys. Never fails on track texts that are not valid
    // UTF-8 (they are written with U+FFFD replacements).
    std::string fileText() const;

    // The file's text in parts, for a writer that keeps the text of tracks that did not change: an
    // element of "tracks" as fileText() writes it (trackText() for a track, carriedTrackText() for an
    // unreadable one), and the document around `count` elements: its own text goes to `write`, and each
    // element in its place is written by `writeElement(i)`. Together byte for byte fileText().
    static std::string trackText(const PersistedTrack& track);
    static std::string carriedTrackText(const nlohmann::json& track);
    static void writeFileText(const std::optional<Uuid>& selectedTrackID, size_t count,
                              const std::function<void(std::string_view text)>& write,
                              const std::function<void(size_t index)>& writeElement);

    // "tracks" is required. One unreadable track does not cost the others: it is skipped (kept in
    // `unreadableTracks`) and a line saying which and why is added to `skippedTracks` (when given); so is
    // a track whose id repeats an earlier track's (the first one is kept). A selection that is not a readable
    // UUID reads as no selection. A document that is not an object, or has no readable "tracks" array, fails.
    static PersistedLibraryManifest fromJson(const nlohmann::json& value,
                                             std::vector<std::string>* skippedTracks = nullptr);
    // The same from the file's bytes; syntax errors fail with the decoding error "The data is not valid
    // JSON."
    static PersistedLibraryManifest fromFileBytes(std::string_view bytes,
                                                  std::vector<std::string>* skippedTracks = nullptr);
    // The same from an opened file, but the overview arrays are neither held in memory nor decoded: each
    // is read from the file and decoded when first used (WaveformOverview::deferred), from any thread; the
    // file stays open until the last of them is decoded. An overview array that turns out damaged (or that
    // a file cut short meanwhile no longer holds) then reads as no overview instead of making its track
    // unreadable. A document the deferring scan does not take is read whole and decoded at once.
    static PersistedLibraryManifest fromFileDeferringOverviews(
        const std::shared_ptr<const OpenedFile>& file, std::vector<std::string>* skippedTracks = nullptr,
        size_t bufferBytes = 1 << 20);
};

}  // namespace zantoro
