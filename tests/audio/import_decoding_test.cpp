/*
 * Exercises import decoding with a shell script in place of ffmpeg, so that a test can force
 * success, a failing status, a refused start or a decoder that hangs. The fixture supplies an
 * input that libsndfile rejects, a valid WAV for the script to copy to its output, and a temporary
 * folder of its own. A test passes FakeDecoder's setup to decodeImportedAudio, then judges the
 * clip or error, the arguments the script logged and whether a work folder was left behind. The
 * tests without the fixture cover small helpers that need no decoder.
 */
#include "audio/import_decoding.h"

#include <sndfile.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "audio/audio_errors.h"
#include "audio/child_process.h"
#include "audio/support/audio_fixtures.h"
#include "platform/error.h"

namespace zantoro {
namespace {

using testing::TemporaryFolder;

const char* kBroken = "This file appears broken. Please try a new track.";
const char* kAccess =
    "Zantoro could not access this file. Move it to a local folder you can open, then add it again.";

// A stand-in for ffmpeg: a shell script that logs its arguments and then does what the test asks.
class FakeDecoder {
public:
    // The behaviour is shell code that runs after the logging and sees the decoder's arguments as
    // $1, $2 and so on. It may fail or exec another program, since the arguments are on disk by
    // then.
    FakeDecoder(const TemporaryFolder& folder, const std::string& behaviour)
        : log_(folder / "arguments.log") {
        path_ = folder / "tool/ffmpeg";
        std::filesystem::create_directories(path_.parent_path());
        // One argument per line, appended, so a second run adds its lines after those of the
        // first. The stream is a temporary that closes at the end of this statement; Linux refuses
        // to execute a file still open for writing.
        std::ofstream(path_) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '"
                             << log_.string() << "'\n"
                             << behaviour << "\n";
        // A file made by ofstream has no execute permission.
        chmod(path_.c_str(), 0755);
    }
    // The finder holds its own copy of the path, so the setup does not depend on this object
    // staying alive.
    ExternalDecoderSetup setup(const std::filesystem::path& temporary) const {
        return {[p = path_] { return p; }, temporary};
    }
    // Gives an empty list if the script never ran, because the log does not exist until then.
    // Tests use that to show that no decoder was started.
    std::vector<std::string> loggedArguments() const {
        std::vector<std::string> lines;
        std::ifstream file(log_);
        for (std::string line; std::getline(file, line);) lines.push_back(line);
        return lines;
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    std::filesystem::path log_;
};

// Members initialise in declaration order, and temporary is built from folder, so folder must stay
// first.
class ImportDecoding : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(temporary);
        // What the stand-in "decodes" to: stereo float32 at 22050 Hz, 0.5 s.
        decoded = folder / "decoded-fixture.wav";
        testing::writeFile(decoded,
                           *Float32AudioClip::float32WavData(testing::sineBuffer(22050, 2, 0.5, 440, 0.5)));
        // Nine bytes of text under an audio name: the system decoder fails and the import turns to
        // the external one. The upper-case extension shows whether it is lower-cased.
        notAudio = folder / "My Song.OGG";
        testing::writeFile(notAudio, {'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o'});
    }
    // Lists what lies directly in the folder given to the import; empty means the import cleaned
    // up after itself.
    std::vector<std::filesystem::path> workFoldersLeft() const {
        std::vector<std::filesystem::path> left;
        for (const auto& entry : std::filesystem::directory_iterator(temporary)) left.push_back(entry.path());
        return left;
    }
    // Returns the error by value so that a test can check its fields outside a catch block. If the
    // import succeeds, the failure is recorded and an error with code 0 returned, so the caller's
    // checks run on without crashing.
    Error importError(const std::filesystem::path& path, const ExternalDecoderSetup& setup) {
        try {
            decodeImportedAudio(path, path, setup);
        } catch (const Error& error) {
            return error;
        }
        ADD_FAILURE() << "no error";
        return Error("", 0, "");
    }
    // The 16th argument is the output path, element 15 of the logged list. The braces are needed:
    // the shell reads $16 as $1 followed by a 6.
    std::string succeedWith() const { return "cp '" + decoded.string() + "' \"${16}\""; }

