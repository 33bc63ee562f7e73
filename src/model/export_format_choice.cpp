#include "model/export_format_choice.h"

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <climits>
#include <cstdint>

namespace zantoro {

namespace {

// Letters (with their accents) and digits of every script, and "-" and "_"; everything else (spaces,
// punctuation, slashes, quotes, controls, invisible format characters, bytes that are not UTF-8) is what
// file systems, shells or the eye trip over, and becomes "_", one for each run.
bool isFileNameCharacter(UChar32 c) {
    if (c < 0) return false;
    if (c < 0x80) return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_ND_MASK)) != 0;
}

// The stem in composed form (an "e" and its combining accent become one "é"), as the desktop types it.
std::string composed(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return text;
    std::string result;
    icu::StringByteSink<std::string> sink(&result);
    nfc->normalizeUTF8(0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink, nullptr,
                       status);
    return U_SUCCESS(status) ? result : text;
}

std::string cleanedStem(std::string_view name) {
    std::string result;
    bool inRun = false;
    const auto* bytes = reinterpret_cast<const uint8_t*>(name.data());
    const auto length = static_cast<int32_t>(std::min<size_t>(name.size(), INT32_MAX));
    for (int32_t i = 0; i < length;) {
        const int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        if (isFileNameCharacter(c)) {
            result.append(name.data() + start, static_cast<size_t>(i - start));
            inRun = false;
        } else if (!inRun) {
            result += '_';
            inRun = true;
        }
    }
    return composed(result);
}

// The longest prefix of `text` within `bytes` that ends on a character boundary.
size_t utf8Prefix(const std::string& text, size_t bytes) {
    if (text.size() <= bytes) return text.size();
    size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return end;
}

}  // namespace

std::string exportFilename(const MasterTrack& track, ExportFormat format) {
    std::string stem = cleanedStem(track.name);
    if (stem.empty()) stem = "Zantoro";
    const std::string suffix =
        "-MASTERED-" + std::string(shortCode(format)) + "." + std::string(fileExtension(format));
    // A suggested name the file system cannot create helps no one: keep the whole name within the
    // 255-byte limit, cut between characters.
    if (stem.size() + suffix.size() > kMaximumFileNameBytes)
        stem.resize(utf8Prefix(stem, kMaximumFileNameBytes - suffix.size()));
    return stem + suffix;
}

std::vector<ExportFormatChoice> exportFormatChoices(const MasterTrack& track) {
    std::vector<ExportFormatChoice> choices;
    choices.reserve(allExportFormats.size());
    for (auto format : allExportFormats) choices.push_back({format, exportFilename(track, format)});
    return choices;
}

}  // namespace zantoro
