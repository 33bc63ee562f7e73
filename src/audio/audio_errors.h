/*
 * Gives audio failures fixed identities: a domain string, a numeric code and a readable
 * description. The functions at the end bind the three together and return a new Error by value,
 * leaving it to the caller to throw or pass on. The ingest descriptions and the SndFile domain
 * have no such function, so an Error for them is built from the constants directly.
 */
#pragma once

#include <exception>
#include <string>

#include "platform/error.h"

namespace zantoro {

// Every error domain, code and description of the audio layer, so that callers and tests compare them
// exactly. One code may carry several descriptions.
namespace audio_errors {

inline constexpr const char* kRenderDomain = "Zantoro.Render";
inline constexpr const char* kFloat32WavDomain = "Zantoro.Float32Wav";
inline constexpr const char* kIngestDomain = "Zantoro.Ingest";
inline constexpr const char* kExportDomain = "Zantoro.Export";
inline constexpr const char* kFFmpegDomain = "Zantoro.FFmpeg";
// Codes in this domain are libsndfile's own error numbers, such as SF_ERR_MALFORMED_FILE, and the
// description is libsndfile's text.
inline constexpr const char* kSndFileDomain = "SndFile";

inline constexpr const char* kPreviewBufferAllocation =
    "Unable to allocate a realtime waveform preview buffer.";
inline constexpr const char* kFloat32BufferEmpty = "The Float32 audio buffer is empty.";
// RIFF sizes are 32-bit fields, which caps a file near 4 GiB: 48 kHz stereo Float32 takes 384,000
// bytes a second, so about 3 hours 6 minutes.
inline constexpr const char* kFloat32WavTooLarge =
    "The Float32 WAV is too large for a standard WAV container.";
inline constexpr const char* kFloat32WavNotDecoded = "The Float32 WAV could not be decoded into memory.";
inline constexpr const char* kFloat32PreviewNotDecoded =
    "The Float32 preview could not be decoded into memory.";

inline constexpr const char* kIngestNotDecoded = "The selected audio file could not be decoded into memory.";
inline constexpr const char* kIngestNoAccess = "Zantoro could not access the selected audio file.";
inline constexpr const char* kIngestDecoderUnavailable =
    "Zantoro could not decode this file with the system audio decoder, and the bundled decoder is "
    "unavailable.";
inline constexpr const char* kIngestDecoderNotStarted = "Zantoro could not start the bundled audio decoder.";
inline constexpr const char* kIngestNoAudioData =
    "Zantoro could not read audio data from the selected file. Make sure the file is downloaded locally and "
    "is "
    "not protected.";
inline constexpr const char* kIngestBroken = "This file appears broken. Please try a new track.";
inline constexpr const char* kIngestAccessDenied =
    "Zantoro could not access this file. Move it to a local folder you can open, then add it again.";

inline constexpr const char* kFFmpegMissing =
    "The bundled FFmpeg audio engine is missing or cannot run on this computer. Reinstall Zantoro and try "
    "again.";
inline constexpr const char* kFFmpegNotAnswering =
    "The FFmpeg audio engine did not answer in time. The computer may be busy; please try again.";

inline Error previewBufferAllocation() {
    return Error(kRenderDomain, 3, kPreviewBufferAllocation);
}
inline Error float32BufferEmpty() {
    return Error(kFloat32WavDomain, 30, kFloat32BufferEmpty);
}
inline Error float32WavTooLarge() {
    return Error(kFloat32WavDomain, 31, kFloat32WavTooLarge);
}
// Shares its domain with the preview variant below; the code, 1 against 4, and the text tell them
// apart.
inline Error float32WavNotDecoded() {
    return Error(kFloat32WavDomain, 1, kFloat32WavNotDecoded);
}
inline Error float32PreviewNotDecoded() {
    return Error(kFloat32WavDomain, 4, kFloat32PreviewNotDecoded);
}
// Filed under the export domain, not kFFmpegDomain, so a caller matching on the domain has to
// compare with kExportDomain.
inline Error ffmpegMissing() {
    return Error(kExportDomain, 20, kFFmpegMissing);
}
// The tool is there but its self-test did not finish: nothing says it is broken, so a retry may pass.
inline Error ffmpegNotAnswering() {
    // Code 21 keeps this apart from ffmpegMissing's 20 in the same domain.
    return Error(kExportDomain, 21, kFFmpegNotAnswering);
}

}  // namespace audio_errors
}  // namespace zantoro
