/*
 * Turns audio files that no library entry names into listed songs at start-up.
 * finishInterruptedSession runs the sweep with the files the restored state uses, hands the
 * unnamed ones it reports to recoverUnnamedSongs, and appends the resulting tracks and references
 * to the state. Each song is built from what its file names and audio headers tell, with default
 * options for the rest. A track and its reference share the song's id and must agree on source,
 * masters and options, so both are filled in the same pass.
 */
#include "studio/library/library_recovery.h"

#include <system_error>

#include "audio/audio_file_reader.h"
#include "engine/mastering_service.h"
#include "localization/app_localization.h"
#include "model/estimated_master_metrics.h"
#include "model/persisted_track.h"
#include "studio/library/audio_import.h"
#include "studio/library/library_restore.h"
#include "studio/library/master_versions.h"

namespace zantoro {

namespace {

// The file's length in seconds; none when it does not read as audio.
std::optional<double> audioSeconds(const std::filesystem::path& path) {
    // Length is frames divided by rate: 441000 frames at 44100 Hz give 10 seconds. The negated
    // comparison also refuses a rate that is not a number, and any exception from the reader
    // becomes none, so one damaged file cannot stop the recovery of the others.
    try {
        const auto reader = AudioFileReader::open(path);
        if (!(reader->sampleRate() > 0) || reader->lengthFrames() <= 0) return std::nullopt;
        return static_cast<double>(reader->lengthFrames()) / reader->sampleRate();
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

// Works through one song at a time: sorts its files into source and masters, picks a free name,
// chooses the current version, then fills track and reference. `taken` is a copy that grows with
// each name given, so songs recovered in one call also avoid each other's names.
RecoveredSongs recoverUnnamedSongs(const std::filesystem::path& audioDirectory,
                                   const std::vector<UnnamedSongAudio>& unnamed, std::set<std::string> taken,
                                   const StudioTextLookup& text) {
    RecoveredSongs recovered;
    int number = 0;
    for (const UnnamedSongAudio& song : unnamed) {
        std::optional<std::string> source;
        std::map<DynamicsStyle, std::string> masters;
        std::optional<double> seconds;
        for (const auto& name : song.files) {
            const auto audio = songAudioName(name);
            // A name that does not parse as song audio is treated like a file that cannot be read:
            // it is reported and left where it is.
            const auto length = audio ? audioSeconds(audioDirectory / name) : std::nullopt;
            if (!length) {
                recovered.unreadableFiles.push_back(name);
                continue;
            }
            if (!audio->masterVersion) {
                source = name;
                // Overwrites a length taken from a master, while a master below fills it only when
                // empty, so the source's length wins whatever order the files come in.
                seconds = length;  // the source's own length first
            } else {
                masters.emplace(*audio->masterVersion, name);
                if (!seconds) seconds = length;
            }
        }
        // Nothing readable was found for this song. Leaving here uses up no number, and past this
        // point `seconds` is set and there is a source or at least one master.
        if (!source && masters.empty()) continue;

        // Numbered past the names in use; a text without the number gives every song the same name.
        std::string name;
        // Bounds the search, which would otherwise never end when the text ignores the number.
        // With 3 names taken and 2 songs the limit is 6, yet 3 taken names can block at most 3
        // numbered ones, so a free name turns up by the fourth try.
        const int lastNumber = static_cast<int>(taken.size() + unnamed.size()) + 1;
        do {
            name = AppLocalization::substitute(text("track.recoveredName"),
                                               {{"number", std::to_string(++number)}});
        } while (taken.count(name) && number < lastNumber);
        taken.insert(name);

        // When other versions exist but not this one, the map's first key is used: the lowest
        // enumerator value, not the file listed first.
        const DynamicsStyle current = masters.empty() || masters.count(DynamicsStyle::moreDynamic)
                                          ? DynamicsStyle::moreDynamic
                                          : masters.begin()->first;
        const MasteringOptions options = masterVersionDefaults(current);
        // Since `current` is picked from `masters` whenever that is not empty, this is true
        // exactly when a master was found. It also means masters.at(current) below cannot fail
        // when there is no source.
        const bool mastered = masters.count(current) > 0;

        MasterTrack track;
        track.id = song.trackID;
        track.name = name;
        track.subtitle = text("track.recoveredSubtitle");
        track.hasOriginalAudio = source.has_value();
        track.hasMasteredAudio = mastered;
        track.duration = *seconds;
        std::error_code sizeError;
        const auto bytes =
            std::filesystem::file_size(audioDirectory / (source ? *source : masters.at(current)), sizeError);
        // A size that cannot be read leaves the field at its default; the song is still listed.
        if (!sizeError) track.fileSize = byteCountText(static_cast<uint64_t>(bytes));
        track.fileTypeLabel = "WAV";
        track.stage = mastered ? RenderStage::ready : RenderStage::idle;
        track.progress = mastered ? 1.0 : 0.0;
        // The seed must be set before the metrics, which are estimated from it.
        track.waveformSeed = importedWaveformSeed(name);
        track.metrics = estimatedMasterMetrics(options, track.waveformSeed);
        track.options = options;
        track.previewSource = mastered ? PreviewSource::mastered : PreviewSource::original;
        track.lastRenderNote = restoredRenderNote(source.has_value(), mastered, text);

        PersistedAudioReference reference;
        reference.id = song.trackID;
        reference.name = name;
        // Without a source the reference still gets the default file name for this id, while
        // hasOriginalAudio on the track stays false.
        reference.sourceFilename = source ? *source : PersistedTrack::defaultSourceFilename(song.trackID);
        for (const auto& [version, file] : masters) {
            const MasteringOptions versionOptions = masterVersionDefaults(version);
            track.masterVersionOptions.emplace(version, versionOptions);
            reference.masteredVersionFilenames.emplace(version, file);
            reference.lastRenderedVersionOptions.emplace(version, versionOptions);
        }
        // Adds an entry only when the song has no master; otherwise the loop has already stored
        // the same options.
        track.masterVersionOptions.emplace(current, options);
        if (mastered) {
            track.lastRenderedOptions = options;
            reference.masteredFilename = masters.at(current);
            reference.hasMasteredAudio = true;
            reference.lastRenderedOptions = options;
        }
        reference.options = options;
        recovered.references.emplace(song.trackID, std::move(reference));
        recovered.tracks.push_back(std::move(track));
    }
    return recovered;
}

std::optional<UserFacingError> finishInterruptedSession(const LibraryFolders& folders,
                                                        DeletionJournal& journal,
                                                        PersistedLibraryState& state,
                                                        const StudioTextLookup& text,
                                                        const StudioDiagnostics& diagnostics) {
    // If a manifest failed to load or was set aside, or the audio folder could not be listed, the
    // restored state may lack songs whose files exist. The sweep is told so through this flag.
    const bool readWhole =
        state.everyManifestRead && state.setAsideManifests.empty() && !state.unlistableAudioFolder;
    // The carried tracks, which the restore could not decode, are passed along with the listed
    // ones when the files in use are gathered.
    const LibraryStartUpSweep sweep = sweepLibraryAtStartUp(
        folders, journal, libraryFilesInUse(state.library, state.audioReferences, state.carriedTracks),
        readWhole);
    if (diagnostics && sweep.temporaries + sweep.journaled > 0)
        diagnostics("Zantoro finished what an interrupted session left in the library: removed " +
                    std::to_string(sweep.temporaries) + " temporary files and " +
                    std::to_string(sweep.journaled) + " files it had set out to delete, " +
                    std::to_string(sweep.bytes) + " bytes.");
    if (sweep.unnamed.empty()) return std::nullopt;

    std::filesystem::path audioDirectory;
    try {
        audioDirectory = folders.audioDirectory();
    } catch (...) {
        // The sweep has already run; without the folder's path the unnamed songs cannot be opened,
        // so none are added.
        return std::nullopt;
    }
    std::set<std::string> taken;
    for (const MasterTrack& track : state.library) taken.insert(track.name);
    RecoveredSongs recovered = recoverUnnamedSongs(audioDirectory, sweep.unnamed, taken, text);
    // Reported before the return below, so unreadable files are mentioned even when no song could
    // be recovered.
    if (diagnostics && !recovered.unreadableFiles.empty())
        diagnostics("Zantoro kept " + std::to_string(recovered.unreadableFiles.size()) +
                    " audio files no library names in " + audioDirectory.string() +
                    "; they could not be read as audio.");
    if (recovered.tracks.empty()) return std::nullopt;
    if (diagnostics)
        diagnostics("Zantoro listed " + std::to_string(recovered.tracks.size()) +
                    " songs that no library file named as recovered songs; their audio is in " +
                    audioDirectory.string() + ".");
    // Must come before the tracks are moved into the library, as it reads the first one. A
    // selection the restore already made is left alone.
    if (!state.selectedTrackID) {
        state.selectedTrackID = recovered.tracks.front().id;
        state.selectedOptions = recovered.tracks.front().options;
    }
    const size_t count = recovered.tracks.size();
    for (auto& track : recovered.tracks) state.library.push_back(std::move(track));
    for (auto& [id, reference] : recovered.references)
        state.audioReferences.insert_or_assign(id, std::move(reference));
    return UserFacingError{
        Uuid::random(), text("alert.libraryAudioRecovered.title"),
        AppLocalization::substitute(text("alert.libraryAudioRecovered"),
                                    {{"count", std::to_string(count)}, {"folder", audioDirectory.string()}})};
}

}  // namespace zantoro
