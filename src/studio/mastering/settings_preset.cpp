/*
 * Turns mastering options into preset text and back, for the clipboard and for files, and prepares
 * the dialogs, banners and alerts that go with it. Both ways in, pasted bytes and a chosen file,
 * end in the same decoder, whose exceptions become a SettingsPresetReading, so those callers look
 * at a status instead of catching. The ways out, encoding and saving, let their errors pass to the
 * caller. Nothing is kept between calls.
 */
#include "studio/mastering/settings_preset.h"

#include <cctype>
#include <cerrno>

#include "model/decoding_error.h"
#include "model/mastering_settings_preset_envelope.h"
#include "platform/atomic_file.h"
#include "platform/error.h"
#include "platform/utf8.h"

namespace zantoro {

namespace {
constexpr std::string_view kTooLarge = "The data is too large to be a settings preset.";
// refusalReason compares this with the error's description word for word, so it must stay
// identical to the parser's text; otherwise refusals lose the detail of where parsing stopped.
constexpr std::string_view kNotJson = "The data is not valid JSON.";  // parseJsonDocument's refusal
}  // namespace

std::string encodeSettingsPreset(const MasteringOptions& options, std::optional<std::string> trackName,
                                 std::chrono::system_clock::time_point now) {
    return MasteringSettingsPresetEnvelope::make(options, std::move(trackName), now).fileText();
}

MasteringOptions decodeSettingsPreset(std::string_view bytes) {
    // The limit itself is allowed: 1024 * 1024 = 1048576 bytes go on to the parser, 1048577 throw.
    if (bytes.size() > kSettingsPresetMaximumBytes)
        throw dataCorruptedError("", std::string(kTooLarge));
    return decodeSettingsPresetDocument(bytes);
}

std::string suggestedSettingsPresetFilename(std::string_view trackName) {
    std::string stem;
    // True while the last character written stands for a run of replaced ones. "A  b!" gives
    // "A_b_": the second space adds nothing. An underscore in the name counts as kept and ends a
    // run, so "a_ b" gives "a__b". The loop goes byte by byte, so a letter of several UTF-8 bytes
    // also becomes a single "_".
    bool inRun = false;
    for (char c : trackName) {
        const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                          c == '-' || c == '_';
        if (kept) {
            stem.push_back(c);
            inRun = false;
        } else if (!inRun) {
            stem.push_back('_');
            inRun = true;
        }
    }
    return stem + "-Zantoro." + std::string(kSettingsPresetFileExtension);
}

SettingsPresetClipboardPayload settingsPresetClipboardPayload(std::string document) {
    SettingsPresetClipboardPayload payload;
    // validUtf8 reads the document, so it has to run before the move below takes the content away.
    payload.plainText = validUtf8(document);
    payload.data = std::move(document);
    return payload;
}

namespace {

// The parser's own words without its exception tag ("[json.exception.parse_error.101] ").
std::string parserDetail(std::string detail) {
    // "[json.exception.parse_error.101] syntax error" becomes "Syntax error." here; a text without
    // the tag keeps all its words and only gains the capital and the full stop.
    if (detail.rfind("[json.exception.", 0) == 0) {
        if (const size_t end = detail.find("] "); end != std::string::npos) detail.erase(0, end + 2);
    }
    // toupper is undefined for negative values, which a plain char can hold for bytes above 127,
    // hence the cast. The empty checks guard detail[0] and back().
    if (!detail.empty()) detail[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(detail[0])));
    if (!detail.empty() && detail.back() != '.') detail += '.';
    return detail;
}

// The options stay at their defaults, so a caller has to check the status before using them.
SettingsPresetReading refused(std::string reason) {
    SettingsPresetReading reading;
    reading.status = SettingsPresetReading::Status::unreadable;
    reading.reason = std::move(reason);
    return reading;
}

// Why a document is refused, in the error's own sentence; text that is not JSON also says where the
// parser stopped (or that it is nested absurdly deep), so no refusal reads the same for every cause.
std::string refusalReason(const Error& error) {
    std::string reason = error.description;
    // The parser's detail rides in the debug description; other decoding errors keep a key path there.
    if (isDecodingError(error, DecodingErrorKind::dataCorrupted) && error.description == kNotJson &&
        !error.debugDescription.empty())
        reason += " " + parserDetail(validUtf8(error.debugDescription));
    return reason;
}

// The one place where decoding errors turn into readings. An Error gives its description, with the
// parser's detail where there is one; another standard exception gives its what() text, made valid
// UTF-8 because the reason ends up in an alert.
SettingsPresetReading decoded(std::string_view bytes) {
    try {
        return {SettingsPresetReading::Status::options, decodeSettingsPreset(bytes), {}};
    } catch (const Error& error) {
        return refused(refusalReason(error));
    } catch (const std::exception& error) {
        return refused(validUtf8(error.what()));
    }
}

}  // namespace

