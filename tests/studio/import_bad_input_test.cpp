#include <cmath>
#include <functional>
#include <limits>

#include <sndfile.h>

#include <gtest/gtest.h>

#include "engine/graph/engine_errors.h"
#include "platform/atomic_file.h"
#include "studio/support/import_fixture.h"

namespace zantoro::test {
namespace {

namespace fs = std::filesystem;

// Generated files as people bring them: cut short by a failed copy, damaged, or stating more than they
// hold.
using Sample = std::function<float(sf_count_t frame)>;
float sine(sf_count_t frame) {
    return 0.5f * static_cast<float>(std::sin(0.37 * static_cast<double>(frame)));
}

void writeSndFile(const fs::path& path, int format, int rate, double seconds, const Sample& sample = sine) {
    fs::create_directories(path.parent_path());
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    const auto frames = static_cast<sf_count_t>(seconds * rate);
    std::vector<float> samples(static_cast<size_t>(frames) * 2);
    for (sf_count_t i = 0; i < frames; ++i)
        samples[static_cast<size_t>(i) * 2] = samples[static_cast<size_t>(i) * 2 + 1] = sample(i);
    ASSERT_EQ(sf_writef_float(file, samples.data(), frames), frames);
    sf_close(file);
}

void cutToFraction(const fs::path& path, double fraction) {
    const std::string bytes = readWholeFile(path);
    writeFileAtomically(path,
                        std::string_view(bytes).substr(0, static_cast<size_t>(bytes.size() * fraction)));
}

// A FLAC whose stream info counts `frames` whatever it holds (the 36-bit total after rate, channels and
// bits per sample).
void stateFlacFrames(const fs::path& path, uint64_t frames) {
    std::string bytes = readWholeFile(path);
    ASSERT_EQ(bytes.substr(0, 4), "fLaC");
    const size_t info = 8;  // "fLaC", the block header
    bytes[info + 13] =
        static_cast<char>((static_cast<uint8_t>(bytes[info + 13]) & 0xF0) | ((frames >> 32) & 0x0F));
    for (int i = 0; i < 4; ++i) bytes[info + 14 + i] = static_cast<char>((frames >> (24 - 8 * i)) & 0xFF);
    writeFileAtomically(path, bytes);
}

class ImportBadInput : public ImportFixture {
protected:
    fs::path music(const std::string& name) const { return folders.root.path() / "Music" / name; }

    // The import is refused with `message`: no song listed, nothing written, nothing mastered.
    void expectRefused(const fs::path& file, std::string_view message) {
        vm->importAudio(file);
        runAudioQueue();
        EXPECT_EQ(alertTitle(), "error.importFailed.title");
        ASSERT_TRUE(vm->store().presentedError.get());
        EXPECT_EQ(vm->store().presentedError.get()->message, message);
        EXPECT_TRUE(vm->store().library.get().empty());
        EXPECT_TRUE(audioFiles().empty());
        EXPECT_FALSE(fs::exists(folders.manifest()));
        EXPECT_TRUE(service.renders.empty());
        vm->store().presentedError = std::nullopt;
    }
};

// A three-hour song is refused from its header at once: before the fix it was decoded whole (gigabytes),
// written, listed and only then refused by the engine. The fixture states three hours in a second of data,
// so the test shows the header is what decides.
TEST_F(ImportBadInput, SongLongerThanAnHourIsRefusedFromItsHeaderBeforeAnythingIsDecoded) {
    start();
    struct Case {
        const char* name;
        std::function<fs::path()> make;
    };
    const Case cases[] = {
        {"FLAC",
         [&] {
             const auto path = music("three hours.flac");
             writeSndFile(path, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 8000, 1.0);
             stateFlacFrames(path, uint64_t{3} * 3600 * 8000);
             return path;
         }},
        {"WAV",
         [&] {
             const auto path = music("three hours.wav");
             writeSndFile(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1.0);
             std::string bytes = readWholeFile(path);
             const size_t data = bytes.find("data");
             const uint32_t size = 3u * 3600 * 8000 * 4;
             for (int i = 0; i < 4; ++i) bytes[data + 4 + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
             writeFileAtomically(path, bytes);
             return path;
         }},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        expectRefused(each.make(), engine_error_message::sourceTooLong);
    }
}

// NaN samples decode as silence: refused at once, as the engine would refuse it after listing it.
TEST_F(ImportBadInput, SilentAndAllNaNFilesAreRefusedAsSilent) {
    start();
    const auto nan = music("nan.wav");
    writeSndFile(nan, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 8000, 1.0,
                 [](sf_count_t) { return std::numeric_limits<float>::quiet_NaN(); });
    expectRefused(nan, engine_error_message::silentSource);
    const auto silent = music("silent.flac");
    writeSndFile(silent, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 8000, 1.0, [](sf_count_t) { return 0.0f; });
    expectRefused(silent, engine_error_message::silentSource);
}

// A copy that stopped half way imports as far as it goes, and the announcement says the file ends early.
TEST_F(ImportBadInput, CutShortFileIsImportedAndTheAnnouncementSaysSo) {
    start();
    struct Case {
        const char* name;
        int format;
    };
    for (const Case each :
         {Case{"WAV", SF_FORMAT_WAV | SF_FORMAT_PCM_16}, Case{"FLAC", SF_FORMAT_FLAC | SF_FORMAT_PCM_16}}) {
        SCOPED_TRACE(each.name);
        const auto path =
            music(std::string("cut ") + each.name + (each.format & SF_FORMAT_FLAC ? ".flac" : ".wav"));
        writeSndFile(path, each.format, 8000, 10.0);
        cutToFraction(path, 0.5);
        const Uuid id = importNow(path);
        EXPECT_LT(track(id).duration, 8.0);
        EXPECT_GT(track(id).duration, 0.0);
        EXPECT_EQ(bannerText(), "banner.importedCutShortMasteringNow");
        EXPECT_TRUE(fs::exists(folders.audio() / (id.text() + "-source.float32.wav")));
    }
    // A whole file is announced as ever.
    const Uuid whole = importNow(audioFile("whole.wav"));
    EXPECT_EQ(bannerText(), "banner.importedMasteringNow");
    EXPECT_NEAR(track(whole).duration, 1.0, 1e-6);
}

}  // namespace
}  // namespace zantoro::test
