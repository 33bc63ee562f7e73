#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "audio/pcm_buffer.h"

namespace zantoro {

// The system audio decoder: reads a file as 32-bit float samples at the file's own rate and channel count.
// RIFF/WAVE files of plain PCM or float samples (canonical 44-byte files, WAVE_FORMAT_EXTENSIBLE, files
// with "fact", "LIST" and other chunks) are read by walking their chunks. libsndfile reads only the
// formats the import offers (WAV, RF64, AIFF, CAF, FLAC, Ogg Vorbis and Opus, MP3, in their common
// codings); any other file it recognises is refused, so the import hands it to FFmpeg. Sample counts from
// headers are never trusted: allocation is bounded by the file's real size, and a file that decodes to
// more samples than its size can hold for its coding is refused as malformed.
class AudioFileReader {
public:
    virtual ~AudioFileReader() = default;

    // Throws a "POSIX" error (missing file, not a regular file) or a "SndFile" error (not decodable).
    static std::unique_ptr<AudioFileReader> open(const std::filesystem::path& path);

    virtual double sampleRate() const = 0;
    virtual uint32_t channelCount() const = 0;
    // Length in frames as the file states it (exact for PCM files; an estimate for some compressed ones).
    virtual int64_t lengthFrames() const = 0;
    // The length the header states, before anything is read, for formats that state it exactly (a WAV or
    // AIFF data size, FLAC's stream info): a truncated file states more than it holds. None for formats
    // that only estimate it (MP3, Ogg) and for a WAV whose data size was never written.
    virtual std::optional<int64_t> statedExactFrames() const { return std::nullopt; }
    // Next frame to read; throws when the file cannot seek there.
    virtual void seek(int64_t frame) = 0;
    // Reads up to `frames` interleaved frames into `destination`; returns the frames read (0 at the end).
    // Samples that are not finite come back as 0.
    virtual uint64_t readInterleaved(float* destination, uint64_t frames) = 0;
    // Size of the file in bytes, the bound for every allocation made from its header.
    virtual uint64_t fileSize() const = 0;
    // The most samples (frames × channels) the file can decode to for its size and coding; reads beyond it
    // fail as malformed.
    virtual uint64_t decodedSampleLimit() const = 0;
};

// Reads from the current position to the end into a planar buffer of exactly the frames decoded, growing
// as needed. No value when a buffer cannot be allocated; read errors are thrown, and so is a "SndFile"
// malformed-file error once the decoded samples pass decodedSampleLimit().
std::optional<PcmBuffer> readRemainingFrames(AudioFileReader& reader);

// Reads up to `frames` frames from the current position into a planar buffer of that capacity (frame
// length = frames actually read). No value when the buffer cannot be allocated.
std::optional<PcmBuffer> readFrames(AudioFileReader& reader, uint32_t frames);

}  // namespace zantoro
