/*
 * Turns a picked or dropped item into a local path, a decoded clip and a stored source file, and
 * derives the name, type label and waveform seed of the new track. A dropped text first passes
 * localFileOfDroppedItem, which gives a local path or throws dropError. decodeImportAndWriteSource
 * then reads the header, decodes, refuses over-long or silent audio and writes the WAV image last,
 * so a refused file leaves nothing in the audio folder. The functions share no mutable state,
 * which lets the decode run on a pool thread.
 */
#include "studio/library/audio_import.h"

#include <cctype>

#include "audio/import_decoding.h"
#include "engine/graph/engine_errors.h"
#include "platform/atomic_file.h"
#include "platform/hex_digit.h"
#include "studio/library/library_snapshot.h"

namespace zantoro {

namespace {

// Gives none for a "%" without two hex digits after it, so the caller refuses the text instead of
// opening a file of another name. It decodes once only: "%2520" becomes "%20", not a space.
std::optional<std::string> percentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // The second digit sits at i + 2 and must exist: "a%4" (size 3, i = 1) is refused, "a%41"
        // (size 4) gives "aA".
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hexDigitValue(text[i + 1]);
        const int low = hexDigitValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return out;
}

std::string trimmed(std::string_view text) {
    // end is one past the last kept character. Text of blanks only ends with begin == end and
    // gives an empty string.
    size_t begin = 0, end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    return std::string(text.substr(begin, end - begin));
}

std::string lowercase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The scheme of an absolute URL ("file", "https"), none when the text has no scheme.
std::optional<std::string> schemeOf(const std::string& text) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0) return std::nullopt;
    // A scheme starts with a letter, so a text such as "1a:b" has none.
    if (!std::isalpha(static_cast<unsigned char>(text[0]))) return std::nullopt;
    for (size_t i = 1; i < colon; ++i) {
        const char c = text[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return std::nullopt;
    }
    return lowercase(text.substr(0, colon));
}

// Every sample zero (the decoders turn samples that are not numbers into zeros).
bool isDigitalSilence(const PcmBuffer& buffer) {
    for (uint32_t channel = 0; channel < buffer.channelCount(); ++channel) {
        const float* samples = buffer.channelData(channel);
        const std::size_t stride = buffer.stride();
        for (uint32_t frame = 0; frame < buffer.frameLength(); ++frame)
            if (samples[frame * stride] != 0.0f) return false;
    }
    // Also reached with no channels or no frames, so an empty clip counts as silent.
    return true;
}

}  // namespace

DroppedItem DroppedItem::localFile(const std::filesystem::path& path) {
    // Escaped like a URI list entry, so that names with "%", "#" or "?" come back unchanged.
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string url = "file://";
    // Works on bytes, so a UTF-8 "é" becomes "%C3%A9". The byte must be unsigned: a negative value
    // would index outside the hex digits below.
    for (unsigned char c : path.string()) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            url.push_back(static_cast<char>(c));
        } else {
            url.push_back('%');
            url.push_back(hex[c >> 4]);
            url.push_back(hex[c & 15]);
        }
    }
    return DroppedItem{url};
}

Error dropError() {
    return Error("Zantoro.Drop", 1, "Could not read a file URL from the drop item.");
}

std::filesystem::path localFileOfDroppedItem(const DroppedItem& item) {
    if (!item.fileURL) throw dropError();
    // A URI list may end its lines with CR LF; a dragged text may carry stray blanks.
    const std::string text = trimmed(*item.fileURL);
    if (text.empty() || text.find('\0') != std::string::npos) throw dropError();
    // A plain path is taken literally: "%", "?" and "#" belong to the file name here and are
    // neither decoded nor cut off.
    if (text.front() == '/') return std::filesystem::path(text).lexically_normal();

    const auto scheme = schemeOf(text);
    if (!scheme || *scheme != "file") throw dropError();
    // Five characters are "file:", in whatever letter case it was written.
    std::string rest = text.substr(5);
    if (rest.rfind("//", 0) == 0) {
        rest.erase(0, 2);
        const size_t slash = rest.find('/');
        if (slash == std::string::npos) throw dropError();
        const std::string host = lowercase(rest.substr(0, slash));
        // A file on another machine is not a local file.
        if (!host.empty() && host != "localhost") throw dropError();
        rest.erase(0, slash);
    }
    if (rest.empty() || rest.front() != '/') throw dropError();
    // Cut before decoding, so that an escaped "%3F" or "%23" stays part of the file name.
    if (const size_t query = rest.find_first_of("?#"); query != std::string::npos) rest.erase(query);
    auto decoded = percentDecoded(rest);
    // Checked again after decoding, because "%00" turns into a NUL that the check on the raw text
    // cannot see.
    if (!decoded || decoded->empty() || decoded->find('\0') != std::string::npos) throw dropError();
    return std::filesystem::path(*decoded).lexically_normal();
}

