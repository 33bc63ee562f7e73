#pragma once

#include <filesystem>
#include <future>

#include "audio/float32_audio_clip.h"
#include "engine/encoded_delivery.h"
#include "model/export_format.h"
#include "model/mastering_options.h"
#include "model/premium_finishing_pack.h"

namespace zantoro {

inline constexpr std::string_view kExportErrorDomain = "Zantoro.Export";
inline constexpr std::string_view kExportNeedsNoFFmpegMessage = "This export format does not require FFmpeg.";
inline constexpr std::string_view kExportFailedMessage = "FFmpeg export failed.";
inline constexpr int64_t kExportNoAudioCode = 21;
inline constexpr std::string_view kExportNoAudioMessage =
    "The master holds no audio (it is silent or one constant level), so nothing was exported. Check the "
    "song's mastering settings and master it again.";

// Writes the mastered clip to `destination` in `format`: float32 WAV directly, 24- and 16-bit WAV through an
// FFmpeg transcode in a private job folder, MP3 and M4A through the encoded delivery. The destination is
// replaced only by a complete file (written beside it, then renamed over it): on any failure an existing file
// there stays byte-identical and nothing temporary is left behind. A master without audio (every channel
// one value throughout) is refused with "Zantoro.Export" 21 before anything is written. Throws
// "Zantoro.Export" 19 (a WAV format
// without encoder arguments on the transcode road) or <exit status> (the transcoder's trimmed error text, or
// "FFmpeg export failed."), and the errors of the tool lookup, the file system and the delivery.
ExportReport exportClip(const Float32AudioClipPtr& clip, ExportFormat format,
                        const std::filesystem::path& destination, const MasteringOptions& options,
                        const PremiumFinishingPack& pack, const ExportHooks& hooks = {});

// The same on its own thread.
std::future<ExportReport> exportClipAsync(Float32AudioClipPtr clip, ExportFormat format,
                                          std::filesystem::path destination, MasteringOptions options,
                                          PremiumFinishingPack pack, ExportHooks hooks = {});

}  // namespace zantoro
