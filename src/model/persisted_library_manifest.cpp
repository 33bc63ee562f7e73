#include "model/persisted_library_manifest.h"

#include <set>

#include "model/packed_number_arrays.h"
#include "model/stored_overview_text.h"
#include "platform/number_format.h"

namespace zantoro {

namespace {

constexpr std::string_view kOverviewKeys[] = {"waveformValues", "rmsWaveformValues", "masteredWaveformValues",
                                              "masteredRMSWaveformValues"};
constexpr std::string_view kOverviewMapKeys[] = {"masteredVersionWaveformValues",
                                                 "masteredVersionRMSWaveformValues"};

}  // namespace

const PackedNumberArrayKeys kLibraryOverviewKeys{kOverviewKeys, kOverviewMapKeys};

OrderedJson PersistedLibraryManifest::toJson() const {
    OrderedJson json = OrderedJson::object();
    if (selectedTrackID) json["selectedTrackID"] = selectedTrackID->text();
    OrderedJson array = OrderedJson::array();
    for (const auto& track : tracks) array.push_back(track.toJson());
    for (const auto& track : unreadableTracks) array.push_back(orderedJson(track));
    json["tracks"] = std::move(array);
    return json;
}

std::string PersistedLibraryManifest::fileText() const {
    OrderedJson json = OrderedJson::object();
    if (selectedTrackID) json["selectedTrackID"] = selectedTrackID->text();
    OrderedJson array = OrderedJson::array();
    for (const auto& track : tracks) array.push_back(storedTrackJson(track));
    for (const auto& track : unreadableTracks) array.push_back(orderedJson(track));
    json["tracks"] = std::move(array);
    return storedDocumentText(json);
}

namespace {

// Elements of "tracks" stand two levels deep in the document.
constexpr int kTrackIndent = 4;

}  // namespace

std::string PersistedLibraryManifest::trackText(const PersistedTrack& track) {
    std::string out;
    appendStoredValueText(out, storedTrackJson(track), kTrackIndent);
    return out;
}

std::string PersistedLibraryManifest::carriedTrackText(const nlohmann::json& track) {
    std::string out;
    appendStoredValueText(out, orderedJson(track), kTrackIndent);
    return out;
}

// What storedDocumentText() writes for {"selectedTrackID": ..., "tracks": [...]}: keys in byte order, two
// spaces per level, an element per line.
void PersistedLibraryManifest::writeFileText(const std::optional<Uuid>& selectedTrackID, size_t count,
                                             const std::function<void(std::string_view text)>& write,
                                             const std::function<void(size_t index)>& writeElement) {
    std::string head = "{\n";
    if (selectedTrackID) {
        head += "  ";
        appendStoredStringText(head, "selectedTrackID");
        head += ": ";
        appendStoredStringText(head, selectedTrackID->text());
        head += ",\n";
    }
    head += "  ";
    appendStoredStringText(head, "tracks");
    head += ": ";
    if (count == 0) {
        write(head + "[]\n}");
        return;
    }
    write(head + "[\n");
    const std::string indent(kTrackIndent, ' ');
    for (size_t i = 0; i < count; ++i) {
        write(indent);
        writeElement(i);
        write(i + 1 < count ? ",\n" : "\n");
    }
    write("  ]\n}");
}

namespace {

// Reads a manifest document. With `consume`, each track's part of the document is released once it is
// read, so the decoded overviews take the memory the text's values held instead of adding to it.
PersistedLibraryManifest decodeManifest(const nlohmann::json& value, std::vector<std::string>* skippedTracks,
                                        bool consume) {
    const JsonObjectReader reader(value, "");
    PersistedLibraryManifest manifest;
    if (const auto* selected = reader.optional("selectedTrackID")) {
        if (selected->is_string()) manifest.selectedTrackID = Uuid::parse(selected->get<std::string>());
        if (!manifest.selectedTrackID && skippedTracks)
            skippedTracks->push_back("Ignored an unreadable selected track id.");
    }
    const auto& tracks = reader.required("tracks");
    if (!tracks.is_array()) throw typeMismatchError("tracks", "an array");
    manifest.tracks.reserve(tracks.size());
    // The id names the track's audio files and keys everything the studio keeps per track, so a second
    // track with the same id would share (and on deletion lose) the first one's files.
    std::set<Uuid> ids;
    for (size_t i = 0; i < tracks.size(); ++i) {
        try {
            PersistedTrack track = PersistedTrack::fromJson(tracks[i], elementCodingPath("tracks", i));
            if (!ids.insert(track.id).second) {
                if (skippedTracks)
                    skippedTracks->push_back("Skipped library track " +
                                             formatInteger(static_cast<int64_t>(i)) + ": its id " +
                                             track.id.text() + " repeats an earlier track.");
                manifest.unreadableTracks.push_back(expandedPackedNumbers(tracks[i]));
                continue;
            }
            manifest.tracks.push_back(std::move(track));
        } catch (const Error& error) {
            if (skippedTracks)
                skippedTracks->push_back("Skipped unreadable library track " +
                                         formatInteger(static_cast<int64_t>(i)) + ": " + error.description);
            manifest.unreadableTracks.push_back(expandedPackedNumbers(tracks[i]));
        }
        if (consume) const_cast<nlohmann::json&>(tracks[i]) = nullptr;
    }
    return manifest;
}

}  // namespace

PersistedLibraryManifest PersistedLibraryManifest::fromJson(const nlohmann::json& value,
                                                            std::vector<std::string>* skippedTracks) {
    return decodeManifest(value, skippedTracks, false);
}

PersistedLibraryManifest PersistedLibraryManifest::fromFileBytes(std::string_view bytes,
                                                                 std::vector<std::string>* skippedTracks) {
    // The overviews are decoded straight from the text: a JSON value per number would cost most of the
    // launch's time and memory.
    return fromJson(parseJsonDocumentPackingNumbers(bytes, kLibraryOverviewKeys), skippedTracks);
}

PersistedLibraryManifest PersistedLibraryManifest::fromFileDeferringOverviews(
    const std::shared_ptr<const OpenedFile>& file, std::vector<std::string>* skippedTracks,
    size_t bufferBytes) {
    if (auto value = parseJsonFileDeferringNumbers(file, kLibraryOverviewKeys, bufferBytes))
        return fromJson(*value, skippedTracks);
    return fromFileBytes(file->readAll(), skippedTracks);
}

}  // namespace zantoro
