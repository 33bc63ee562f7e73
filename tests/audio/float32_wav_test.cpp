/*
 * Tests the float32 WAV writer and the loaders that turn audio files into clips. Buffers are
 * written with float32WavData and checked byte by byte, or saved to a temporary folder and read
 * back through loadFloat32Wav or loadWindow. Other files are built by hand, written with
 * libsndfile or damaged on purpose, to show that a header's claims do not decide how much memory
 * is taken or how many frames come out. A fake reader drives readRemainingFrames and readFrames
 * directly, for shapes that would be impractical as files. Failures are checked by error domain
 * and code.
 */
#include "audio/float32_wav.h"

#include <sndfile.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>

#include "audio/audio_errors.h"
#include "audio/audio_file_reader.h"
#include "audio/integrated_loudness.h"
#include "audio/support/audio_fixtures.h"

namespace zantoro {
namespace {

using testing::ByteWriter;
using testing::handMadeFloatWav;
using testing::noiseBuffer;
using testing::sineBuffer;
using testing::TemporaryFolder;
using testing::writeFile;

// Puts the value together from single bytes, lowest first, so neither alignment nor the machine's
// byte order matters. There is no bounds check: four bytes must exist from the given position,
// which is why the header test asserts the image size first.
uint32_t le32(const std::vector<uint8_t>& b, std::size_t at) {
    return uint32_t{b[at]} | (uint32_t{b[at + 1]} << 8) | (uint32_t{b[at + 2]} << 16) |
           (uint32_t{b[at + 3]} << 24);
}
uint32_t le16(const std::vector<uint8_t>& b, std::size_t at) {
    return uint32_t{b[at]} | (uint32_t{b[at + 1]} << 8);
}
// Copies the bytes instead of casting the pointer, since a byte vector gives no guarantee of float
// alignment. The result follows the machine's own byte order.
float f32At(const std::vector<uint8_t>& b, std::size_t at) {
    float v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

// Hands the thrown Error back so that a test can compare its fields one at a time. If nothing is
// thrown, it records a failure and returns an empty Error, so the caller's comparisons fail too
// instead of the test stopping. Other exception types pass through.
Error catchError(const std::function<void()>& action) {
    try {
        action();
    } catch (const Error& error) {
        return error;
    }
    ADD_FAILURE() << "no error thrown";
    return Error("", 0, "");
}

TEST(Float32WavWriter, HeaderLayoutForStereoAt48kHz) {
    auto buffer = PcmBuffer::fromChannels(48000, {{1, 2, 3}, {4, 5, 6}});
    const auto image = *Float32AudioClip::float32WavData(*buffer);
    ASSERT_EQ(image.size(), 44u + 8 * 3);
    EXPECT_EQ(std::string(image.begin(), image.begin() + 4), "RIFF");
    // The RIFF size leaves out its own eight bytes of tag and size: 44 + 24 - 8 = 60.
    EXPECT_EQ(le32(image, 4), 36u + 8 * 3);
    EXPECT_EQ(std::string(image.begin() + 8, image.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(le32(image, 16), 16u);
    // Format tag 3 marks IEEE float samples; integer PCM would be 1.
    EXPECT_EQ(le16(image, 20), 3u);
    EXPECT_EQ(le16(image, 22), 2u);
    EXPECT_EQ(le32(image, 24), 48000u);
    // Bytes per second are the rate times the frame size: 48000 * 2 channels * 4 bytes = 384000.
    EXPECT_EQ(le32(image, 28), 384000u);
    EXPECT_EQ(le16(image, 32), 8u);
    EXPECT_EQ(le16(image, 34), 32u);
    EXPECT_EQ(std::string(image.begin() + 36, image.begin() + 40), "data");
    EXPECT_EQ(le32(image, 40), 24u);
    // Planar left 1,2,3 and right 4,5,6 interleave as 1,4,2,5,3,6.
    const float expected[] = {1, 4, 2, 5, 3, 6};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(f32At(image, 44 + 4 * i), expected[i]);
}

TEST(Float32WavWriter, InterleavedAndMonoBuffersKeepTheirSampleMemory) {
    auto interleaved = PcmBuffer::fromInterleaved(44100, 2, {0.5f, -0.5f, 0.25f, -0.25f});
    auto image = *Float32AudioClip::float32WavData(*interleaved);
    // Interleaved memory is already in file order, so its 16 bytes must appear unchanged after the
    // header. A mono buffer is planar, but with one channel the two orders are the same, which the
    // second half checks with 12 bytes.
    EXPECT_EQ(std::memcmp(image.data() + 44, interleaved->data(), 16), 0);
    auto mono = PcmBuffer::fromChannels(44100, {{0.1f, 0.2f, 0.3f}});
    image = *Float32AudioClip::float32WavData(*mono);
    EXPECT_EQ(image.size(), 44u + 12);
    EXPECT_EQ(std::memcmp(image.data() + 44, mono->data(), 12), 0);
}

TEST(Float32WavWriter, OnlyTheFrameLengthIsWritten) {
    auto buffer = PcmBuffer::allocate(48000, 2, 100);
    // Room for 100 frames but 10 in use: 10 * 2 * 4 = 80 bytes of data. Writing the capacity would
    // add unset frames to the file.
    buffer->setFrameLength(10);
    EXPECT_EQ(Float32AudioClip::float32WavData(*buffer)->size(), 44u + 80);
}

TEST(Float32WavWriter, SampleRateRoundsHalfAwayFromZero) {
    // 44100.5 and 0.5 are the telling cases: rounding halves to the even number would give 44100
    // and 0. The 0.5 case is also the edge of validity, since 0.4 rounds to 0 Hz and is refused in
    // the next test.
    for (auto [rate, expected] :
         {std::pair{44100.4, 44100u}, {44100.5, 44101u}, {0.5, 1u}, {96000.49, 96000u}}) {
        auto buffer = PcmBuffer::fromChannels(rate, {{0.0f}});
        EXPECT_EQ(le32(*Float32AudioClip::float32WavData(*buffer), 24), expected) << rate;
    }
}

TEST(Float32WavWriter, RejectsEmptyAndOversizedBuffers) {
    struct Case {
        const char* name;
        std::function<PcmBuffer()> make;
        int64_t code;
    };
    // Code 30 stands for a buffer with nothing to write and code 31 for a shape or rate that the
    // header fields cannot express. The buffers are made by functions, so each one is built in its
    // own turn of the loop.
    const Case cases[] = {
        {"no frames", [] { return *PcmBuffer::allocate(48000, 2, 0); }, 30},
        {"frame length 0", [] { return *PcmBuffer::allocate(48000, 2, 10); }, 30},
        {"no channels", [] { return *PcmBuffer::allocate(48000, 0, 10); }, 30},
        {"default buffer", [] { return PcmBuffer{}; }, 30},
        {"16384 channels",
         [] {
             // A frame of 16384 channels takes 65536 bytes, one more than the 16-bit frame size
             // field can hold.
             auto b = *PcmBuffer::allocate(48000, 16384, 1);
             b.setFrameLength(1);
             return b;
         },
         31},
        {"NaN rate", [] { return *PcmBuffer::fromChannels(std::nan(""), {{0.0f}}); }, 31},
        {"infinite rate", [] { return *PcmBuffer::fromChannels(INFINITY, {{0.0f}}); }, 31},
        {"zero rate", [] { return *PcmBuffer::fromChannels(0, {{0.0f}}); }, 31},
        {"negative rate", [] { return *PcmBuffer::fromChannels(-44100, {{0.0f}}); }, 31},
        {"rate rounding to 0 Hz", [] { return *PcmBuffer::fromChannels(0.4, {{0.0f}}); }, 31},
        {"rate above 32 bits", [] { return *PcmBuffer::fromChannels(4294967296.0, {{0.0f}}); }, 31},
        {"byte rate above 32 bits",
         [] {
             // The rate itself fits 32 bits, but 600000000 * 8 bytes = 4.8 billion bytes per
             // second does not.
             return *PcmBuffer::fromChannels(600000000.0, {{0.0f}, {0.0f}});
         },
         31},
    };
    for (const auto& c : cases) {
        const PcmBuffer buffer = c.make();
        Error error = catchError([&] { Float32AudioClip::float32WavData(buffer); });
        EXPECT_EQ(error.domain, "Zantoro.Float32Wav") << c.name;
        EXPECT_EQ(error.code, c.code) << c.name;
        EXPECT_EQ(error.description, c.code == 30
                                         ? "The Float32 audio buffer is empty."
                                         : "The Float32 WAV is too large for a standard WAV container.")
            << c.name;
        // The header builder must refuse the same buffers when called by itself.
        EXPECT_THROW(canonicalFloat32WavHeader(buffer), Error) << c.name;
    }
}

TEST(Float32WavReader, RoundTripKeepsFramesChannelsAndSamples) {
    TemporaryFolder folder;
    // One, two and six channels cover the mono, stereo and multichannel paths. The samples are
    // compared for exact equality, because float data has to survive the trip bit for bit.
    for (uint32_t channels : {1u, 2u, 6u}) {
        PcmBuffer buffer = noiseBuffer(44100, channels, 0.3, 0.8, channels);
        const auto path = folder / ("rt" + std::to_string(channels) + ".wav");
        writeFile(path, *Float32AudioClip::float32WavData(buffer));
        auto clip = Float32AudioClip::loadFloat32Wav(path, "flac", false);
        const PcmBuffer& read = clip->pcmBuffer();
        ASSERT_EQ(read.frameLength(), buffer.frameLength());
        ASSERT_EQ(read.channelCount(), channels);
        EXPECT_EQ(read.sampleRate(), 44100);
        // The file is interleaved, but the loaded buffer is planar.
        EXPECT_FALSE(read.isInterleaved());
        for (uint32_t c = 0; c < channels; ++c)
            for (uint32_t f = 0; f < read.frameLength(); ++f)
                ASSERT_EQ(read.sample(c, f), buffer.sample(c, f));
        EXPECT_TRUE(clip->isComplete());
        // The clip keeps the extension passed by the caller, here unlike the one in the path.
        EXPECT_EQ(clip->fileExtension(), "flac");
        EXPECT_FALSE(clip->canonicalFloat32WavURL());
        EXPECT_DOUBLE_EQ(clip->duration(), buffer.frameLength() / 44100.0);
        EXPECT_EQ(clip->integratedLufs(), integratedLoudness(buffer));
        // Written again, the clip gives back the very same bytes.
        EXPECT_EQ(*clip->canonicalFloat32WavData(), testing::readFile(path));
    }
}

TEST(Float32WavReader, RemembersTheFileOnlyWhenAsked) {
    TemporaryFolder folder;
    const auto path = folder / "a.wav";
    writeFile(path, handMadeFloatWav(48000, 1, {0.5f, 0.25f}));
    // The third argument alone differs between these two calls, and it decides whether the clip
    // keeps the path.
    EXPECT_EQ(Float32AudioClip::loadFloat32Wav(path, "wav", true)->canonicalFloat32WavURL(), path);
    EXPECT_FALSE(Float32AudioClip::loadFloat32Wav(path, "wav", false)->canonicalFloat32WavURL());
}

// The float WAV layout that ffmpeg writes: WAVE_FORMAT_EXTENSIBLE, then "fact" and "LIST" chunks.
std::vector<uint8_t> extensibleFloatWav(uint32_t rate, uint16_t channels, const std::vector<float>& samples,
                                        uint32_t dataSizeField) {
    // The RIFF size is left at 0, so a reader that trusted it would find no chunks at all.
    ByteWriter w;
    w.text("RIFF").u32(0).text("WAVE");
    // The 40 bytes are the 16 of a plain format chunk, 2 for the size of the extension and 22 for
    // the extension itself.
    w.text("fmt ")
        .u32(40)
        .u16(0xFFFE)
        .u16(channels)
        .u32(rate)
        .u32(uint64_t{rate} * channels * 4)
        .u16(channels * 4)
        .u16(32);
    // The 22 bytes counted here are the valid bits (2), the channel mask (4) and the 16-byte
    // identifier that follows. Mask 3 means front left and front right.
    w.u16(22).u16(32).u32(3);  // cbSize, valid bits, channel mask
    w.raw({0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71});
    w.text("fact").u32(4).u32(samples.size() / channels);
    // The LIST size adds up as INFO 4, ISFT 4, its size field 4, the text 13 and one pad byte,
    // which makes 26. The pad is needed because chunks start on even offsets; without it the data
    // tag would be missed.
    w.text("LIST").u32(26).text("INFO").text("ISFT").u32(13).text("Lavf59.27.100").bytes.push_back(0);  // pad
    // The caller chooses the stated size, so it may disagree with the samples written after it.
    w.text("data").u32(dataSizeField);
    for (float v : samples) w.f32(v);
    return w.bytes;
}

TEST(Float32WavReader, ReadsExtensibleFilesWithFactAndListChunks) {
    TemporaryFolder folder;
    const std::vector<float> samples = {0.1f, -0.1f, 0.2f, -0.2f, 0.3f, -0.3f};
    // Six floats take 24 bytes. With the largest 32-bit value the reader has to take what is there
    // up to the end of the file, so both turns must give three frames.
    for (uint32_t dataSize : {24u, 0xFFFFFFFFu}) {  // an honest size, and the size of an unfinished stream
        const auto path = folder / "ext.wav";
        writeFile(path, extensibleFloatWav(44100, 2, samples, dataSize));
        auto clip = Float32AudioClip::loadFloat32Wav(path, "m4a", false);
        ASSERT_EQ(clip->pcmBuffer().frameLength(), 3u) << dataSize;
        EXPECT_EQ(clip->pcmBuffer().channelCount(), 2u);
        EXPECT_EQ(clip->pcmBuffer().sample(0, 2), 0.3f);
        EXPECT_EQ(clip->pcmBuffer().sample(1, 1), -0.2f);
    }
}

TEST(Float32WavReader, ReadsIntegerPcmAndOtherFormatsThroughTheSystemDecoder) {
    TemporaryFolder folder;
    PcmBuffer buffer = sineBuffer(22050, 2, 0.25, 440, 0.5);
    const std::pair<const char*, int> formats[] = {
        {"pcm16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},  {"pcm24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24},
        {"pcm32.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32},  {"u8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8},
        {"double.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE}, {"ulaw.wav", SF_FORMAT_WAV | SF_FORMAT_ULAW},
        {"a.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},    {"a.caf", SF_FORMAT_CAF | SF_FORMAT_FLOAT},
        {"a.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
    };
    for (auto [name, format] : formats) {
        const auto path = folder / name;
        testing::writeWithSndFile(path, buffer, format);
        auto clip = Float32AudioClip::loadFloat32Wav(path, "x", false);
        ASSERT_EQ(clip->pcmBuffer().frameLength(), buffer.frameLength()) << name;
        // Tracks the largest deviation on the second channel, so one assertion judges the whole
        // file.
        double worst = 0;
        for (uint32_t f = 0; f < buffer.frameLength(); ++f)
            worst = std::max(worst, std::fabs(double(clip->pcmBuffer().sample(1, f)) - buffer.sample(1, f)));
        // The limits follow the coarseness of each format. One 16-bit step is about 0.00003, well
        // under 0.0001, but one step of 8-bit audio is about 0.008, and u-law steps also grow with
        // the level, so those two get 0.02.
        EXPECT_LT(worst, std::strcmp(name, "u8.wav") == 0 || std::strcmp(name, "ulaw.wav") == 0 ? 0.02 : 1e-4)
            << name;
    }
}

TEST(Float32WavReader, BadFilesGiveAClearErrorOrTheFramesTheyHold) {
    TemporaryFolder folder;
    const std::vector<float> stereo = {0.5f, -0.5f, 0.25f, -0.25f, 0.125f, -0.125f};
    const auto good = handMadeFloatWav(48000, 2, stereo);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int64_t framesOrMinusOne;  // -1: an error
    };
    // The good file is a 44-byte header and three stereo frames of eight bytes, so truncated(44)
    // leaves no frames and truncated(64) leaves two and a half.
    auto truncated = [&](std::size_t size) {
        return std::vector<uint8_t>(good.begin(), good.begin() + size);
    };
    // Overwrites bytes 40 to 43, the data size, lowest byte first. The samples themselves stay as
    // they were.
    auto withDataSize = [&](uint32_t size) {
        auto b = good;
        for (int i = 0; i < 4; ++i) b[40 + i] = static_cast<uint8_t>(size >> (8 * i));
        return b;
    };
    // Overwrites the size of the format chunk at bytes 16 to 19, so that the next chunk appears to
    // lie far beyond the file.
    auto withFmtSize = [&](uint32_t size) {
        auto b = good;
        for (int i = 0; i < 4; ++i) b[16 + i] = static_cast<uint8_t>(size >> (8 * i));
        return b;
    };
    const std::string text = "This is a text file, renamed.\n";
    // A half frame is dropped: 20 bytes of data give two frames. A stated size that is too large
    // gives the three frames present, while one that is too small is obeyed, so 8 bytes give one
    // frame.
    Case cases[] = {
        {"empty file", {}, -1},
        {"truncated header", truncated(30), -1},
        {"header only (zero frames)", truncated(44), -1},
        {"truncated data", truncated(44 + 20), 2},
        {"data size claiming gigabytes", withDataSize(0xFFFFFFF0u), 3},
        {"data size smaller than the data", withDataSize(8), 1},
        {"fmt size running past the end", withFmtSize(0x7FFFFFF0u), -1},
        {"text renamed .wav", std::vector<uint8_t>(text.begin(), text.end()), -1},
        {"zero frames", handMadeFloatWav(48000, 2, {}), -1},
    };
    for (const auto& c : cases) {
        const auto path = folder / "bad.wav";
        writeFile(path, c.bytes);
        if (c.framesOrMinusOne < 0) {
            EXPECT_THROW(Float32AudioClip::loadFloat32Wav(path, "wav", false), Error) << c.name;
            EXPECT_THROW(Float32AudioClip::loadWindow(path, "wav", 0, 1), Error) << c.name;
        } else {
            auto clip = Float32AudioClip::loadFloat32Wav(path, "wav", false);
            EXPECT_EQ(clip->pcmBuffer().frameLength(), uint32_t(c.framesOrMinusOne)) << c.name;
            EXPECT_EQ(clip->pcmBuffer().sample(0, 0), 0.5f) << c.name;
            // The capacity equals the frames held even when the header claims gigabytes, so the
            // claim has not been used to reserve memory.
            EXPECT_EQ(clip->pcmBuffer().frameCapacity(), uint32_t(c.framesOrMinusOne)) << c.name;
        }
    }
}

TEST(Float32WavReader, ACompressedFileClaimingBillionsOfFramesIsReadForWhatItHolds) {
    TemporaryFolder folder;
    const auto path = folder / "liar.flac";
    PcmBuffer buffer = sineBuffer(44100, 2, 0.5, 440, 0.5);
    testing::writeWithSndFile(path, buffer, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    auto bytes = testing::readFile(path);
    // The byte positions patched below count from this signature, so they would be wrong in a file
    // with anything in front of it.
    ASSERT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "fLaC");
    // STREAMINFO's 36-bit total sample count: the low nibble of byte 21 and bytes 22-25 of the file.
    bytes[21] |= 0x0F;
    // With its 36 bits set, the count claims 68719476735 frames, while the file holds 22050.
    for (int i = 22; i < 26; ++i) bytes[i] = 0xFF;
    writeFile(path, bytes);

    auto whole = Float32AudioClip::loadFloat32Wav(path, "flac", false);
    EXPECT_EQ(whole->pcmBuffer().frameLength(), buffer.frameLength());
    // The bound of 1048576 frames leaves room for growth in steps, yet is far below anything
    // derived from the claimed count.
    EXPECT_LT(whole->pcmBuffer().frameCapacity(), 1u << 20);
    // A window of a million seconds asks for 44.1 billion frames, so the request cannot be used as
    // a buffer size either.
    auto window = Float32AudioClip::loadWindow(path, "flac", 0, 1e6);
    EXPECT_EQ(window->pcmBuffer().frameLength(), buffer.frameLength());
    EXPECT_LT(window->pcmBuffer().frameCapacity(), 1u << 20);
}

// A compressed song decodes many samples per byte of its file (a 128 kbit/s Ogg at 48 kHz stereo about
// six): its stated length sizes the buffer once, not a guess from its bytes that is grown (zeroed and copied)
// as the frames arrive.
TEST(Float32WavReader, CompressedSongsAreReadIntoOneBufferOfTheirStatedLength) {
    TemporaryFolder folder;
    const PcmBuffer source = testing::noiseBuffer(48000, 2, 3.0, 0.3);
    const std::pair<const char*, int> codings[] = {
        {"song.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
        {"song.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS},
    };
    for (const auto& [name, format] : codings) {
        const auto path = folder / name;
        testing::writeWithSndFile(path, source, format);
        // Opened separately to learn the length that the decoder states, which is then the
        // yardstick for the loaded clip.
        auto reader = AudioFileReader::open(path);
        const int64_t stated = reader->lengthFrames();
        ASSERT_GT(stated, 0) << name;
        // The fixture decodes to more than two samples per byte (a first guess that is too small).
        ASSERT_GT(static_cast<uint64_t>(stated) * 2, 2 * std::filesystem::file_size(path)) << name;
        auto clip = Float32AudioClip::loadFloat32Wav(path, "ogg", false);
        EXPECT_EQ(clip->pcmBuffer().frameLength(), static_cast<uint32_t>(stated)) << name;
        // No spare room may be left at the end, as a buffer enlarged by guesswork would tend to
        // have.
        EXPECT_EQ(clip->pcmBuffer().frameCapacity(), clip->pcmBuffer().frameLength()) << name;
    }
}

TEST(Float32WavReader, ZeroFrameFileFailsWithTheReadersOwnCodes) {
    TemporaryFolder folder;
    const auto path = folder / "empty.wav";
    writeFile(path, handMadeFloatWav(48000, 2, {}));
    // A file without frames is well formed, so the loaders have to notice it themselves. Each has
    // its own code and wording: 1 for the whole file and 4 for a window.
    Error whole = catchError([&] { Float32AudioClip::loadFloat32Wav(path, "wav", false); });
    EXPECT_EQ(whole.domain, "Zantoro.Float32Wav");
    EXPECT_EQ(whole.code, 1);
    EXPECT_EQ(whole.description, "The Float32 WAV could not be decoded into memory.");
    Error window = catchError([&] { Float32AudioClip::loadWindow(path, "wav", 0, 1); });
    EXPECT_EQ(window.code, 4);
    EXPECT_EQ(window.description, "The Float32 preview could not be decoded into memory.");
}

TEST(Float32WavReader, MissingFilesAndFoldersAreErrorsNotHangs) {
    TemporaryFolder folder;
    Error missing =
        catchError([&] { Float32AudioClip::loadFloat32Wav(folder / "nothing.wav", "wav", false); });
    // A missing file is reported with the system's errno value, ENOENT, under the domain POSIX.
    EXPECT_EQ(missing.domain, "POSIX");
    EXPECT_EQ(missing.code, ENOENT);
    EXPECT_THROW(Float32AudioClip::loadFloat32Wav(folder.path(), "wav", false), Error);
    // Opening a pipe for reading normally waits until somebody opens it for writing, and nobody
    // does here. A loader that simply opened the path would block the test for good.
    const auto fifo = folder / "pipe.wav";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Error pipe = catchError([&] { Float32AudioClip::loadFloat32Wav(fifo, "wav", false); });
    EXPECT_EQ(pipe.domain, "POSIX");
}

TEST(Float32WavReader, UnusualShapesAndRatesDecode) {
    TemporaryFolder folder;
    // The rates and channel counts are unlike the usual 44100 or 48000 Hz stereo, so a default
    // filled in by mistake would show.
    for (auto [rate, channels] : {std::pair{8000u, 1u}, {192000u, 2u}, {48000u, 6u}}) {
        PcmBuffer buffer = noiseBuffer(rate, channels, 0.1, 0.5);
        const auto path = folder / "shape.wav";
        writeFile(path, *Float32AudioClip::float32WavData(buffer));
        auto clip = Float32AudioClip::loadFloat32Wav(path, "wav", false);
        EXPECT_EQ(clip->pcmBuffer().sampleRate(), rate);
        EXPECT_EQ(clip->pcmBuffer().channelCount(), channels);
        EXPECT_EQ(clip->pcmBuffer().frameLength(), buffer.frameLength());
    }
}

// A reader that states a shape and hands out frames of a constant value, recording what is asked of it.
class StatedShapeReader final : public AudioFileReader {
public:
    // The stated length and the real one are separate, so a test can make the header promise more
    // or fewer frames than readInterleaved hands out.
    StatedShapeReader(uint32_t channels, int64_t statedFrames, uint64_t realFrames)
        : channels_(channels), statedFrames_(statedFrames), realFrames_(realFrames) {}
    double sampleRate() const override { return 8000; }
    uint32_t channelCount() const override { return channels_; }
    int64_t lengthFrames() const override { return statedFrames_; }
    // The position must stay between 0 and realFrames_, because readInterleaved subtracts it from
    // that count without a sign.
    void seek(int64_t frame) override { next_ = static_cast<uint64_t>(frame); }
    uint64_t readInterleaved(float* destination, uint64_t frames) override {
        // Notes the request before it is cut down, as the tests care how much the caller asked for
        // and so how large its scratch block must be.
        largestRequest = std::max(largestRequest, frames);
        // Cuts the request to what is left and returns that count, so a caller at the end gets 0.
        // The destination needs room for frames times channels.
        frames = std::min(frames, realFrames_ - next_);
        std::fill(destination, destination + frames * channels_, 0.25f);
        next_ += frames;
        return frames;
    }
    // A small fixed size, so nothing about the file justifies a large allocation.
    uint64_t fileSize() const override { return 4096; }
    uint64_t decodedSampleLimit() const override { return sampleLimit; }
    // Counted in frames; the tests multiply by the channel count to compare with a limit in
    // samples.
    uint64_t largestRequest = 0;
    // The largest 64-bit value, which in effect means no limit until a test sets one.
    uint64_t sampleLimit = ~uint64_t{0};

private:
    uint32_t channels_;
    int64_t statedFrames_;
    uint64_t realFrames_;
    uint64_t next_ = 0;
};

TEST(Float32WavReader, ReadsOfManyChannelsGoThroughASmallScratchBlock) {
    // A header may state up to 65535 channels; a read of a fixed number of frames would then ask for
    // gigabytes of scratch memory for a file of a few kilobytes.
    for (uint32_t channels : {1u, 2u, 1024u, 5000u}) {
        SCOPED_TRACE(channels);
        // States 2^40 frames but holds three, so the stated length must not size the buffer.
        StatedShapeReader whole(channels, int64_t{1} << 40, 3);
        auto buffer = readRemainingFrames(whole);
        ASSERT_TRUE(buffer);
        EXPECT_EQ(buffer->frameLength(), 3u);
        EXPECT_EQ(buffer->sample(channels - 1, 2), 0.25f);
        // 2^18 samples are one mebibyte of floats. With 5000 channels that allows at most 52
        // frames per read, so the block has to shrink as channels are added.
        EXPECT_LE(whole.largestRequest * channels, uint64_t{1} << 18);

        StatedShapeReader window(channels, 3, 3);
        auto part = readFrames(window, 1000);
        ASSERT_TRUE(part);
        EXPECT_EQ(part->frameLength(), 3u);
        EXPECT_LE(window.largestRequest * channels, uint64_t{1} << 18);
        // The 1000 frames asked for would be 5 million samples at 5000 channels. The buffer must
        // start from the three frames stated, not from the request.
        EXPECT_LE(uint64_t{part->frameCapacity()} * channels, uint64_t{1} << 18);
    }
}

TEST(Float32WavReader, AFileThatDecodesToMoreThanItsSizeCanHoldIsMalformed) {
    // A decoder that keeps producing (as libsndfile did for a 132-byte SDS file: 7.9 MB of samples) stops
    // at the reader's limit instead of growing the buffer.
    for (const bool whole : {true, false}) {
        StatedShapeReader endless(2, 10, uint64_t{1} << 40);
        // Two channels reach 300000 samples after 150000 frames, long before the 2^40 frames that
        // this reader is ready to hand out. Both the whole read and the window read have to stop
        // there.
        endless.sampleLimit = 300000;
        try {
            if (whole)
                readRemainingFrames(endless);
            else
                readFrames(endless, 1u << 30);
            ADD_FAILURE() << "no error";
        } catch (const Error& error) {
            EXPECT_EQ(error.domain, "SndFile");
            EXPECT_EQ(error.code, SF_ERR_MALFORMED_FILE);
        }
    }
    // Exactly at the limit, 150000 * 2 = 300000 samples, the read must succeed, so the limit
    // itself is allowed. The stated length of 10 frames does not cut the read short.
    StatedShapeReader exact(2, 10, 150000);
    exact.sampleLimit = 300000;
    auto buffer = readRemainingFrames(exact);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->frameLength(), 150000u);
}

TEST(Float32WavReader, WideOrFastHeadersDecodeOnlyWhatACanonicalWavCanHoldAgain) {
    TemporaryFolder folder;
    const auto path = folder / "wide.wav";
    struct Case {
        uint32_t channels, bits, rate;
        bool decodes;
    };
    // Both edges come from fields of the canonical header. The frame size has 16 bits: 16383 * 4 =
    // 65532 fits and 16384 * 4 = 65536 does not. The byte rate has 32 bits: 536870911 * 8 =
    // 4294967288 fits, and one hertz more gives 2^32.
    const Case cases[] = {
        {4000, 16, 8000, true},
        {5000, 8, 8000, true},
        {16383, 8, 8000, true},
        {16384, 8, 8000, false},  // no canonical WAV holds more than 16383 channels
        {65535, 8, 8000, false},
        {2, 16, 536870911, true},  // the largest rate whose float32 stereo byte
                                   // rate fits 32 bits
        {2, 16, 536870912, false},
        {2, 16, 0x80000000u, false},
        {1, 16, 0xFFFFFFFFu, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.channels << " channels at " << c.rate << " Hz");
        // The frame size in the source file, which fits its 16-bit field even for 65535 channels
        // of 8 bits. What is refused is the shape after widening to float32.
        const uint32_t blockAlign = c.channels * c.bits / 8;
        ByteWriter w;
        w.text("RIFF").u32(36 + 2 * blockAlign).text("WAVE");
        w.text("fmt ")
            .u32(16)
            .u16(1)
            .u16(c.channels)
            .u32(c.rate)
            .u32(uint64_t{c.rate} * blockAlign)
            .u16(blockAlign)
            .u16(c.bits);
        w.text("data").u32(2 * blockAlign);
        // Two frames at half scale in either width: unsigned 8-bit audio is centred on 128, so
        // 0xC0 means (192 - 128) / 128 = 0.5. One expected value then serves both.
        std::vector<uint8_t> samples(2 * blockAlign, c.bits == 8 ? 0xC0 : 0x00);
        if (c.bits == 16) {
            for (std::size_t i = 1; i < samples.size(); i += 2) samples[i] = 0x40;  // 0x4000 = 0.5
        }
        w.raw(samples);
        writeFile(path, w.bytes);
        if (!c.decodes) {
            // The refusal has to come from loading, not later when somebody asks for the WAV
            // image.
            const Error error = catchError([&] { Float32AudioClip::loadFloat32Wav(path, "wav", false); });
            EXPECT_EQ(error.domain, "SndFile");
            EXPECT_EQ(error.code, SF_ERR_MALFORMED_FILE);
            EXPECT_THROW(Float32AudioClip::loadWindow(path, "wav", 0, 10), Error);
            continue;
        }
        auto clip = Float32AudioClip::loadFloat32Wav(path, "wav", false);
        ASSERT_EQ(clip->pcmBuffer().channelCount(), c.channels);
        ASSERT_EQ(clip->pcmBuffer().frameLength(), 2u);
        // The last channel of the last frame is the sample most likely to be wrong if frames were
        // counted or split badly.
        EXPECT_EQ(clip->pcmBuffer().sample(c.channels - 1, 1), 0.5f);
        EXPECT_NO_THROW(clip->canonicalFloat32WavData());
        auto window = Float32AudioClip::loadWindow(path, "wav", 0, 10);
        EXPECT_EQ(window->pcmBuffer().frameLength(), 2u);
    }
}

// What a reader may do with a damaged file: throw this system's error, or give a clip whose figures are
// consistent and whose canonical image either builds or fails with an error.
void expectErrorOrSoundClip(const std::function<Float32AudioClipPtr()>& read, const std::string& name) {
    Float32AudioClipPtr clip;
    // An Error is the accepted way to refuse a file. Another standard exception, such as a failed
    // allocation after believing a header, counts as a test failure and is reported with the name
    // of the input.
    try {
        clip = read();
    } catch (const Error&) {
        return;
    } catch (const std::exception& other) {
        ADD_FAILURE() << name << ": " << other.what();
        return;
    }
    const PcmBuffer& buffer = clip->pcmBuffer();
    EXPECT_GE(buffer.frameLength(), 1u) << name;
    EXPECT_LE(buffer.frameLength(), buffer.frameCapacity()) << name;
    // 16383 is the highest channel count whose float32 frame still fits the WAV header's 16-bit
    // field.
    EXPECT_TRUE(buffer.channelCount() >= 1 && buffer.channelCount() <= 16383) << name;
    EXPECT_TRUE(std::isfinite(clip->duration()) && clip->duration() >= clip->availableDuration()) << name;
    EXPECT_LE(clip->waveformValues().size(), 2048u) << name;
    EXPECT_TRUE(std::isfinite(clip->integratedLufs())) << name;
    try {
        const auto image = clip->canonicalFloat32WavData();
        // Widened to 64 bits before multiplying, since frames times channels could wrap in 32
        // bits. An Error while building the image is accepted and ignored below.
        EXPECT_EQ(image->size(), 44 + uint64_t{buffer.frameLength()} * buffer.channelCount() * 4) << name;
    } catch (const Error&) {
    }
}

TEST(Float32WavReader, MutatedHeadersGiveAnErrorOrASoundClip) {
    TemporaryFolder folder;
    std::vector<std::vector<uint8_t>> seeds;
    seeds.push_back(handMadeFloatWav(48000, 2, {0.5f, -0.5f, 0.25f, 0.1f, -0.2f, 0.3f}));
    const PcmBuffer music = sineBuffer(44100, 2, 0.05, 440, 0.5);
    // One seed for each kind of header the decoder handles: plain and extensible WAV, integer and
    // float samples, AIFF and FLAC.
    for (int format : {SF_FORMAT_WAV | SF_FORMAT_PCM_16, SF_FORMAT_WAVEX | SF_FORMAT_PCM_24,
                       SF_FORMAT_WAVEX | SF_FORMAT_FLOAT, SF_FORMAT_WAV | SF_FORMAT_PCM_U8,
                       SF_FORMAT_AIFF | SF_FORMAT_PCM_16, SF_FORMAT_FLAC | SF_FORMAT_PCM_16}) {
        const auto seedPath = folder / "seed";
        testing::writeWithSndFile(seedPath, music, format);
        seeds.push_back(testing::readFile(seedPath));
    }
    // Values at the edges of 16 and 32 bits, signed and unsigned, plus small counts and sizes that
    // make sense in a header, which random bytes would seldom hit.
    const uint32_t interesting[] = {0,      1,      2,           4,           16,          40,
                                    0xFFFE, 0xFFFF, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 44100};
    // A fixed seed makes the runs repeat, so an iteration number from a failure message leads back
    // to the same bytes.
    std::mt19937 random(20261214);
    const auto path = folder / "mutated.wav";
    for (int iteration = 0; iteration < 300; ++iteration) {
        auto bytes = seeds[random() % seeds.size()];
        const int mutations = 1 + static_cast<int>(random() % 4);
        // Stops once the bytes are gone, because an empty vector gives a span of 0 and the
        // remainder by 0 below would be undefined.
        for (int m = 0; m < mutations && !bytes.empty(); ++m) {
            // Worked out again for each mutation, since cutting and inserting change the size.
            const std::size_t span = std::min<std::size_t>(bytes.size(), 96);  // the headers
            switch (random() % 4) {
                case 0:
                    bytes[random() % span] = static_cast<uint8_t>(random());
                    break;
                case 1: {
                    const std::size_t at = random() % span;
                    const uint32_t value = interesting[random() % std::size(interesting)];
                    // Writes the value lowest byte first and stops at the end of the vector, so a
                    // position in the last three bytes changes fewer than four.
                    for (std::size_t i = 0; i < 4 && at + i < bytes.size(); ++i)
                        bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
                    break;
                }
                case 2:
                    // The + 1 lets the new size be anything from 0 to the present size, so the
                    // file can become empty or stay as it is.
                    bytes.resize(random() % (bytes.size() + 1));
                    break;
                case 3:
                    // Pushes 0 to 15 copies of one byte into the header, which moves the fields
                    // behind it off their expected places.
                    bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(random() % span), random() % 16,
                                 static_cast<uint8_t>(random()));
                    break;
            }
        }
        writeFile(path, bytes);
        const std::string name = "iteration " + std::to_string(iteration);
        expectErrorOrSoundClip([&] { return Float32AudioClip::loadFloat32Wav(path, "wav", true); }, name);
        // Starts run from -0.01 to 0.03 s and durations from 0 to 0.08 s. That includes negative
        // starts, empty windows and windows that reach past the 0.05 s of the music seeds.
        const double start = static_cast<double>(random() % 5) * 0.01 - 0.01;
        const double duration = static_cast<double>(random() % 5) * 0.02;
        expectErrorOrSoundClip([&] { return Float32AudioClip::loadWindow(path, "wav", start, duration); },
                               name + " (window)");
    }
}

TEST(Float32WavReader, NonFiniteSamplesBecomeSilence) {
    TemporaryFolder folder;
    const auto path = folder / "nan.wav";
    // One NaN and both infinities sit between two good samples. The bad ones become 0 in place, so
    // the frame count stays five and the last sample keeps its position.
    writeFile(path, handMadeFloatWav(48000, 1, {0.5f, std::nanf(""), INFINITY, -INFINITY, -0.5f}));
    auto clip = Float32AudioClip::loadFloat32Wav(path, "wav", false);
    const PcmBuffer& b = clip->pcmBuffer();
    ASSERT_EQ(b.frameLength(), 5u);
    EXPECT_EQ(b.sample(0, 0), 0.5f);
    EXPECT_EQ(b.sample(0, 1), 0.0f);
    EXPECT_EQ(b.sample(0, 2), 0.0f);
    EXPECT_EQ(b.sample(0, 3), 0.0f);
    EXPECT_EQ(b.sample(0, 4), -0.5f);
    // The peak comes from the remaining 0.5 samples, so the infinities were replaced before
    // measuring.
    EXPECT_NEAR(clip->samplePeakDbFS(), -6.02, 0.01);
    EXPECT_TRUE(std::isfinite(clip->rms()));
}

class Float32WavWindow : public ::testing::Test {
protected:
    void SetUp() override {
        // 10 s of mono at 100 Hz: 1000 frames whose value is the frame index / 1000.
        std::vector<float> samples(1000);
        // Each sample tells its own position, so a test can see from the value alone which frame a
        // window began with.
        for (int i = 0; i < 1000; ++i) samples[i] = i / 1000.0f;
        path = folder / "window.wav";
        writeFile(path, handMadeFloatWav(100, 1, samples));
    }
    // The folder is a member so that the file outlives SetUp and is there for the test body. Each
    // test gets a fresh fixture and so its own file.
    TemporaryFolder folder;
    std::filesystem::path path;
};

TEST_F(Float32WavWindow, ReadsOnlyTheWindowAndKnowsTheWholeDuration) {
    auto clip = Float32AudioClip::loadWindow(path, "wav", 2.5, 1.0);
    EXPECT_EQ(clip->pcmBuffer().frameLength(), 100u);
    // 2.5 s at 100 Hz is frame 250, whose value is 0.25.
    EXPECT_FLOAT_EQ(clip->pcmBuffer().sample(0, 0), 0.25f);
    EXPECT_DOUBLE_EQ(clip->availableStartTime(), 2.5);
    EXPECT_DOUBLE_EQ(clip->availableDuration(), 1.0);
    EXPECT_DOUBLE_EQ(clip->duration(), 10.0);
    EXPECT_FALSE(clip->isComplete());
    EXPECT_FALSE(clip->canonicalFloat32WavURL());
    ASSERT_EQ(clip->waveformValues().size(), 100u);  // 100 frames: 100 buckets, then placed on the timeline
    // The window starts at a quarter of the track and covers a tenth of it, so its curve fills
    // slots 25 to 34 of the 100. Slots 24 and 35 are the neighbours that must stay at zero.
    EXPECT_EQ(clip->waveformValues()[24], 0);
    EXPECT_GT(clip->waveformValues()[25], 0.2);
    EXPECT_EQ(clip->waveformValues()[35], 0);
    // Figures describe the window alone.
    EXPECT_NEAR(clip->samplePeakDbFS(), 20 * std::log10(0.349), 1e-3);
}

TEST_F(Float32WavWindow, EdgesOfTheWindowRules) {
    // A negative start is moved to 0 without shortening the window, so the half second still gives
    // 50 frames.
    auto negative = Float32AudioClip::loadWindow(path, "wav", -3, 0.5);
    EXPECT_EQ(negative->availableStartTime(), 0);
    EXPECT_EQ(negative->pcmBuffer().frameLength(), 50u);
    EXPECT_EQ(negative->pcmBuffer().sample(0, 0), 0.0f);

    // A start past the end falls back to the last frame, number 999 at 9.99 s, so the clip is not
    // empty.
    auto pastEnd = Float32AudioClip::loadWindow(path, "wav", 50, 2);
    EXPECT_EQ(pastEnd->pcmBuffer().frameLength(), 1u);
    EXPECT_FLOAT_EQ(pastEnd->pcmBuffer().sample(0, 0), 0.999f);
    EXPECT_DOUBLE_EQ(pastEnd->availableStartTime(), 9.99);

    // Zero seconds are raised to one frame, for the same reason.
    auto zero = Float32AudioClip::loadWindow(path, "wav", 1, 0);
    EXPECT_EQ(zero->pcmBuffer().frameLength(), 1u);

    // A NaN start counts as 0 and an endless duration is cut to the file, which makes the clip
    // complete.
    auto nonsense = Float32AudioClip::loadWindow(path, "wav", std::nan(""), INFINITY);
    EXPECT_EQ(nonsense->pcmBuffer().frameLength(), 1000u);
    EXPECT_TRUE(nonsense->isComplete());
}

TEST_F(Float32WavWindow, WholeFileWindowIsCompleteAndUncropped) {
    auto clip = Float32AudioClip::loadWindow(path, "wav", 0, 10);
    EXPECT_TRUE(clip->isComplete());
    auto whole = Float32AudioClip::loadFloat32Wav(path, "wav", false);
    // A window over the whole file must give the same curve as the full loader, with no slot lost
    // to cropping.
    EXPECT_EQ(clip->waveformValues(), whole->waveformValues());
    auto larger = Float32AudioClip::loadWindow(path, "wav", 0, 100);
    EXPECT_TRUE(larger->isComplete());
    // One frame short of the 1000 is enough to make the clip incomplete, and the curve has one
    // value for each of the 999 frames read.
    auto shorter = Float32AudioClip::loadWindow(path, "wav", 0, 9.99);
    EXPECT_FALSE(shorter->isComplete());
    EXPECT_EQ(shorter->waveformValues().size(), 999u);
}

}  // namespace
}  // namespace zantoro
