#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "audio/float32_audio_clip.h"

namespace zantoro {

// How the external decoder is found and where its work folder goes (tests inject both).
struct ExternalDecoderSetup {
    std::function<std::filesystem::path()> locateFFmpeg;  // none: locateBundledFFmpeg()
    std::filesystem::path temporaryFolder;                // empty: the system's temporary folder
};

// What the chosen file's header says before anything is decoded, so that a file that is too long is
// refused at once and a file that ends before its header says can be told apart from a short one.
struct ImportHeader {
    double durationSeconds = 0;
    bool isExact = false;  // counted frames (PCM, FLAC); otherwise an estimate (MP3, Ogg, containers)
};
// The system decoder's reading of the header; for a file it cannot open, ffprobe's container duration
// (an estimate). None when neither can tell. Never throws.
std::optional<ImportHeader> readImportHeader(const std::filesystem::path& path,
                                             const ExternalDecoderSetup& setup = {});
// Parses ffprobe's "format=duration" answer (a number of seconds on one line); none for anything else.
std::optional<double> parseProbedDuration(std::string_view text);

// The import: the system audio decoder first; if it fails for any reason, ffmpeg decodes the first audio
// stream into a two-channel float32 WAV in a "ZantoroDecode-<UUID>" work folder, which is always removed.
// `path` is read; `originalPath` (the file the user chose) names the format by its extension.
Float32AudioClipPtr decodeImportedAudio(const std::filesystem::path& path,
                                        const std::filesystem::path& originalPath,
                                        const ExternalDecoderSetup& setup);

// The system decoder path: keeps the file's own rate and channel count. Throws "Zantoro.Ingest" 1 or the
// reader's errors.
Float32AudioClipPtr decodeWithAudioFile(const std::filesystem::path& path,
                                        const std::filesystem::path& originalPath);

// The external decoder path; `systemDecoderError` becomes the underlying error of its own errors.
Float32AudioClipPtr decodeViaBundledFFmpeg(const std::filesystem::path& path,
                                           const std::filesystem::path& originalPath,
                                           std::exception_ptr systemDecoderError,
                                           const ExternalDecoderSetup& setup = {});

// One decoder run: "-hide_banner -loglevel error -y -i <source> -map 0:a:0 -vn -ac 2 -c:a pcm_f32le -f wav
// <output>", then the output read back as a clip with `fileExtension`.
Float32AudioClipPtr decodeWithBundledFFmpeg(const std::filesystem::path& source,
                                            const std::filesystem::path& output,
                                            const std::filesystem::path& ffmpeg,
                                            const std::string& fileExtension,
                                            std::exception_ptr systemDecoderError);

// The decoder's argument vector (16 arguments; paths made absolute so that nothing is read as a protocol
// or an option).
std::vector<std::string> importDecoderArguments(const std::filesystem::path& source,
                                                const std::filesystem::path& output);

// The decoder's error text -> one of two sentences the user can act on.
std::string ingestDecoderErrorMessage(const std::optional<std::string>& decoderErrorText);

// The chosen file's extension in lower case without the dot, or "audio".
std::string importFileExtension(const std::filesystem::path& originalPath);

// Reading under file coordination. Linux has none: the function is called with the path itself, and what
// it returns or throws passes through unchanged.
template <class Function>
auto readCoordinated(const std::filesystem::path& path, Function&& function) -> decltype(function(path)) {
    return function(path);
}

}  // namespace zantoro
