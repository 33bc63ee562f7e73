#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "localization/app_localization.h"
#include "model/mastering_options.h"
#include "model/notice_records.h"
#include "studio/mastering/banner_spec.h"
#include "studio/services/clipboard.h"
#include "studio/services/file_dialogs.h"

namespace zantoro {

// Settings presets: the options of a track leaving the studio as a small JSON document, on the clipboard or
// in a .zantoropreset file, and coming back from either.

// The clipboard carries the document twice: under its own type, and as plain text for other programs.
inline constexpr std::string_view kSettingsPresetMimeType = kMasteringSettingsClipboardType;
inline constexpr std::string_view kSettingsPresetFileExtension = "zantoropreset";
// A real preset is a few hundred bytes; anything above this is refused before it is parsed or read.
inline constexpr std::size_t kSettingsPresetMaximumBytes = 1024 * 1024;

enum class SettingsPresetOrigin { clipboard, file };

// The envelope's JSON text (pretty, sorted keys), stamped with `now`.
std::string encodeSettingsPreset(const MasteringOptions& options, std::optional<std::string> trackName,
                                 std::chrono::system_clock::time_point now);

// The options of a preset document: an envelope, or a bare options object with at least one option key.
// Every value is checked (non-finite refused, loudness limited, true peak snapped). Throws a decoding error
// for anything else, and for more than kSettingsPresetMaximumBytes.
MasteringOptions decodeSettingsPreset(std::string_view bytes);

// The file a save panel suggests: the track name with every run of characters outside A-Z, a-z, 0-9, "-"
// and "_" made one "_", then "-Zantoro.zantoropreset" (an empty name gives "-Zantoro.zantoropreset").
std::string suggestedSettingsPresetFilename(std::string_view trackName);

// What the clipboard should hold after a copy.
struct SettingsPresetClipboardPayload {
    std::string mimeType{kSettingsPresetMimeType};
    std::string data;       // the document's bytes
    std::string plainText;  // the same bytes as UTF-8 text (ill-formed parts replaced)

    bool operator==(const SettingsPresetClipboardPayload&) const = default;
};
SettingsPresetClipboardPayload settingsPresetClipboardPayload(std::string document);

// The outcome of reading a preset from the clipboard or a file, as the paste and open commands show it.
struct SettingsPresetReading {
    enum class Status { options, nothingToRead, unreadable };
    Status status = Status::nothingToRead;
    MasteringOptions options;  // for `options`
    std::string reason;        // for `unreadable`: why, as one or two English sentences
};

// The clipboard's preset type wins over its plain text; neither is nothingToRead.
SettingsPresetReading readPastedSettingsPreset(const std::optional<std::string>& presetData,
                                               const std::optional<std::string>& plainText);

// Replaces the clipboard's content with the document, under the preset type and as plain text.
void writeSettingsPresetToClipboard(Clipboard& clipboard, std::string document);
// The preset on the clipboard, read as a paste reads it.
SettingsPresetReading readSettingsPresetFromClipboard(const Clipboard& clipboard);
// Reads a chosen file, refusing a larger one than kSettingsPresetMaximumBytes without reading it whole.
// A file that cannot be read or decoded is unreadable.
SettingsPresetReading readSettingsPresetFile(const std::filesystem::path& path);

// The options a preset applies: every control of the preset, the master version of the track it lands on.
MasteringOptions presetOptionsKeepingVersion(MasteringOptions preset, DynamicsStyle currentVersion);

// The confirmation after applying: pasted or opened when the preset was made on the same version,
// "applied to the current version" otherwise; the symbol says where it came from.
BannerSpec settingsPresetAppliedBanner(DynamicsStyle presetVersion, DynamicsStyle currentVersion,
                                       SettingsPresetOrigin origin);

inline constexpr BannerSpec kSettingsCopiedBanner{"banner.settingsCopied", "doc.on.doc.fill"};
inline constexpr BannerSpec kMasterTrackBeforeSettingsBanner{"banner.masterTrackBeforeSettings",
                                                             "slider.horizontal.3"};
inline constexpr BannerSpec kNoSettingsOnClipboardBanner{"banner.noSettingsOnClipboard", "doc.on.clipboard"};
// The opened preset went to the song it was opened for, no longer on screen, or found it removed. Both take
// the argument "track": the song's name.
inline constexpr BannerSpec kSettingsPresetAppliedToBanner{"banner.settingsPresetAppliedTo", "folder.fill"};
inline constexpr BannerSpec kSettingsPresetSongRemovedBanner{"banner.settingsPresetSongRemoved",
                                                             "folder.fill"};
// Takes the argument "file": the saved file's name.
inline constexpr BannerSpec kSettingsPresetSavedBanner{"banner.settingsPresetSaved",
                                                       "square.and.arrow.down.fill"};

// The alert of an unreadable clipboard or file; the reason (when known) follows the interface text.
UserFacingError settingsUnreadableError(const AppLocalization& localization, std::string_view reason = {});
// The alert of a failed copy or save, with the error's own description.
UserFacingError settingsFailedError(const AppLocalization& localization, std::string description);

// The dialogs: saving suggests the track's file name and takes only preset files; opening also takes JSON.
SaveFileRequest settingsPresetSaveRequest(std::string_view trackName, const AppLocalization& localization);
OpenFileRequest settingsPresetOpenRequest(const AppLocalization& localization);
// Writes the document to the chosen file atomically (an existing file stays whole when it fails).
void saveSettingsPresetFile(const std::filesystem::path& path, std::string_view document);

// Texts of the two panels.
inline constexpr std::string_view kSettingsPresetSaveTitleKey = "settingsPreset.save.title";
inline constexpr std::string_view kSettingsPresetSavePromptKey = "settingsPreset.save.prompt";
inline constexpr std::string_view kSettingsPresetOpenTitleKey = "settingsPreset.open.title";
inline constexpr std::string_view kSettingsPresetOpenPromptKey = "settingsPreset.open.prompt";

}  // namespace zantoro
