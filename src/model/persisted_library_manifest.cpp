#include "model/persisted_library_manifest.h"

#include "platform/number_format.h"

namespace zantoro {

OrderedJson PersistedLibraryManifest::toJson() const {
    OrderedJson json = OrderedJson::object();
    if (selectedTrackID) json["selectedTrackID"] = selectedTrackID->text();
    OrderedJson array = OrderedJson::array();
    for (const auto& track : tracks) array.push_back(track.toJson());
    json["tracks"] = std::move(array);
    return json;
}

std::string PersistedLibraryManifest::fileText() const {
    return jsonText(toJson(), true, true);
}

PersistedLibraryManifest PersistedLibraryManifest::fromJson(const nlohmann::json& value,
                                                            std::vector<std::string>* skippedTracks) {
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
    for (size_t i = 0; i < tracks.size(); ++i) {
        try {
            manifest.tracks.push_back(PersistedTrack::fromJson(tracks[i], elementCodingPath("tracks", i)));
        } catch (const Error& error) {
            if (skippedTracks)
                skippedTracks->push_back("Skipped unreadable library track " +
                                         formatInteger(static_cast<int64_t>(i)) + ": " + error.description);
        }
    }
    return manifest;
}

PersistedLibraryManifest PersistedLibraryManifest::fromFileBytes(std::string_view bytes,
                                                                 std::vector<std::string>* skippedTracks) {
    return fromJson(parseJsonDocument(bytes), skippedTracks);
}

}  // namespace zantoro
