/*
 * Turns an audio file into a clip, with a fallback chain in which a failed step hands over to the
 * next. The system reader goes first; whatever it throws is carried along as the underlying error
 * while ffmpeg is tried on the file itself and then on a local copy. Both ffmpeg runs share one
 * work folder, and the result is read fully into memory before that folder is removed. Probing the
 * header follows the same order, reader and then ffprobe, but answers none instead of throwing.
 */
#include "audio/import_decoding.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <system_error>

#include "audio/audio_errors.h"
#include "audio/audio_file_reader.h"
#include "audio/child_process.h"
#include "audio/ffmpeg_tools.h"
#include "audio/float32_wav.h"
#include "platform/error.h"
#include "platform/utf8.h"
#include "platform/uuid.h"
#include "platform/work_folder.h"

namespace zantoro {
namespace {

constexpr std::size_t kKeptDecoderErrorBytes = 1 << 20;

Error ingestError(int64_t code, const char* description, std::exception_ptr underlying) {
    return Error(audio_errors::kIngestDomain, code, description, {}, std::move(underlying));
}

Error fileManagerError(const std::filesystem::filesystem_error& error) {
    return posixError(error.code().value(), error.what());
}

// Owns the work folder: removed on every way out, errors ignored.
// Locked while in use, so the start-up sweep of another running instance leaves it alone.
class WorkFolder {
public:
    explicit WorkFolder(std::filesystem::path path) : path_(std::move(path)), lock_(path_) {}
    ~WorkFolder() {
        // The folder goes before the lock does; the other way round, a sweep could take hold of it
        // while it is still being removed.
        removeExportWorkDirectory(path_);
        lock_.release();
    }
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    // Must stay declared before lock_: members are initialised in this order, and lock_ is built
    // from path_.
    std::filesystem::path path_;
    WorkFolderLock lock_;
};

std::filesystem::path absolutePath(const std::filesystem::path& path) {
    std::error_code ignored;
    auto absolute = std::filesystem::absolute(path, ignored);
    // The error_code overload gives an empty path on failure; the path is then used as it came.
    return absolute.empty() ? path : absolute;
}

}  // namespace

std::string importFileExtension(const std::filesystem::path& originalPath) {
    std::string extension = originalPath.extension().string();
    // "Song.FLAC" gives "flac". A name such as "take." leaves only the dot, which is empty after
    // this line and becomes "audio"; so does ".wav", which the library treats as a name without an
    // extension.
    if (!extension.empty() && extension.front() == '.') extension.erase(0, 1);
    if (extension.empty()) return "audio";
    // The lambda takes unsigned char because tolower is undefined for negative values, which bytes
    // above 127 can be where char is signed.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

std::string ingestDecoderErrorMessage(const std::optional<std::string>& decoderErrorText) {
    std::string text = decoderErrorText.value_or("");
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Tested first, so a text that holds both kinds of phrase counts as broken. An empty or
    // unknown text ends there too; only a permission phrase on its own gives the access message.
    if (text.find("moov atom not found") != std::string::npos ||
        text.find("invalid data found") != std::string::npos) {
        return audio_errors::kIngestBroken;
    }
    if (text.find("permission denied") != std::string::npos ||
        text.find("operation not permitted") != std::string::npos) {
        return audio_errors::kIngestAccessDenied;
    }
    return audio_errors::kIngestBroken;
}

std::optional<double> parseProbedDuration(std::string_view text) {
    const std::string trimmed = trimWhitespaceAndNewlines(text);
    double seconds = 0;
    const char* end = trimmed.data() + trimmed.size();
    const auto [at, error] = std::from_chars(trimmed.data(), end, seconds);
    // The number must use up the whole trimmed text: "12.5\n" gives 12.5, while "N/A", "12.5 s"
    // and an empty answer give none. The finite test is needed because from_chars accepts "inf"
    // and "nan". Zero passes here and is dropped by readImportHeader.
    if (error != std::errc() || at != end || !std::isfinite(seconds) || seconds < 0) return std::nullopt;
    return seconds;
}

std::optional<ImportHeader> readImportHeader(const std::filesystem::path& path,
                                             const ExternalDecoderSetup& setup) {
    try {
        auto reader = AudioFileReader::open(path);
        const double rate = reader->sampleRate();
        if (rate > 0) {
            // A stated count wins over the reader's length and is the only source marked exact:
            // 441000 frames at 44100 Hz are exactly 10 s.
            if (const auto stated = reader->statedExactFrames(); stated && *stated > 0)
                return ImportHeader{static_cast<double>(*stated) / rate, true};
            if (reader->lengthFrames() > 0)
                return ImportHeader{static_cast<double>(reader->lengthFrames()) / rate, false};
        }
        // Once the reader has opened the file and answered, its word is final: without a usable
        // rate or length the result is none, and ffprobe is not asked. Only an exception leads on
        // to ffprobe.
        return std::nullopt;
    } catch (...) {
        // Not for the system decoder: ffprobe reads the container's header below.
    }
    try {
        std::error_code statError;
        // As for the decoder, no child is started on a FIFO or device, where it could wait for
        // ever.
        if (!std::filesystem::is_regular_file(path, statError)) return std::nullopt;
        const std::filesystem::path ffmpeg =
            setup.locateFFmpeg ? setup.locateFFmpeg() : locateBundledFFmpeg();
        const std::filesystem::path ffprobe = ffprobeBeside(ffmpeg);
        ChildProcessOptions options;
        options.environment = makeFFmpegEnvironment(ffmpeg);
        options.keptOutputLimit = kKeptDecoderErrorBytes;
        const ChildProcessResult result =
            runChildProcess(ffprobe,
                            {"-v", "error", "-show_entries", "format=duration", "-of",
                             "default=noprint_wrappers=1:nokey=1", absolutePath(path).string()},
                            options);
        // Output of a run that failed or was killed may be cut short, so it is not parsed.
        if (result.terminationStatus != 0 || result.wasSignaled) return std::nullopt;
        if (const auto seconds = parseProbedDuration(result.standardOutput); seconds && *seconds > 0)
            return ImportHeader{*seconds, false};
    } catch (...) {
        // No ffprobe, or it could not run: the decode decides.
    }
    return std::nullopt;
}

// Both empty cases throw code 1, and in decodeImportedAudio any exception from here starts the
// ffmpeg route. The extension comes from originalPath, as path may be named differently.
Float32AudioClipPtr decodeWithAudioFile(const std::filesystem::path& path,
                                        const std::filesystem::path& originalPath) {
    auto reader = AudioFileReader::open(path);
    if (reader->lengthFrames() <= 0) throw ingestError(1, audio_errors::kIngestNotDecoded, nullptr);
    auto buffer = readRemainingFrames(*reader);
    if (!buffer || buffer->frameLength() == 0) throw ingestError(1, audio_errors::kIngestNotDecoded, nullptr);
    return makeCompleteClip(std::move(*buffer), importFileExtension(originalPath));
}

std::vector<std::string> importDecoderArguments(const std::filesystem::path& source,
                                                const std::filesystem::path& output) {
    // "-y" replaces an existing output without a question nobody would answer, and "-vn" keeps
    // embedded cover pictures out. No rate is given, so the source's own rate is kept, but "-ac 2"
    // turns mono and surround into stereo, unlike the system reader's route.
    return {"-hide_banner",
            "-loglevel",
            "error",
            "-y",
            "-i",
            absolutePath(source).string(),
            "-map",
            "0:a:0",
            "-vn",
            "-ac",
            "2",
            "-c:a",
            "pcm_f32le",
            "-f",
            "wav",
            absolutePath(output).string()};
}

Float32AudioClipPtr decodeWithBundledFFmpeg(const std::filesystem::path& source,
                                            const std::filesystem::path& output,
                                            const std::filesystem::path& ffmpeg,
                                            const std::string& fileExtension,
                                            std::exception_ptr systemDecoderError) {
    ChildProcessOptions options;
    options.environment = makeFFmpegEnvironment(ffmpeg);
    options.keptOutputLimit = kKeptDecoderErrorBytes;  // a damaged file can make ffmpeg print without end
    ChildProcessResult result;
    try {
        result = runChildProcess(ffmpeg, importDecoderArguments(source, output), options);
    } catch (...) {
        // Code 41 covers only a run that could not be carried out; a decoder that ran and failed
        // is reported below under its own exit status.
        throw ingestError(41, audio_errors::kIngestDecoderNotStarted, std::current_exception());
    }
    if (result.terminationStatus == 0 && !result.wasSignaled) {
        // Errors from reading the output pass through unchanged, so they do not carry
        // systemDecoderError.
        return Float32AudioClip::loadFloat32Wav(output, fileExtension, false);
    }
    // The output may quote file names or tags in any encoding, so it is made valid UTF-8 before it
    // is trimmed and stored in the error.
    const std::string text = trimWhitespaceAndNewlines(validUtf8(result.standardError));
    throw Error(audio_errors::kIngestDomain, result.terminationStatus, ingestDecoderErrorMessage(text), text,
                systemDecoderError);
}

Float32AudioClipPtr decodeViaBundledFFmpeg(const std::filesystem::path& path,
                                           const std::filesystem::path& originalPath,
                                           std::exception_ptr systemDecoderError,
                                           const ExternalDecoderSetup& setup) {
    std::filesystem::path ffmpeg;
    try {
        ffmpeg = setup.locateFFmpeg ? setup.locateFFmpeg() : locateBundledFFmpeg();
    } catch (...) {
        // The underlying error is the system reader's, not the failed search for ffmpeg.
        throw ingestError(40, audio_errors::kIngestDecoderUnavailable, systemDecoderError);
    }

    // Only local regular files go to the decoder: a FIFO or device would block it (and the copy) for good.
    std::error_code statError;
    if (!std::filesystem::is_regular_file(path, statError)) {
        throw ingestError(42, audio_errors::kIngestNoAudioData, systemDecoderError);
    }

    std::filesystem::path temporary = setup.temporaryFolder;
    if (temporary.empty()) {
        try {
            temporary = std::filesystem::temp_directory_path();
        } catch (const std::filesystem::filesystem_error& error) {
            throw fileManagerError(error);
        }
    }
    // The random part keeps imports that run at the same time out of each other's folders.
    const std::filesystem::path workPath = temporary / ("ZantoroDecode-" + Uuid::random().text());
    try {
        std::filesystem::create_directories(workPath);
    } catch (const std::filesystem::filesystem_error& error) {
        throw fileManagerError(error);
    }
    // From here on every return and throw removes the folder, so nothing that outlives this call
    // may refer to a file in it.
    WorkFolder work(workPath);

    const std::string extension = importFileExtension(originalPath);
    const auto copyPath = work.path() / ("source." + extension);
    const auto outputPath = work.path() / "decoded.float32.wav";

    // Any failure counts, including a decoder that did not start or an output that held no frames.
    try {
        return decodeWithBundledFFmpeg(path, outputPath, ffmpeg, extension, systemDecoderError);
    } catch (...) {
        // Dropped: the second attempt on a local copy decides.
    }

    std::error_code ignored;
    // Clears what the first run may have left. A failure here does not matter, since the second
    // run overwrites the file.
    std::filesystem::remove(outputPath, ignored);
    try {
        // copy_file without options throws if its target exists.
        if (std::filesystem::exists(copyPath)) std::filesystem::remove(copyPath);
        std::filesystem::copy_file(path, copyPath);
    } catch (const std::filesystem::filesystem_error& error) {
        throw fileManagerError(error);
    }
    std::error_code sizeError;
    const auto size = std::filesystem::file_size(copyPath, sizeError);
    // An empty file is told apart here, before a second run that could only fail.
    if (sizeError || size == 0) throw ingestError(42, audio_errors::kIngestNoAudioData, systemDecoderError);

    // Unlike the first attempt, the errors of this run reach the caller.
    return decodeWithBundledFFmpeg(copyPath, outputPath, ffmpeg, extension, systemDecoderError);
}

Float32AudioClipPtr decodeImportedAudio(const std::filesystem::path& path,
                                        const std::filesystem::path& originalPath,
                                        const ExternalDecoderSetup& setup) {
    try {
        return decodeWithAudioFile(path, originalPath);
    } catch (...) {
        return decodeViaBundledFFmpeg(path, originalPath, std::current_exception(), setup);
    }
}

Float32AudioClipPtr Float32AudioClip::decodeImportedAudio(const std::filesystem::path& path,
                                                          const std::filesystem::path& originalPath) {
    // The zantoro:: prefix is needed: inside the class the plain name finds this two-argument
    // member, which hides the free function.
    return zantoro::decodeImportedAudio(path, originalPath, ExternalDecoderSetup{});
}

}  // namespace zantoro
