/*
 * Keeps a track's persisted audio record consistent while background work, restores from disk and
 * file reads report back, and reads the track's source audio. The two merge functions build a new
 * record from a stored one and an incoming one, choosing field by field which side wins. Hydration
 * first loads the source, falling back to an older upload, and then settles the rendered options
 * in its own copy of the record. `applyHydratedSource` carries such a result into the current
 * record.
 */
#include "studio/library/persisted_audio_reference.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "audio/import_decoding.h"
#include "model/plain_file_name.h"
#include "platform/atomic_file.h"
#include "studio/library/waveform_display.h"

namespace zantoro {

namespace {

// Entries win over equal keys already in `onto`; keys that only `onto` has stay, so the result is
// the union of both maps.
template <class Value>
void overlay(std::map<DynamicsStyle, Value>& onto, const std::map<DynamicsStyle, Value>& entries) {
    for (const auto& [version, value] : entries) onto[version] = value;
}

// Like `overlay`, but an empty or unusable curve is skipped, so it cannot displace a good one
// under the same version.
void overlayUsable(std::map<DynamicsStyle, WaveformOverview>& onto,
                   const std::map<DynamicsStyle, WaveformOverview>& entries) {
    for (const auto& [version, values] : entries)
        if (!values.empty() && isUsableWaveform(values)) onto[version] = values;
}

}  // namespace

PersistedAudioReference mergedAudioReference(const PersistedAudioReference& stored,
                                             const PersistedAudioReference& update) {
    // Starting from the update means that fields not assigned below, such as `id`, `name` and
    // `sourceFilename`, come from it.
    PersistedAudioReference merged = update;
    merged.options = stored.options;
    merged.lastRenderedOptions =
        stored.lastRenderedOptions ? stored.lastRenderedOptions : update.lastRenderedOptions;
    merged.hasMasteredAudio = stored.hasMasteredAudio || update.hasMasteredAudio;
    merged.masteredFilename = update.masteredFilename ? update.masteredFilename : stored.masteredFilename;
    // Each map starts from the stored entries and the update goes on top: stored {A: a.wav, B:
    // b.wav} with update {B: c.wav} gives {A: a.wav, B: c.wav}.
    merged.masteredVersionFilenames = stored.masteredVersionFilenames;
    overlay(merged.masteredVersionFilenames, update.masteredVersionFilenames);
    merged.lastRenderedVersionOptions = stored.lastRenderedVersionOptions;
    overlay(merged.lastRenderedVersionOptions, update.lastRenderedVersionOptions);
    merged.masteredVersionWaveformValues = stored.masteredVersionWaveformValues;
    overlayUsable(merged.masteredVersionWaveformValues, update.masteredVersionWaveformValues);
    merged.masteredVersionRMSWaveformValues = stored.masteredVersionRMSWaveformValues;
    overlayUsable(merged.masteredVersionRMSWaveformValues, update.masteredVersionRMSWaveformValues);
    return merged;
}

PersistedAudioReference mergedRestoredAudioReference(const PersistedAudioReference& stored,
                                                     const PersistedAudioReference& restored) {
    PersistedAudioReference merged = restored;
    // The direction matters here: stored curves go over the restored ones, whereas the names and
    // options below start from the stored maps and let the restored entries win.
    overlayUsable(merged.masteredVersionWaveformValues, stored.masteredVersionWaveformValues);
    overlayUsable(merged.masteredVersionRMSWaveformValues, stored.masteredVersionRMSWaveformValues);
    merged.masteredVersionFilenames = stored.masteredVersionFilenames;
    overlay(merged.masteredVersionFilenames, restored.masteredVersionFilenames);
    merged.lastRenderedVersionOptions = stored.lastRenderedVersionOptions;
    overlay(merged.lastRenderedVersionOptions, restored.lastRenderedVersionOptions);
    return merged;
}

bool formatsMatch(const PCMFormatSignature& master, const PCMFormatSignature& source) {
    // Written as a negated comparison so that a NaN sample rate counts as a mismatch. 44100 and
    // 44100.4 match; 44100 and 44100.5 do not.
    if (!(std::fabs(master.sampleRate - source.sampleRate) < 0.5)) return false;
    if (master.channelCount != source.channelCount) return false;
    if (master.commonFormat != source.commonFormat) return false;
    return master.isInterleaved == source.isInterleaved;
}

// Picks the options and also writes them back, so that `lastRenderedOptions` and the current
// version's entry agree afterwards whenever a value is returned.
std::optional<MasteringOptions> restoreRenderedOptions(PersistedAudioReference& reference) {
    const DynamicsStyle version = reference.options.dynamics;
    if (reference.hasMasteredAudio) {
        // The current options are only the last resort, when neither the version nor the track has
        // a rendered record.
        MasteringOptions restored = reference.options;
        if (auto it = reference.lastRenderedVersionOptions.find(version);
            it != reference.lastRenderedVersionOptions.end())
            restored = it->second;
        else if (reference.lastRenderedOptions)
            restored = *reference.lastRenderedOptions;
        reference.lastRenderedOptions = restored;
        reference.lastRenderedVersionOptions[version] = restored;
        return restored;
    }
    // Without a recorded master the current options are not taken as rendered ones: the last
    // rendered options replace the version's entry, or the result is empty.
    if (reference.lastRenderedOptions)
        reference.lastRenderedVersionOptions[version] = *reference.lastRenderedOptions;
    return reference.lastRenderedOptions;
}

std::optional<MasteringOptions> applyHydratedSource(PersistedAudioReference& current,
                                                    const PersistedAudioReference& readerResult) {
    current.sourceFilename = readerResult.sourceFilename;
    // Worked out on `current`, not copied from the reader: if the version went from A to B during
    // the read, the record of B decides.
    return restoreRenderedOptions(current);
}

HydratedPersistedAudio hydratePersistedAudio(PersistedAudioReference reference, const LibraryFolders& folders,
                                             const StudioDiagnostics& diagnostics) {
    const std::filesystem::path sourcePath = folders.audioDirectory() / reference.sourceFilename;
    // A failed read throws here, before the options are touched; the caller's record is unaffected
    // because `reference` is a by-value copy.
    Float32AudioClipPtr source =
        repairCachedSourceFromLegacyUpload(reference.name, sourcePath, folders, diagnostics);
    std::optional<MasteringOptions> restored = restoreRenderedOptions(reference);
    // Taken before the return, whose braces are evaluated left to right and move `reference`
    // first.
    const bool hasMastered = reference.hasMasteredAudio;
    return {std::move(reference), std::move(source), hasMastered, std::move(restored)};
}

Float32AudioClipPtr repairCachedSourceFromLegacyUpload(const std::string& name,
                                                       const std::filesystem::path& sourcePath,
                                                       const LibraryFolders& folders,
                                                       const StudioDiagnostics& diagnostics) {
    try {
        return Float32AudioClip::loadFloat32Wav(sourcePath, "wav", true);
    } catch (...) {
        // Held so that the caller gets the original read error when no upload matches. Once one
        // matches, a decoding or write error propagates instead.
        std::exception_ptr readError = std::current_exception();
        std::optional<std::filesystem::path> upload = findLegacyUpload(name, folders);
        if (!upload) std::rethrow_exception(readError);
        if (diagnostics) diagnostics("Zantoro repairing cached source for " + name + " from legacy upload.");
        Float32AudioClipPtr decoded = readCoordinated(*upload, [&](const std::filesystem::path& path) {
            return Float32AudioClip::decodeImportedAudio(path, *upload);
        });
        // A library file that exists but cannot be read is kept as it is (it may be repairable, and it is
        // the user's); only a missing one is written back.
        std::error_code existsError;
        // For a missing file `exists` returns false and leaves the error clear. A set error means
        // the state is unknown, which counts as present, so nothing is written.
        const bool present = std::filesystem::exists(sourcePath, existsError) || existsError;
        if (!present) {
            // The string view only borrows the image, so `bytes` must live until the write
            // returns.
            const WavImage bytes = decoded->canonicalFloat32WavData();
            writeFileAtomically(
                sourcePath, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
        }
        return decoded;
    }
}

std::optional<std::filesystem::path> findLegacyUpload(const std::string& name,
                                                      const LibraryFolders& folders) {
    // An empty name would match every upload and put a random song in the track's place.
    if (name.empty()) return std::nullopt;
    std::filesystem::path uploads;
    try {
        // A folder that cannot be resolved is treated as no match, which makes the repair rethrow
        // its own read error.
        uploads = folders.uploadsDirectory();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    std::vector<std::filesystem::path> entries;
    std::error_code error;
    for (std::filesystem::directory_iterator it(uploads, error), end; !error && it != end;
         it.increment(error))
        entries.push_back(it->path());
    // A listing that broke off part way is discarded whole, since the unseen rest could hold a
    // second upload of the same name.
    if (error) return std::nullopt;
    // Only an upload named exactly like the track stands for it, compared as the library compares its own
    // file names (byte for byte); a name two uploads share says nothing about which one is the song.
    std::optional<std::filesystem::path> match;
    for (const auto& entry : entries) {
        const std::string fileName = entry.filename().string();
        // Only the last extension is dropped: "My.Song.wav" stands for "My.Song", not for "My".
        if (!isPlainFileName(fileName) || entry.stem().string() != name) continue;
        std::error_code typeError;
        if (!std::filesystem::is_regular_file(entry, typeError)) continue;
        // With "Song.mp3" and "Song.wav" both present, "Song" gets no match; directory order is
        // unspecified, so taking the first would be arbitrary.
        if (match) return std::nullopt;
        match = entry;
    }
    return match;
}

}  // namespace zantoro
