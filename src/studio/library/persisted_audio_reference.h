#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "audio/float32_audio_clip.h"
#include "model/dynamics_style.h"
#include "model/mastering_options.h"
#include "model/waveform_overview.h"
#include "platform/uuid.h"
#include "preview/playback_processing_mode.h"
#include "studio/library/library_folders.h"
#include "studio/library/studio_diagnostics.h"

namespace zantoro {

// Which audio files of one track the library's audio folder holds, under which names, with the overviews
// of each master version and the options each master was rendered with.
struct PersistedAudioReference {
    Uuid id;
    std::string name;
    std::string sourceFilename;
    std::optional<std::string> masteredFilename;  // the current master
    std::map<DynamicsStyle, std::string> masteredVersionFilenames;
    bool hasMasteredAudio = false;
    MasteringOptions options;  // the track's current options; `dynamics` names the current version
    std::optional<MasteringOptions> lastRenderedOptions;
    std::map<DynamicsStyle, WaveformOverview> masteredVersionWaveformValues;  // shared with the track's
    std::map<DynamicsStyle, WaveformOverview> masteredVersionRMSWaveformValues;
    std::map<DynamicsStyle, MasteringOptions> lastRenderedVersionOptions;

    bool operator==(const PersistedAudioReference&) const = default;
};

// Merge of a reference coming back from background work into the stored one: the stored options and
// rendered options stay, a master once recorded stays recorded, names and rendered options per version
// are added, and usable version overviews of the update replace the stored ones.
PersistedAudioReference mergedAudioReference(const PersistedAudioReference& stored,
                                             const PersistedAudioReference& update);
// Merge of a reference restored from disk: the restored fields win, but usable stored version overviews
// are kept, and version names and rendered options are added to the stored ones.
PersistedAudioReference mergedRestoredAudioReference(const PersistedAudioReference& stored,
                                                     const PersistedAudioReference& restored);

// A master in `master`'s format can play beside a source in `source`'s format without rebuilding the
// audio graph: sample rates less than 0.5 Hz apart, same channels, sample format and interleaving.
bool formatsMatch(const PCMFormatSignature& master, const PCMFormatSignature& source);

// What reading a track's stored audio gives.
struct HydratedPersistedAudio {
    PersistedAudioReference reference;
    Float32AudioClipPtr sourceClip;  // complete
    bool hasMasteredAudio = false;
    std::optional<MasteringOptions> restoredRenderedOptions;
};
struct HydratedPersistedSourceAudio {
    PersistedAudioReference reference;
    Float32AudioClipPtr sourceClip;  // complete or a window
};
struct HydratedPersistedMasterAudio {
    PersistedAudioReference reference;
    Float32AudioClipPtr masteredClip;
    std::optional<MasteringOptions> restoredRenderedOptions;
};

// The options the current master was rendered with, recorded into the reference (for the current
// version). Returns them; `hasMasteredAudio` tells whether a master is recorded.
std::optional<MasteringOptions> restoreRenderedOptions(PersistedAudioReference& reference);

// What a whole-track read found, applied to the reference as it stands now. The reader worked on a copy
// taken before its read; anything recorded since (a version switch, a stored master, new options) stays,
// and only the reader's own findings are patched in: the source file name and the rendered options of
// the current master, worked out against the current entry.
std::optional<MasteringOptions> applyHydratedSource(PersistedAudioReference& current,
                                                    const PersistedAudioReference& readerResult);

// Reads the track's whole source from the audio folder (off the main thread), repairing it from an older
// upload when the library copy cannot be read. Throws the folder, read, decoding or write error.
HydratedPersistedAudio hydratePersistedAudio(PersistedAudioReference reference, const LibraryFolders& folders,
                                             const StudioDiagnostics& diagnostics);
// The source at `sourcePath`; when it cannot be read, the matching older upload decoded, and written back
// to `sourcePath` when no file is there (an unreadable file is never overwritten). Throws the read error
// when no upload matches.
Float32AudioClipPtr repairCachedSourceFromLegacyUpload(const std::string& name,
                                                       const std::filesystem::path& sourcePath,
                                                       const LibraryFolders& folders,
                                                       const StudioDiagnostics& diagnostics);
// The one upload whose base name (the file name without its extension) is exactly the track name; none
// when no upload or more than one is named so, and for an empty name.
std::optional<std::filesystem::path> findLegacyUpload(const std::string& name, const LibraryFolders& folders);

}  // namespace zantoro
