#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

namespace zantoro {

// Which AAC encoder this ffmpeg offers: "aac_at", then "libfdk_aac", then FFmpeg's own "aac". Throws
// engine error 202 when none is listed, or the encoder listing's error.
std::string chooseAACEncoder(const std::filesystem::path& ffmpeg);
std::string chooseAACEncoder(const std::set<std::string>& encoderNames);

// The sample format an encoder is fed: the shared encoder table's entry, "fltp" for any other name.
std::string deliveryEncoderSampleFormat(std::string_view encoder);

// The MPEG audio rate an MP3 delivery is encoded at.
int mp3SampleRate(int sourceRate);

// The factor LAME's preset for a bit rate scales the coder's input by: 0.95 up to 160 kbps, 0.97 at 192, 0.98
// at 224 and none (1) from 256 (the nearest listed rate for others). FFmpeg's libmp3lame applies it and has
// no option to leave it off: a file coded at 128 kbps decodes 0.45 dB under what it was given.
double mp3CoderInputScale(int kbps);

// The rate the mastering render runs at: 44100, 48000, 88200 or 96000. Rates of 0 or less (never passed by
// callers) give 48000.
int normalizedRenderSampleRate(int sampleRate);

// The rate an encoded delivery is written at for this encoder and source rate.
int deliverySampleRate(std::string_view encoder, int sourceRate);

}  // namespace zantoro