SettingsPresetReading readPastedSettingsPreset(const std::optional<std::string>& presetData,
                                               const std::optional<std::string>& plainText) {
    // Preset data that is present but does not decode is reported as unreadable; the plain text is
    // not tried after it. An empty string still counts as present and goes to the decoder.
    if (presetData) return decoded(*presetData);
    if (plainText) return decoded(*plainText);
    return {SettingsPresetReading::Status::nothingToRead, {}};
}

SettingsPresetReading readSettingsPresetFile(const std::filesystem::path& path) {
    std::string bytes;
    try {
        bytes = readWholeFile(path, kSettingsPresetMaximumBytes);
    } catch (const Error& error) {
        // The system's "file too large" code gets the same sentence as oversized pasted data, so
        // both sources explain the limit alike.
        if (error.domain == "POSIX" && error.code == EFBIG) return refused(std::string(kTooLarge));
        return refused(validUtf8(error.description));
    } catch (const std::exception& error) {
        return refused(validUtf8(error.what()));
    }
    return decoded(bytes);
}

void writeSettingsPresetToClipboard(Clipboard& clipboard, std::string document) {
    SettingsPresetClipboardPayload payload = settingsPresetClipboardPayload(std::move(document));
    clipboard.write(payload.mimeType, std::move(payload.data), std::move(payload.plainText));
}

SettingsPresetReading readSettingsPresetFromClipboard(const Clipboard& clipboard) {
    std::optional<std::string> data = clipboard.read(kSettingsPresetMimeType);
    // The plain text is asked for only when the preset type is absent.
    if (data) return readPastedSettingsPreset(data, std::nullopt);
    return readPastedSettingsPreset(std::nullopt, clipboard.readText());
}

SaveFileRequest settingsPresetSaveRequest(std::string_view trackName, const AppLocalization& localization) {
    SaveFileRequest request;
    request.title = localization.text(kSettingsPresetSaveTitleKey);
    request.acceptLabel = localization.text(kSettingsPresetSavePromptKey);
    request.suggestedName = suggestedSettingsPresetFilename(trackName);
    request.filters = {{localization.text("fileType.zantoroPreset"), {"*." + std::string(kSettingsPresetFileExtension)}}};
    // The filter pattern carries "*." but the suffix is the bare extension: "*.zantoropreset"
    // against "zantoropreset".
    request.defaultSuffix = std::string(kSettingsPresetFileExtension);
    request.confirmsOverwrite = true;
    request.purpose = FileDialogPurpose::settingsPreset;
    return request;
}

OpenFileRequest settingsPresetOpenRequest(const AppLocalization& localization) {
    OpenFileRequest request;
    request.title = localization.text(kSettingsPresetOpenTitleKey);
    request.acceptLabel = localization.text(kSettingsPresetOpenPromptKey);
    request.filters = {{localization.text("fileType.zantoroPreset"),
                        {"*." + std::string(kSettingsPresetFileExtension), "*.json"}}};
    request.purpose = FileDialogPurpose::settingsPreset;
    return request;
}

void saveSettingsPresetFile(const std::filesystem::path& path, std::string_view document) {
    writeFileAtomically(path, document);
}

MasteringOptions presetOptionsKeepingVersion(MasteringOptions preset, DynamicsStyle currentVersion) {
    // The parameter is a copy, so the caller's preset keeps its own version, which
    // settingsPresetAppliedBanner needs for its comparison.
    preset.dynamics = currentVersion;
    return preset;
}

BannerSpec settingsPresetAppliedBanner(DynamicsStyle presetVersion, DynamicsStyle currentVersion,
                                       SettingsPresetOrigin origin) {
    const std::string_view symbol =
        origin == SettingsPresetOrigin::clipboard ? "doc.on.clipboard.fill" : "folder.fill";
    // A differing version decides the text before the origin does; the origin then shows only in
    // the symbol.
    if (presetVersion != currentVersion) return {"banner.settingsAppliedCurrentVersion", symbol};
    return {
        origin == SettingsPresetOrigin::clipboard ? "banner.settingsPasted" : "banner.settingsPresetOpened",
        symbol};
}

UserFacingError settingsUnreadableError(const AppLocalization& localization, std::string_view reason) {
    UserFacingError error;
    error.title = localization.text("error.settingsFailed.title");
    error.message = localization.text("error.settingsUnreadable");
    // The reason follows after a blank line; without one the message ends with the interface text.
    if (!reason.empty()) error.message += "\n\n" + std::string(reason);
    return error;
}

UserFacingError settingsFailedError(const AppLocalization& localization, std::string description) {
    UserFacingError error;
    error.title = localization.text("error.settingsFailed.title");
    error.message = std::move(description);
    return error;
}

}  // namespace zantoro
