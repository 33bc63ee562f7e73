#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/float32_audio_clip.h"
#include "platform/error.h"
#include "studio/library/library_folders.h"
#include "studio/services/file_dialogs.h"

namespace zantoro {

// One item of a drop on the window, as the shell hands it over: what the item offers as a file URL (an
// entry of the drop's URI list, or a text the drop carried in its place). An item with nothing here
// offers no file URL (an image, say) and is passed over.
struct DroppedItem {
    std::optional<std::string> fileURL;

    static DroppedItem url(std::string text) { return DroppedItem{std::move(text)}; }
    static DroppedItem localFile(const std::filesystem::path& path);
    static DroppedItem other() { return DroppedItem{}; }
};

// "Zantoro.Drop" 1: the drop carried nothing that names a local file.
Error dropError();

// The local file a dropped item names. Only local files are imported: "file:" URLs (host empty or
// "localhost", percent escapes decoded) and absolute paths. A web address or any other scheme is
// refused with the drop error and never reaches a decoder, which would otherwise fetch it.
std::filesystem::path localFileOfDroppedItem(const DroppedItem& item);

// The open dialog's request: title and confirm button "import.addTrack", audio and video files first,
// any file as the second filter (a file that cannot be decoded fails in the import); the filters are
// named in the interface language.
OpenFileRequest importOpenFileRequest(const std::function<std::string(std::string_view key)>& text);
const std::vector<std::string>& importableAudioExtensions();

// What the import knows about the chosen file before the track exists.
std::string importedTrackName(const std::filesystem::path& file);
std::string importedFileTypeLabel(const std::filesystem::path& file);
// The track's waveform seed: a stable non-negative hash of its name (FNV-1a, 64 bits).
int64_t importedWaveformSeed(const std::string& name);

// The off-main part of an import: the decoded clip, its canonical WAV image built, and the library's
// source file written from it (atomically). A decode error is thrown; a write error is kept in
// `sourceWriteError` so that the track can still be added and the user told why it is not saved.
struct DecodedImport {
    Float32AudioClipPtr clip;
    uint64_t wavByteCount = 0;
    std::optional<std::string> sourceWriteError;
    // The length the file's header states, when the file ends well before it (a cut-short copy): the
    // song is imported as far as it goes, and the user is told.
    std::optional<double> statedDuration;
};

// Only songs the engine can master are imported: at most an hour, read from the header before anything
// is decoded or written, and not silent (an all-NaN file decodes to silence).
inline constexpr double kLongestImportedSeconds = 3600;
// A file counts as cut short when it holds this much less than its header states.
inline constexpr double kTruncationToleranceSeconds = 0.1;
DecodedImport decodeImportAndWriteSource(const std::filesystem::path& file, const LibraryFolders& folders,
                                         const std::string& sourceFilename);

}  // namespace zantoro