const std::vector<std::string>& importableAudioExtensions() {
    static const std::vector<std::string> extensions{"wav", "wave", "aif",  "aiff", "flac", "mp3",
                                                     "m4a", "aac",  "caf",  "ogg",  "opus", "mp4",
                                                     "m4v", "mov",  "alac", "wma"};
    return extensions;
}

OpenFileRequest importOpenFileRequest(const std::function<std::string(std::string_view key)>& text) {
    FileDialogFilter audio{text("fileType.audioAndVideo"), {}};
    for (const auto& extension : importableAudioExtensions()) audio.patterns.push_back("*." + extension);
    const std::string title = text("import.addTrack");
    return OpenFileRequest{title,
                           title,
                           {audio, FileDialogFilter{text("fileType.allFiles"), {"*"}}},
                           FileDialogPurpose::importAudio};
}

std::string importedTrackName(const std::filesystem::path& file) {
    // "mix.v2.wav" gives "mix.v2", while ".take.wav" keeps its whole name. The extension test
    // comes first because front() must not be called on an empty file name.
    return file.filename().has_extension() && file.filename().string().front() != '.'
               ? file.stem().string()
               : file.filename().string();
}

std::string importedFileTypeLabel(const std::filesystem::path& file) {
    const std::string name = file.filename().string();
    if (name.empty() || name.front() == '.' || !file.filename().has_extension()) return "";
    // Drops the dot: "mix.v2.wav" gives "WAV", and a name that ends in a bare dot gives an empty
    // label.
    std::string extension = file.extension().string().substr(1);
    for (char& c : extension) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return extension;
}

int64_t importedWaveformSeed(const std::string& name) {
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : name) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    // Clearing the top bit keeps the result non-negative as int64_t. The unsigned multiplication
    // above wraps around, which is well defined.
    return static_cast<int64_t>(hash & 0x7fffffffffffffffull);
}

DecodedImport decodeImportAndWriteSource(const std::filesystem::path& file, const LibraryFolders& folders,
                                         const std::string& sourceFilename) {
    DecodedImport result;
    const std::optional<ImportHeader> header =
        readCoordinated(file, [](const std::filesystem::path& path) { return readImportHeader(path); });
    // Written as a negated "<=" so that a NaN duration is refused too; exactly 3600 seconds
    // passes.
    if (header && !(header->durationSeconds <= kLongestImportedSeconds))
        throw masteringEngineError(std::string(engine_error_message::sourceTooLong),
                                   engine_error_code::sourceTooLong);
    result.clip = readCoordinated(file, [&](const std::filesystem::path& path) {
        return Float32AudioClip::decodeImportedAudio(path, file);
    });
    if (isDigitalSilence(result.clip->pcmBuffer()))
        throw masteringEngineError(std::string(engine_error_message::silentSource),
                                   engine_error_code::silentSource);
    // Only an exact header length is compared, since an estimate could report a whole file as cut
    // short. With 180 s stated, a clip of 120 s is below 179.9 and sets statedDuration; one of
    // 179.95 s does not.
    if (header && header->isExact &&
        result.clip->duration() < header->durationSeconds - kTruncationToleranceSeconds)
        result.statedDuration = header->durationSeconds;
    // The canonical image is what the library stores and what the size text counts; building it here
    // keeps that work off the main thread, and the clip caches it for the later saves.
    const WavImage bytes = result.clip->canonicalFloat32WavData();
    result.wavByteCount = bytes->size();
    try {
        const std::filesystem::path destination = folders.audioDirectory() / sourceFilename;
        writeFileAtomically(destination,
                            std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    } catch (...) {
        // Not rethrown: the clip is complete, so finishImport can still add the track and give
        // this text as the reason if the save does not succeed.
        result.sourceWriteError = describeError(std::current_exception());
    }
    return result;
}

}  // namespace zantoro
