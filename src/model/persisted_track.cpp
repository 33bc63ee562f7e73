/*
 * Turns one library track into JSON and back, with its waveform overviews held as floats in
 * memory. Reading goes through PersistedTrack::fromJson(), which throws on a missing or malformed
 * required field, so a caller gets a whole track or none, while unusable file names are replaced
 * or dropped. Writing goes through trackJson() in two forms that differ only in the overviews:
 * rounded number arrays for toJson(), raw float bytes for storedTrackJson(). The rounding
 * functions move a level's magnitude up, not down, and leave an already rounded level as it is, so
 * repeated saves don't make the values drift.
 */
#include "model/persisted_track.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "model/packed_number_arrays.h"
#include "model/plain_file_name.h"
#include "model/stored_overview_text.h"
#include "platform/utf8.h"

namespace zantoro {

namespace {

// The path goes into the error, so the message about a skipped track can say which field was bad.
Uuid decodeUuid(const nlohmann::json& value, std::string_view path) {
    const std::string text = jsonString(value, path);
    if (auto uuid = Uuid::parse(text)) return *uuid;
    throw dataCorruptedError(path, "Invalid UUID string: " + text);
}

// Rounding happens here because a float widened to double shows its binary error: 0.1f would be
// written as 0.10000000149011612 instead of 0.1.
OrderedJson doubleArrayJson(const WaveformOverview& values) {
    OrderedJson array = OrderedJson::array();
    for (float v : values) array.push_back(storedFloatOverviewLevel(v));
    return array;
}

// The levels as they are, for storedDocumentText() to round and write straight from the array.
OrderedJson packedLevelsJson(const WaveformOverview& values) {
    // The bytes are native floats, four per level, whereas a packed array from the parser holds
    // doubles. The two carry different subtypes and must not be read as one another.
    std::vector<std::uint8_t> bytes(values.size() * sizeof(float));
    // memcpy must not be given a null pointer even for zero bytes, so an empty overview skips the
    // copy.
    if (!values.empty()) std::memcpy(bytes.data(), values.begin(), bytes.size());
    return OrderedJson::binary(std::move(bytes), kStoredOverviewLevelsSubtype);
}

// An overview array, packed or generic, straight into floats; a deferred one when first used (an array
// that turns out damaged then reads as no overview).
WaveformOverview decodeOverview(const nlohmann::json& value, std::string_view path) {
    // The place in the file is taken out of the JSON value now and captured by copy, so the value
    // may be destroyed before the overview is used. The captured shared pointer keeps the file
    // open for as long as this function object lives. No path is kept: by the time the array is
    // decoded, there is no track read left to fail.
    if (isDeferredNumberArray(value))
        return WaveformOverview::deferred([array = deferredNumberArray(value)] {
            auto numbers = deferredNumbers(array);
            return numbers ? WaveformOverview(*numbers) : WaveformOverview();
        });
    // A generic array is checked element by element and reports errors under its path; a packed
    // one was already checked by the parser and needs only narrowing.
    if (!isPackedNumberArray(value)) return WaveformOverview(jsonDoubleArray(value, path));
    const auto& bytes = value.get_binary();
    std::vector<float> levels(bytes.size() / sizeof(double));
    for (size_t i = 0; i < levels.size(); ++i) {
        double level = 0;
        // The binary value is a byte vector with no promise of alignment for double, so each
        // number is copied out instead of being read through a cast pointer. Sixteen bytes give
        // two levels.
        std::memcpy(&level, bytes.data() + i * sizeof(double), sizeof(double));
        levels[i] = static_cast<float>(level);
    }
    return WaveformOverview(std::move(levels));
}

// An absent key gives no value, while a stored empty array gives an overview with no levels; the
// two stay distinct when the track is written again.
std::optional<WaveformOverview> optionalOverview(const JsonObjectReader& reader, std::string_view key) {
    const auto* value = reader.optional(key);
    if (!value) return std::nullopt;
    return decodeOverview(*value, reader.childPath(key));
}

// Reads an object keyed by master version. Unknown keys are skipped. When two keys name the same
// version ("punchy" and "Punchy"), the canonical lower-case key wins, otherwise the first in key order;
// only the winning entry is decoded, so a losing duplicate cannot fail the track.
template <typename T, typename Decode>
std::map<DynamicsStyle, T> decodeVersionMap(const nlohmann::json& value, std::string_view path,
                                            Decode decode) {
    if (!value.is_object()) throw typeMismatchError(path, "an object");
    // Iterators into the document are kept instead of copies, so the value must stay unchanged
    // until the second loop has decoded the winners.
    std::map<DynamicsStyle, nlohmann::json::const_iterator> winners;
    for (auto it = value.begin(); it != value.end(); ++it) {
        const auto style = dynamicsStyleFromStoredName(it.key());
        if (!style) continue;
        const auto found = winners.find(*style);
        if (found == winners.end())
            winners.emplace(*style, it);
        else if (found->second.key() != versionKey(*style) && it.key() == versionKey(*style))
            found->second = it;
    }
    std::map<DynamicsStyle, T> result;
    for (const auto& [style, entry] : winners) {
        const std::string elementPath = childCodingPath(path, entry.key());
        // A null under a recognised version fails the whole map, and with it the track. A null
        // under an unknown key, or under a duplicate that lost, is not looked at.
        if (entry->is_null()) throw valueNotFoundError(elementPath);
        result.emplace(style, decode(*entry, elementPath));
    }
    return result;
}

// Keys are written in their canonical spelling, so a map read with "Punchy" is saved with
// "punchy". Unknown keys skipped on reading are not in the map and so are not written back.
template <typename T, typename Encode>
OrderedJson versionMapJson(const std::map<DynamicsStyle, T>& map, Encode encode) {
    OrderedJson json = OrderedJson::object();
    for (const auto& [style, value] : map) json[std::string(versionKey(style))] = encode(value);
    return json;
}

// A name that fails the check becomes no name instead of an error, so a bad optional file name
// costs the track that file only.
std::optional<std::string> plainFileName(std::optional<std::string> name) {
    if (name && !isPlainFileName(*name)) return std::nullopt;
    return name;
}

// Optional fields that are unset leave their key out, while a map that is set but empty is written
// as an empty object. A field added here must also be read in fromJson(), or it is lost at the
// next load and save.
OrderedJson trackJson(const PersistedTrack& track, bool packedOverviews) {
    // Both choices have the same signature, so one function pointer serves the single overviews
    // and the per-version maps alike.
    const auto levelsJson = packedOverviews ? packedLevelsJson : doubleArrayJson;
    auto optionsJson = [](const MasteringOptions& o) { return o.toJson(); };
    OrderedJson json = OrderedJson::object();
    json["id"] = track.id.text();
    // The JSON library throws when it serialises text that is not valid UTF-8, so free text is
    // repaired first; otherwise one bad name could stop the whole library from being saved.
    json["name"] = validUtf8(track.name);
    json["subtitle"] = validUtf8(track.subtitle);
    // JSON has no form for NaN or infinity, and duration is a required number on reading, so a
    // non-finite one is stored as 0.
    json["duration"] = finiteOr(track.duration, 0.0);
    json["fileSize"] = validUtf8(track.fileSize);
    json["fileTypeLabel"] = validUtf8(track.fileTypeLabel);
    json["hasMasteredAudio"] = track.hasMasteredAudio;
    json["metrics"] = track.metrics.toJson();
    json["options"] = track.options.toJson();
    if (track.masterVersionOptions)
        json["masterVersionOptions"] = versionMapJson(*track.masterVersionOptions, optionsJson);
    if (track.lastRenderedOptions) json["lastRenderedOptions"] = track.lastRenderedOptions->toJson();
    if (track.previewSource) json["previewSource"] = std::string(rawValue(*track.previewSource));
    json["waveformSeed"] = track.waveformSeed;
    if (track.waveformValues) json["waveformValues"] = levelsJson(*track.waveformValues);
    if (track.rmsWaveformValues) json["rmsWaveformValues"] = levelsJson(*track.rmsWaveformValues);
    if (track.masteredWaveformValues)
        json["masteredWaveformValues"] = levelsJson(*track.masteredWaveformValues);
    if (track.masteredRMSWaveformValues)
        json["masteredRMSWaveformValues"] = levelsJson(*track.masteredRMSWaveformValues);
    json["sourceFilename"] = validUtf8(track.sourceFilename);
    if (track.masteredFilename) json["masteredFilename"] = validUtf8(*track.masteredFilename);
    if (track.masteredVersionFilenames)
        json["masteredVersionFilenames"] = versionMapJson(
            *track.masteredVersionFilenames, [](const std::string& n) { return OrderedJson(validUtf8(n)); });
    if (track.masteredVersionWaveformValues)
        json["masteredVersionWaveformValues"] =
            versionMapJson(*track.masteredVersionWaveformValues, levelsJson);
    if (track.masteredVersionRMSWaveformValues)
        json["masteredVersionRMSWaveformValues"] =
            versionMapJson(*track.masteredVersionRMSWaveformValues, levelsJson);
    if (track.lastRenderedVersionOptions)
        json["lastRenderedVersionOptions"] = versionMapJson(*track.lastRenderedVersionOptions, optionsJson);
    if (track.notes) json["notes"] = validUtf8(*track.notes);
    if (track.renderFailed) json["renderFailed"] = *track.renderFailed;
    if (track.firstMasterPending) json["firstMasterPending"] = *track.firstMasterPending;
    return json;
}

}  // namespace

double storedOverviewLevel(double value) {
    if (!std::isfinite(value)) return 0.0;
    if (value == 0.0) return 0.0;
    const double magnitude = std::fabs(value);
    constexpr int kDigits = kStoredOverviewSignificantDigits;
    // Nearest short decimal "d.ddde-xx", then one step up in its last digit when that fell below.
    char buffer[40];
    // The precision counts digits after the point, and one digit stands before it, hence one less.
    auto written =
        std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific, kDigits - 1);
    double rounded = 0;
    std::from_chars(buffer, written.ptr, rounded);
    if (rounded < magnitude) {
        // The step up is made on the decimal digits as an integer, because adding a step in binary
        // could miss the double nearest to the wanted decimal. For 0.12341 the text is 1.234e-01:
        // the digits give 1234, the exponent becomes -1 - 3 = -4, and 1235e-4 is parsed back as
        // 0.1235.
        int64_t mantissa = 0;
        for (const char* c = buffer; c != written.ptr && *c != 'e'; ++c)
            if (*c >= '0' && *c <= '9') mantissa = mantissa * 10 + (*c - '0');
        int exponent = 0;
        const char* e = std::find(buffer, written.ptr, 'e');
        // from_chars accepts a minus sign but not a plus, so a plus after the "e" has to be
        // stepped over.
        std::from_chars(e + 1 + (e[1] == '+' ? 1 : 0), written.ptr, exponent);
        exponent -= kDigits - 1;
        ++mantissa;  // 9999 + 1 = 10000 is still the right value, one digit longer.
        char up[40];
        auto upWritten = std::to_chars(up, up + sizeof up, mantissa);
        *upWritten.ptr++ = 'e';
        upWritten = std::to_chars(upWritten.ptr, up + sizeof up, exponent);
        std::from_chars(up, upWritten.ptr, rounded);
    }
    return value < 0 ? -rounded : rounded;
}