    TemporaryFolder folder;
    std::filesystem::path temporary = folder / "tmp";
    std::filesystem::path decoded;
    std::filesystem::path notAudio;
};

// The finder notes whether it was called, so the test shows that ffmpeg was not even looked for,
// let alone started.
TEST_F(ImportDecoding, SystemDecoderKeepsTheFilesShapeWithoutStartingFFmpeg) {
    const auto path = folder / "mono.WAV";
    testing::writeWithSndFile(path, testing::sineBuffer(8000, 1, 0.25, 440, 0.5),
                              SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    bool looked = false;
    auto clip = decodeImportedAudio(path, path,
                                    {[&] {
                                         looked = true;
                                         return std::filesystem::path("/nonexistent");
                                     },
                                     temporary});
    EXPECT_FALSE(looked);
    EXPECT_EQ(clip->pcmBuffer().channelCount(), 1u);
    EXPECT_EQ(clip->pcmBuffer().sampleRate(), 8000);
    // 0.25 s at 8000 Hz.
    EXPECT_EQ(clip->pcmBuffer().frameLength(), 2000u);
    EXPECT_EQ(clip->fileExtension(), "wav");
    EXPECT_FALSE(clip->canonicalFloat32WavURL());
    EXPECT_TRUE(workFoldersLeft().empty());
}

// A MIDI sample dump of 132 bytes whose header states 2 million frames and whose first data block is
// damaged: libsndfile would decode it to megabytes of samples and print "Error 1 : BF" per block on
// standard output.
std::filesystem::path writeHostileSampleDump(const std::filesystem::path& folder) {
    const auto written = folder / "written.sds";
    testing::writeWithSndFile(written, testing::sineBuffer(8000, 1, 0.025, 440, 0.5),
                              SF_FORMAT_SDS | SF_FORMAT_PCM_16);
    std::vector<uint8_t> bytes = testing::readFile(written);
    // The header takes 21 bytes, which leaves 111 bytes of the first 127-byte data block.
    bytes.resize(132);
    // Three groups of seven one-bits make 127 + 127 * 128 + 127 * 16384 = 2097151 frames.
    bytes[10] = bytes[11] = bytes[12] = 0x7F;  // the stated length, 7 bits per byte
    bytes[22] = 0xBF;                          // the first data block's marker
    const auto path = folder / "dump.sds";
    testing::writeFile(path, bytes);
    return path;
}

TEST_F(ImportDecoding, FormatsTheImportDoesNotOfferGoToFFmpegQuietly) {
    const auto path = writeHostileSampleDump(folder / "");
    ::testing::internal::CaptureStdout();
    // Calls the system decoder alone first, to see that it refuses the format itself and does not
    // leave that to the import.
    try {
        decodeWithAudioFile(path, path);
        ADD_FAILURE() << "the system decoder read a sample dump";
    } catch (const Error& error) {
        EXPECT_EQ(error.domain, "SndFile");
        EXPECT_EQ(error.code, SF_ERR_UNRECOGNISED_FORMAT);
    }
    // The import hands it to the external decoder, which decides.
    FakeDecoder decoder(folder, succeedWith());
    auto clip = decodeImportedAudio(path, path, decoder.setup(temporary));
    EXPECT_EQ(clip->pcmBuffer().channelCount(), 2u);
    // The capture spans the direct call and the import, so a libsndfile message from either would
    // show up here.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(workFoldersLeft().empty());

    // The offered formats in their usual codings still go to the system decoder, keeping their shape.
    const PcmBuffer stereo = testing::sineBuffer(24000, 2, 0.5, 440, 0.5);
    // The buffer is at 24000 Hz, a rate that both Opus and MP3 can encode. Of its 12000 frames the
    // length may be off by 2400, or 0.1 s, for the padding that block codecs add.
    const std::pair<const char*, int> offered[] = {
        {"a.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},          {"b.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS},
        {"c.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III}, {"d.wav", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM},
        {"e.aifc", SF_FORMAT_AIFF | SF_FORMAT_ULAW},          {"f.caf", SF_FORMAT_CAF | SF_FORMAT_ALAC_16},
    };
    for (auto [name, format] : offered) {
        const auto file = folder / name;
        testing::writeWithSndFile(file, stereo, format);
        auto clip = decodeWithAudioFile(file, file);
        EXPECT_EQ(clip->pcmBuffer().channelCount(), 2u) << name;
        EXPECT_NEAR(clip->pcmBuffer().frameLength(), stereo.frameLength(), 2400) << name;
    }
}

TEST_F(ImportDecoding, QuittingEndsTheDecoderAndRemovesItsWorkFolder) {
    // endAllChildProcesses also bars new children, which would break later tests in this process.
    // A destructor lifts the bar even when an ASSERT returns early. It is declared before the
    // future so that it runs after it: the destructor of a future from std::async waits for the
    // import to end.
    struct AllowChildrenAfterwards {
        ~AllowChildrenAfterwards() { allowChildProcesses(); }
    } allowAgain;
    // exec puts sleep in the shell's own process, so ending that one child leaves no sleep running
    // behind it.
    FakeDecoder decoder(folder, "exec sleep 60");
    auto import = std::async(std::launch::async, [&] {
        return decodeImportedAudio(notAudio, notAudio, decoder.setup(temporary));
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Ending the children before the import has started one would find none. The deadline keeps a
    // failed start from looping for ever; the count below then fails.
    while (liveChildProcessCount() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(endAllChildProcesses(), 1u);
    ASSERT_EQ(import.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    // The first attempt was ended; the second on a copy may not start: an error, never a clip.
    try {
        import.get();
        ADD_FAILURE() << "no error";
    } catch (const Error& error) {
        EXPECT_EQ(error.domain, audio_errors::kIngestDomain);
        // The same code as for a decoder that cannot be started, since the second attempt is
        // refused at its start.
        EXPECT_EQ(error.code, 41);
    }
    EXPECT_TRUE(workFoldersLeft().empty());
}

TEST_F(ImportDecoding, ExternalDecoderGivesAStereoClipNamedByTheChosenExtension) {
    FakeDecoder decoder(folder, succeedWith());
    auto clip = decodeImportedAudio(notAudio, notAudio, decoder.setup(temporary));
    EXPECT_EQ(clip->pcmBuffer().channelCount(), 2u);
    EXPECT_EQ(clip->pcmBuffer().sampleRate(), 22050);
    EXPECT_EQ(clip->fileExtension(), "ogg");
    const auto arguments = decoder.loggedArguments();
    // Sixteen lines mean a single run: the first attempt succeeded and no copy was tried.
    ASSERT_EQ(arguments.size(), 16u);
    // -map 0:a:0 takes the first audio stream and -vn leaves out video, so cover art or a film's
    // picture does no harm. -ac 2 is why this route gives stereo whatever the source has.
    EXPECT_THAT(arguments, ::testing::ElementsAre("-hide_banner", "-loglevel", "error", "-y", "-i",
                                                  notAudio.string(), "-map", "0:a:0", "-vn", "-ac", "2",
                                                  "-c:a", "pcm_f32le", "-f", "wav", ::testing::_));
    EXPECT_THAT(arguments[15],
                ::testing::MatchesRegex(".*/ZantoroDecode-[0-9A-F-]{36}/decoded\\.float32\\.wav"));
    EXPECT_TRUE(workFoldersLeft().empty());
}

// An absolute path begins with a slash, so a leading dash cannot pass for an option. In /work,
// -relative.mp4 becomes /work/-relative.mp4; neither file has to exist.
TEST_F(ImportDecoding, PathsReachTheDecoderAbsolute) {
    const auto arguments = importDecoderArguments("-relative.mp4", "out.wav");
    EXPECT_EQ(arguments[5], (std::filesystem::current_path() / "-relative.mp4").string());
    EXPECT_EQ(arguments[15], (std::filesystem::current_path() / "out.wav").string());
}

TEST_F(ImportDecoding, SecondAttemptReadsTheCopyNamedAfterTheExtension) {
    const auto noExtension = folder / "track";
    testing::writeFile(noExtension, {'x', 'y', 'z'});
    // Succeeds only if the input, argument 6, is the copy named source.audio. The original path
    // gets an error, which forces the second attempt.
    FakeDecoder decoder(folder,
                        "case \"$6\" in */source.audio) " + succeedWith() +
                            ";; *) echo 'Invalid data found when processing input' >&2; exit 1;; esac");
    auto clip = decodeImportedAudio(noExtension, noExtension, decoder.setup(temporary));
    EXPECT_EQ(clip->fileExtension(), "audio");
    const auto arguments = decoder.loggedArguments();
    // Two runs of 16 arguments; the second run's input is therefore element 16 + 5.
    ASSERT_EQ(arguments.size(), 32u);
    EXPECT_EQ(arguments[5], noExtension.string());
    EXPECT_THAT(arguments[16 + 5], ::testing::EndsWith("/source.audio"));
    EXPECT_TRUE(workFoldersLeft().empty());
}

TEST_F(ImportDecoding, DecoderFailuresBecomeSentencesTheUserCanActOn) {
    struct Case {
        const char* stderrText;
        int status;
        const char* sentence;
    };
    // The upper-case row shows that matching ignores case, and the last row that unknown text
    // falls back to the broken-file sentence. The odd statuses 2 and 187 show that the error's
    // code is the decoder's exit status.
    const Case cases[] = {
        {"[mov,mp4] moov atom not found", 1, kBroken},
        {"x: Invalid data found when processing input", 1, kBroken},
        {"x: OPERATION NOT PERMITTED", 2, kAccess},
        {"x: Permission denied", 1, kAccess},
        {"something else entirely", 187, kBroken},
    };
    for (const auto& c : cases) {
        // A folder per case, so that each script and its log start afresh.
        TemporaryFolder caseFolder;
        // Prints two spaces before the text and a line break after it. The debug description must
        // equal the bare text, so this checks the trimming too.
        FakeDecoder decoder(caseFolder, "printf '  %s\\n' '" + std::string(c.stderrText) + "' >&2; exit " +
                                            std::to_string(c.status));
        const Error error = importError(notAudio, decoder.setup(temporary));
        EXPECT_EQ(error.domain, "Zantoro.Ingest") << c.stderrText;
        EXPECT_EQ(error.code, c.status) << c.stderrText;
        EXPECT_EQ(error.description, c.sentence) << c.stderrText;
        EXPECT_EQ(error.debugDescription, c.stderrText);
        // Rethrowing a null exception pointer is undefined, so the test must stop here if there is
        // none.
        ASSERT_TRUE(error.underlying);
        try {
            std::rethrow_exception(error.underlying);
        } catch (const Error& underlying) {
            EXPECT_EQ(underlying.domain, "SndFile");  // the system decoder's own error
        }
    }
    EXPECT_TRUE(workFoldersLeft().empty());
}

// Two million bytes are far more than a pipe holds. A runner that waited for the exit before
// reading would block for ever, with the child stuck in its write.
TEST_F(ImportDecoding, HugeDecoderErrorOutputDoesNotHang) {
    FakeDecoder decoder(folder,
                        "echo 'Invalid data found' >&2; head -c 2000000 /dev/zero | tr '\\0' x >&2; exit 1");
    const Error error = importError(notAudio, decoder.setup(temporary));
    EXPECT_EQ(error.description, kBroken);
    EXPECT_EQ(error.code, 1);
    // At most 1048576 of those bytes are kept.
    EXPECT_LE(error.debugDescription.size(), 1u << 20);
}

TEST_F(ImportDecoding, EmptyCopyFailsWith42AndLeavesNoWorkFolder) {
    const auto empty = folder / "empty.m4a";
    testing::writeFile(empty, {});
    // If the script's failure were what is reported, the code would be 1; the empty copy takes
    // precedence and gives 42.
    FakeDecoder decoder(folder, "exit 1");
    const Error error = importError(empty, decoder.setup(temporary));
    EXPECT_EQ(error.domain, "Zantoro.Ingest");
    EXPECT_EQ(error.code, 42);
    EXPECT_EQ(error.description,
              "Zantoro could not read audio data from the selected file. Make sure the file is downloaded "
              "locally and "
              "is not protected.");
    EXPECT_TRUE(error.underlying);
    EXPECT_TRUE(workFoldersLeft().empty());
}

// Code 40 stands for a finder that throws. The next test has a finder that returns a path which
// cannot be executed, and that gives 41.
TEST_F(ImportDecoding, NoUsableFFmpegFailsWith40CarryingTheSystemError) {
    const Error error = importError(
        notAudio, {[]() -> std::filesystem::path { throw audio_errors::ffmpegMissing(); }, temporary});
    EXPECT_EQ(error.domain, "Zantoro.Ingest");
    EXPECT_EQ(error.code, 40);
    EXPECT_EQ(error.description,
              "Zantoro could not decode this file with the system audio decoder, and the bundled decoder is "
              "unavailable.");
    ASSERT_TRUE(error.underlying);
    EXPECT_THROW(std::rethrow_exception(error.underlying), Error);
    EXPECT_TRUE(workFoldersLeft().empty());
}

TEST_F(ImportDecoding, DecoderThatCannotStartFailsWith41) {
    const Error error = importError(notAudio, {[this] { return folder / "no-such-ffmpeg"; }, temporary});
    EXPECT_EQ(error.code, 41);
    EXPECT_EQ(error.description, "Zantoro could not start the bundled audio decoder.");
    try {
        std::rethrow_exception(error.underlying);
    } catch (const Error& launch) {
        // The cause is the operating system's own error from the start, not the system decoder's
        // as in the cases above.
        EXPECT_EQ(launch.domain, "POSIX");
        EXPECT_EQ(launch.code, ENOENT);
    }
    EXPECT_TRUE(workFoldersLeft().empty());
}

TEST_F(ImportDecoding, MissingFilesAndPipesNeverReachTheDecoder) {
    FakeDecoder decoder(folder, succeedWith());
    // Opening a FIFO to read blocks until someone opens it to write, and nobody does here. The
    // import has to check the kind of file first, or this test would hang.
    const auto fifo = folder / "pipe.mp3";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A missing path, a pipe and a directory: none is a regular file.
    for (const auto& path : {folder / "missing.mp3", fifo, folder.path()}) {
        const Error error = importError(path, decoder.setup(temporary));
        EXPECT_EQ(error.code, 42) << path;
    }
    EXPECT_TRUE(decoder.loggedArguments().empty());
    EXPECT_TRUE(workFoldersLeft().empty());
}

// Missing and empty text both count as a broken file. The third row contains a phrase for each
// sentence, which fixes their precedence.
TEST(IngestDecoderErrorMessage, Table) {
    EXPECT_EQ(ingestDecoderErrorMessage(std::nullopt), kBroken);
    EXPECT_EQ(ingestDecoderErrorMessage(""), kBroken);
    EXPECT_EQ(ingestDecoderErrorMessage("MOOV ATOM NOT FOUND; permission denied"), kBroken);  // tested first
    EXPECT_EQ(ingestDecoderErrorMessage("Operation Not Permitted"), kAccess);
}

// Only the part after the last dot counts, so archive.tar.Gz gives gz. A trailing dot leaves
// nothing after it and is treated like no extension.
TEST(ImportFileExtension, LowerCaseOrAudio) {
    EXPECT_EQ(importFileExtension("/a/song.OGG"), "ogg");
    EXPECT_EQ(importFileExtension("/a/song"), "audio");
    EXPECT_EQ(importFileExtension("/a/archive.tar.Gz"), "gz");
    EXPECT_EQ(importFileExtension("/a/trailing."), "audio");
}

TEST(ReadCoordinated, PassesResultsAndErrorsThrough) {
    EXPECT_EQ(readCoordinated("/x/y", [](const std::filesystem::path& p) { return p.filename().string(); }),
              "y");
    try {
        // The return type is spelled out because a body that only throws would be deduced as void.
        readCoordinated("/x",
                        [](const std::filesystem::path&) -> int { throw Error("Mine", 7, "exactly this"); });
        FAIL();
    } catch (const Error& error) {
        EXPECT_EQ(error.domain, "Mine");
        EXPECT_EQ(error.code, 7);
    }
}

}  // namespace
}  // namespace zantoro
