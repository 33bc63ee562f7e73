/*
 * Runs the audio import and the ffmpeg runner against a real ffmpeg. Most import tests have
 * generate() render a formula to a file in a TemporaryFolder, then decode that file and compare
 * its shape, level or samples with what the formula predicts. The malformed-input test builds its
 * files from bytes instead, and the last two tests call runFFmpeg directly to check progress and
 * error reporting. The path cached in ffmpeg() is the one piece of state the tests share.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <set>

#include "audio/ffmpeg_runner.h"
#include "audio/ffmpeg_tools.h"
#include "audio/float32_wav.h"
#include "audio/import_decoding.h"
#include "audio/support/audio_fixtures.h"
#include "platform/error.h"
#include "platform/number_format.h"

#include <sndfile.h>

namespace zantoro {
namespace {

using testing::TemporaryFolder;

// The lookup runs on the first call and later calls return a copy of its result. If the lookup
// throws, the static stays uninitialised and the next call tries again, so a missing tool fails
// every test that asks for it, not just the first.
std::filesystem::path ffmpeg() {
    static const std::filesystem::path found = locateBundledFFmpeg();
    return found;
}

// Runs ffmpeg with a generated source: stereo 997 Hz at half scale (about -6 dBFS, -6.3 LUFS here).
void generate(const std::filesystem::path& output, const std::vector<std::string>& codec, int rate = 44100,
              const std::string& channels = "0.5*sin(2*PI*997*t)|0.5*sin(2*PI*997*t)", double seconds = 1.0) {
    // In aevalsrc a | separates the expressions of the channels, so the formula text alone sets
    // the channel count: two expressions give stereo, one gives mono. -y lets a test generate the
    // same path twice.
    std::vector<std::string> arguments = {
        "-hide_banner",
        "-loglevel",
        "error",
        "-y",
        "-f",
        "lavfi",
        "-i",
        "aevalsrc=" + channels + ":s=" + std::to_string(rate) + ":d=" + formatShortest(seconds)};
    // ffmpeg applies options to the next file named after them, so the codec options must stand
    // between the input and the output path. This also lets a caller slip in a second -i, as the
    // movie.mp4 case does.
    arguments.insert(arguments.end(), codec.begin(), codec.end());
    arguments.push_back(output.string());
    runFFmpeg(ffmpeg(), arguments);
}

// Holds only where ffmpeg and ffprobe are installed from the system package under /usr/bin.
TEST(ImportWithFFmpeg, LocatesDebiansFFmpeg) {
    EXPECT_EQ(ffmpeg(), std::filesystem::path("/usr/bin/ffmpeg"));
    EXPECT_TRUE(canRunFFmpeg("/usr/bin/ffmpeg"));
    EXPECT_TRUE(std::filesystem::exists(ffprobeBeside(ffmpeg())));
}

TEST(ImportWithFFmpeg, EveryFormatLandsAsTheRightClip) {
    TemporaryFolder folder;
    // The extension is stated apart from the name because the clip reports it in lower case:
    // song.M4A must give m4a.
    struct Case {
        const char* name;
        std::vector<std::string> codec;
        int rate;
        const char* extension;
    };
    // movie.mp4 adds a generated blue picture as a second input, so the import has to pick the
    // sound out of a file with video. The rates of 48000 and 32000 show that the source rate is
    // kept and not converted to 44100.
    const Case cases[] = {
        {"song.wav", {"-c:a", "pcm_s16le"}, 44100, "wav"},
        {"song.aiff", {"-c:a", "pcm_s16be"}, 44100, "aiff"},
        {"song.flac", {"-c:a", "flac"}, 44100, "flac"},
        {"song.mp3", {"-c:a", "libmp3lame", "-b:a", "192k"}, 44100, "mp3"},
        {"song.M4A", {"-c:a", "aac", "-b:a", "192k"}, 44100, "m4a"},
        {"song.caf", {"-c:a", "pcm_f32le", "-f", "caf"}, 48000, "caf"},
        {"song.ogg", {"-c:a", "libvorbis", "-q:a", "6"}, 44100, "ogg"},
        {"song.opus", {"-c:a", "libopus", "-b:a", "128k"}, 48000, "opus"},
        {"movie.mp4",
         {"-f", "lavfi", "-i", "color=c=blue:s=64x64:d=1", "-c:v", "mpeg4", "-c:a", "aac", "-b:a", "256k",
          "-shortest"},
         48000,
         "mp4"},
        {"movie.mkv", {"-c:a", "libvorbis"}, 32000, "mkv"},
    };
    for (const auto& c : cases) {
        const auto path = folder / c.name;
        generate(path, c.codec, c.rate);
        auto clip = decodeImportedAudio(path, path, {});
        SCOPED_TRACE(c.name);
        EXPECT_EQ(clip->fileExtension(), c.extension);
        EXPECT_EQ(clip->pcmBuffer().channelCount(), 2u);
        EXPECT_EQ(clip->pcmBuffer().sampleRate(), c.rate);
        EXPECT_NEAR(clip->duration(), 1.0, 0.08);  // lossy codecs add their priming and padding
        // Lossy codecs overshoot at the tone's abrupt start by up to about a decibel.
        const bool lossless = std::string("wav aiff flac caf").find(c.extension) != std::string::npos;
        // A sine of amplitude 0.5 peaks at 20*log10(0.5) = -6.02 dBFS. 997 shares no factor with
        // the sample rates, so one second of samples falls on many different phases and comes very
        // near the crest, which allows 0.01 dB.
        EXPECT_NEAR(clip->samplePeakDbFS(), -6.02, lossless ? 0.01 : 1.2);
        EXPECT_NEAR(clip->integratedLufs(), -6.28, 0.5);
        EXPECT_TRUE(clip->isComplete());
    }
}

// FLAC and WAV are read by libsndfile, which keeps 1 and 6 channels as they are.
TEST(ImportWithFFmpeg, SystemDecoderKeepsMonoAndSixChannelsWhileFFmpegGivesStereo) {
    TemporaryFolder folder;
    const auto mono = folder / "mono.flac";
    generate(mono, {"-c:a", "flac"}, 44100, "0.5*sin(2*PI*440*t)");
    EXPECT_EQ(decodeImportedAudio(mono, mono, {})->pcmBuffer().channelCount(), 1u);
    const auto six = folder / "six.wav";
    generate(six, {"-c:a", "pcm_f32le"}, 48000,
             "0.1*sin(2*PI*440*t)|0.2*sin(2*PI*440*t)|0.3*sin(2*PI*440*t)|0.4*sin(2*PI*440*t)|0.5*sin(2*PI*"
             "440*t)|0.6*sin(2*PI*440*t)");
    auto sixClip = decodeImportedAudio(six, six, {});
    ASSERT_EQ(sixClip->pcmBuffer().channelCount(), 6u);
    // The peak is taken over all channels: the sixth, at 0.6, decides with about -4.44 dBFS. The
    // first two alone would give 20*log10(0.2), about -13.98.
    EXPECT_NEAR(sixClip->samplePeakDbFS(), 20 * std::log10(0.6), 0.01);
    // libsndfile does not read AAC, so this mono file takes the ffmpeg route, which asks for two
    // channels.
    const auto monoAac = folder / "mono.m4a";
    generate(monoAac, {"-c:a", "aac"}, 44100, "0.5*sin(2*PI*440*t)");
    EXPECT_EQ(decodeImportedAudio(monoAac, monoAac, {})->pcmBuffer().channelCount(), 2u);
}

TEST(ImportWithFFmpeg, FFmpegsOwnFloatWavFilesReadExactly) {
    // ffmpeg writes float WAV with an 18-byte "fmt ", a "fact" and a "LIST" chunk, and the extensible
    // header for more than two channels; the chunk walker reads both exactly.
    TemporaryFolder folder;
    // The channels differ from one another in both layouts, by sign or by slope, so a reader that
    // swapped them would be caught.
    for (const char* layout :
         {"0.25*sin(2*PI*440*t)|-0.5*sin(2*PI*440*t)", "0.1*t|0.2*t|0.3*t|0.4*t|0.5*t|0.6*t"}) {
        const auto path = folder / "ffmpeg.wav";
        generate(path, {"-c:a", "pcm_f32le"}, 44100, layout, 0.5);
        auto clip = Float32AudioClip::loadFloat32Wav(path, "wav", false);
        const PcmBuffer& ours = clip->pcmBuffer();
        // 0.5 s at 44100 Hz is 22050 frames.
        ASSERT_EQ(ours.frameLength(), 22050u) << layout;
        // libsndfile as the oracle for the same file.
        SF_INFO info{};
        SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
        ASSERT_TRUE(file);
        std::vector<float> samples(static_cast<std::size_t>(info.frames) * info.channels);
        sf_readf_float(file, samples.data(), info.frames);
        sf_close(file);
        ASSERT_EQ(info.frames, 22050);
        ASSERT_EQ(uint32_t(info.channels), ours.channelCount());
        // libsndfile interleaves: in stereo, frame 2 of channel 1 is at 2 * 2 + 1 = 5. Exact
        // equality is right because both readers hand over the stored 32-bit floats without
        // converting them.
        for (uint32_t f = 0; f < ours.frameLength(); ++f)
            for (uint32_t c = 0; c < ours.channelCount(); ++c)
                ASSERT_EQ(ours.sample(c, f), samples[f * info.channels + c]);
    }
}

TEST(ImportWithFFmpeg, BrokenFilesGiveTheBrokenSentence) {
    TemporaryFolder folder;
    const auto text = folder / "notes.wav";
    std::ofstream(text) << "This is not audio at all.\n";
    const auto truncated = folder / "cut.m4a";
    generate(truncated, {"-c:a", "aac"}, 44100);
    std::filesystem::resize_file(truncated, 600);  // moov atom sits at the end: gone
    for (const auto& path : {text, truncated}) {
        try {
            decodeImportedAudio(path, path, {});
            // Not FAIL(), which would return from the test and leave the second file untried.
            ADD_FAILURE() << path;
        } catch (const Error& error) {
            EXPECT_EQ(error.domain, "Zantoro.Ingest") << path;
            EXPECT_EQ(error.description, "This file appears broken. Please try a new track.") << path;
            EXPECT_NE(error.code, 0);
            EXPECT_FALSE(error.debugDescription.empty());
        }
    }
}

// Every malformed file through the whole import: a clip of the frames it really holds, or an import error
// with one of the user-facing sentences; never a crash, a hang or a leftover work folder.
TEST(ImportWithFFmpeg, BadInputGivesAClearErrorOrTheAudioItHolds) {
    TemporaryFolder folder;
    // Handed to the import as the place for its work folders, so that emptiness afterwards proves
    // the clean-up.
    const auto temporary = folder / "tmp";
    std::filesystem::create_directories(temporary);
    const std::vector<float> stereo = {0.5f, -0.5f, 0.25f, -0.25f, 0.125f, -0.125f};
    const auto good = testing::handMadeFloatWav(48000, 2, stereo);
    auto cut = [&](std::size_t size) { return std::vector<uint8_t>(good.begin(), good.begin() + size); };
    // Rewrites the size of the data chunk, little-endian at bytes 40 to 43 of the 44-byte header:
    // 0xFFFFFFF0 becomes F0 FF FF FF. The samples stay as they were.
    auto withDataSize = [&](uint32_t size) {
        auto b = good;
        for (int i = 0; i < 4; ++i) b[40 + i] = static_cast<uint8_t>(size >> (8 * i));
        return b;
    };
    const std::string text = "Just some text saved with a .wav name.\n";
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int64_t frames;  // -1: an import error
    };
    // A stereo float frame takes 8 bytes, so 20 bytes of data hold 2 whole frames and a half that
    // is dropped. The file claiming gigabytes really holds 24 bytes, hence 3 frames.
    const Case cases[] = {
        {"empty file", {}, -1},
        {"truncated header", cut(30), -1},
        {"header without frames", cut(44), -1},
        {"truncated data", cut(44 + 20), 2},
        {"header claiming gigabytes", withDataSize(0xFFFFFFF0u), 3},
        {"text renamed .wav", std::vector<uint8_t>(text.begin(), text.end()), -1},
        {"NaN and infinite samples",
         testing::handMadeFloatWav(48000, 1, {0.5f, std::nanf(""), INFINITY, -0.5f}), 4},
    };
    const std::set<std::string> sentences = {"This file appears broken. Please try a new track.",
                                             "Zantoro could not read audio data from the selected file. Make "
                                             "sure the file is downloaded locally and is not "
                                             "protected."};
    for (const auto& c : cases) {
        const auto path = folder / "bad.wav";
        testing::writeFile(path, c.bytes);
        try {
            auto clip = decodeImportedAudio(path, path, {{}, temporary});
            // A case that expects an error but yields a clip fails here, since no length equals
            // -1. The check in the catch block covers the reverse.
            EXPECT_EQ(int64_t(clip->pcmBuffer().frameLength()), c.frames) << c.name;
            for (uint32_t f = 0; f < clip->pcmBuffer().frameLength(); ++f) {
                // Channel 0 is enough: the case with NaN and infinity is mono.
                EXPECT_TRUE(std::isfinite(clip->pcmBuffer().sample(0, f))) << c.name;
            }
        } catch (const Error& error) {
            EXPECT_EQ(c.frames, -1) << c.name << ": " << error.description;
            // ffmpeg decodes a header without frames "successfully" into an empty WAV, whose read-back
            // error passes through unchanged.
            const bool emptyDecode = error.domain == "Zantoro.Float32Wav" && error.code == 1;
            EXPECT_TRUE(error.domain == "Zantoro.Ingest" || emptyDecode) << c.name;
            EXPECT_TRUE(sentences.count(error.description) || emptyDecode)
                << c.name << ": " << error.description;
        }
        // Checked after success and after an error alike, because the work folder must go in both.
        EXPECT_TRUE(std::filesystem::is_empty(temporary)) << c.name;
    }
}

// -progress pipe:1 makes ffmpeg report on standard output, and the 20 given to FFmpegProgress
// matches the source's length in seconds, against which the fractions are measured.
TEST(RunFFmpegWithFFmpeg, ProgressRisesToTheEnd) {
    std::vector<double> fractions;
    runFFmpeg(ffmpeg(),
              {"-hide_banner", "-nostats", "-loglevel", "error", "-f", "lavfi", "-i",
               "aevalsrc=0.1*sin(2*PI*440*t):s=48000:d=20", "-progress", "pipe:1", "-f", "null", "-"},
              std::nullopt, std::nullopt, FFmpegProgress{20, [&](double f) { fractions.push_back(f); }});
    ASSERT_FALSE(fractions.empty());
    EXPECT_EQ(fractions.back(), 1.0);
    // Below 0.999 a report must exceed the last by more than 0.002, which is 40 ms of the 20 s.
    // That checks both that progress rises and that tiny steps are held back.
    for (std::size_t i = 1; i < fractions.size(); ++i) {
        if (fractions[i] < 0.999) {
            EXPECT_GT(fractions[i] - fractions[i - 1], 0.002);
        }
    }
}

TEST(RunFFmpegWithFFmpeg, FailingCommandCarriesFFmpegsMessage) {
    try {
        runFFmpeg(ffmpeg(),
                  {"-hide_banner", "-loglevel", "error", "-i", "/nonexistent/input.wav", "-f", "null", "-"});
        FAIL();
    } catch (const Error& error) {
        EXPECT_EQ(error.domain, "Zantoro.FFmpeg");
        EXPECT_EQ(error.code, 1);
        // The description is the command joined by spaces, then ffmpeg's error output on a new
        // line without its final line break.
        EXPECT_EQ(error.description,
                  "Command failed: /usr/bin/ffmpeg -hide_banner -loglevel error -i /nonexistent/input.wav -f "
                  "null -\n"
                  "/nonexistent/input.wav: No such file or directory");
    }
}

}  // namespace
}  // namespace zantoro