// Compares as floats so that a level loaded from a file is written back as the same decimal. A
// stored 0.1 loads as a float slightly above 0.1; with four digits, storedOverviewLevel() alone
// would raise it to 0.1001, and again at later saves. Here the float of 0.1 equals the level, so
// 0.1 stays.
double storedFloatOverviewLevel(float value) {
    if (!std::isfinite(value) || value == 0.0f) return 0.0;
    const double magnitude = std::fabs(static_cast<double>(value));
    // The nearest short decimal, unless its float falls below the level: then the one above it, which is
    // what the double rounding gives (the level's double lies above the nearest decimal).
    char buffer[40];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, magnitude,
                                       std::chars_format::scientific, kStoredOverviewSignificantDigits - 1);
    double rounded = 0;
    std::from_chars(buffer, written.ptr, rounded);
    if (static_cast<float>(rounded) < static_cast<float>(magnitude)) rounded = storedOverviewLevel(magnitude);
    return value < 0 ? -rounded : rounded;
}

// The name is derived from the id alone, so it can be rebuilt when the stored one is unusable, and
// tracks with different ids get different names.
std::string PersistedTrack::defaultSourceFilename(const Uuid& id) {
    return id.text() + "-source.float32.wav";
}

OrderedJson PersistedTrack::toJson() const {
    return trackJson(*this, false);
}

// The overviews in this result are binary values, not arrays, so it is meant for the stored text
// writer; toJson() gives plain JSON.
OrderedJson storedTrackJson(const PersistedTrack& track) {
    return trackJson(track, true);
}

// The coding path is the prefix for error paths, such as the track's place in "tracks". Errors are
// left to the caller; the manifest reader catches them per track and keeps the original element.
PersistedTrack PersistedTrack::fromJson(const nlohmann::json& value, std::string_view codingPath) {
    const JsonObjectReader reader(value, std::string(codingPath));
    auto decodeOptions = [](const nlohmann::json& v, std::string_view p) {
        return MasteringOptions::fromJson(v, p);
    };
    auto decodeName = [](const nlohmann::json& v, std::string_view p) { return jsonString(v, p); };
    auto decodeValues = [](const nlohmann::json& v, std::string_view p) { return decodeOverview(v, p); };

    PersistedTrack track;
    // The id is read before the file names because the fallback source name is built from it.
    track.id = decodeUuid(reader.required("id"), reader.childPath("id"));
    track.name = reader.requiredString("name");
    track.subtitle = reader.requiredString("subtitle");
    track.duration = reader.requiredDouble("duration");
    track.fileSize = reader.requiredString("fileSize");
    track.fileTypeLabel = reader.requiredString("fileTypeLabel");
    track.hasMasteredAudio = reader.requiredBool("hasMasteredAudio");
    track.metrics = MasterMetrics::fromJson(reader.required("metrics"), reader.childPath("metrics"));
    track.options = MasteringOptions::fromJson(reader.required("options"), reader.childPath("options"));
    if (const auto* v = reader.optional("masterVersionOptions"))
        track.masterVersionOptions =
            decodeVersionMap<MasteringOptions>(*v, reader.childPath("masterVersionOptions"), decodeOptions);
    if (const auto* v = reader.optional("lastRenderedOptions"))
        track.lastRenderedOptions = MasteringOptions::fromJson(*v, reader.childPath("lastRenderedOptions"));
    if (const auto* v = reader.optional("previewSource"))
        track.previewSource = decodePreviewSource(*v, reader.childPath("previewSource"));
    track.waveformSeed = reader.requiredInt("waveformSeed");
    track.waveformValues = optionalOverview(reader, "waveformValues");
    track.rmsWaveformValues = optionalOverview(reader, "rmsWaveformValues");
    track.masteredWaveformValues = optionalOverview(reader, "masteredWaveformValues");
    track.masteredRMSWaveformValues = optionalOverview(reader, "masteredRMSWaveformValues");
    track.sourceFilename = reader.requiredString("sourceFilename");
    // A source name is required, so an unusable one is replaced by the default for this id instead
    // of being cleared like the mastered name below.
    if (!isPlainFileName(track.sourceFilename)) track.sourceFilename = defaultSourceFilename(track.id);
    track.masteredFilename = plainFileName(reader.optionalString("masteredFilename"));
    if (const auto* v = reader.optional("masteredVersionFilenames")) {
        auto names =
            decodeVersionMap<std::string>(*v, reader.childPath("masteredVersionFilenames"), decodeName);
        // Only the versions with unusable names are dropped. The map stays set even when none are
        // left.
        std::erase_if(names, [](const auto& entry) { return !isPlainFileName(entry.second); });
        track.masteredVersionFilenames = std::move(names);
    }
    if (const auto* v = reader.optional("masteredVersionWaveformValues"))
        track.masteredVersionWaveformValues = decodeVersionMap<WaveformOverview>(
            *v, reader.childPath("masteredVersionWaveformValues"), decodeValues);
    if (const auto* v = reader.optional("masteredVersionRMSWaveformValues"))
        track.masteredVersionRMSWaveformValues = decodeVersionMap<WaveformOverview>(
            *v, reader.childPath("masteredVersionRMSWaveformValues"), decodeValues);
    if (const auto* v = reader.optional("lastRenderedVersionOptions"))
        track.lastRenderedVersionOptions = decodeVersionMap<MasteringOptions>(
            *v, reader.childPath("lastRenderedVersionOptions"), decodeOptions);
    track.notes = reader.optionalString("notes");
    // Absent stays unset and is not turned into false, so saving does not add a key the file did
    // not have.
    if (const auto* v = reader.optional("renderFailed"))
        track.renderFailed = jsonBool(*v, reader.childPath("renderFailed"));
    if (const auto* v = reader.optional("firstMasterPending"))
        track.firstMasterPending = jsonBool(*v, reader.childPath("firstMasterPending"));
    return track;
}

}  // namespace zantoro
