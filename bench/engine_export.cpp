// True peak and loudness of encoded deliveries: each source is mastered once, then exported as MP3 and M4A at
// 320, 256, 128 and 96 kbps through the encoded delivery (true-peak correction, best attempt kept). Printed
// per file and format: the true peak and loudness libebur128 reads on the decoded file (an oracle apart from
// the engine), its loudness against the master's by the same reading (dLU), what the delivery told of it
// (told: its own file-minus-master), the delivery's own reading of the peak, the number of encodes, and
// whether the ceiling and the loudness (within 0.5 LU of the master) were met, and its DC: the larger of the
// decoded file's channel means, dBFS. "<14k" is the file's loudness below 14 kHz against the master's (both
// read through the same steep low-pass, so the coder's own low-pass does not count): what the shaping in
// front of the coder added or took. "last" is what the last-resort encode gave (its true peak), when one
// ran. The summary gives each format's file-minus-master range, counts the files told as more than 0.5 LU
// under and those that are, the files over the master below 14 kHz by more than 0.2 dB and the deliveries
// encoded again although their first encode met the ceiling.
//
//   bench_engine_export [--tracks N] [--first K] [--loudness L] [--true-peak T] [--keep DIR]
//                       [--version balanced|open|punchy|dense] [music folder]
// --keep writes each master (as float WAV) into DIR, for listening or for running FFmpeg on it.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "audio/ffmpeg_runner.h"
#include "audio/float32_audio_clip.h"
#include "engine/export_writer.h"
#include "engine/final_pass.h"
#include "engine/loudness_report.h"
#include "engine/render_driver.h"
#include "localization/app_support_directory.h"
#include "model/finishing_pack_loading.h"
#include "platform/number_format.h"
#include "platform/resource_bundle.h"
#include "platform/uuid.h"
#include "support/generated_music.h"
#include "support/libebur128_reading.h"
#include "support/master_offset.h"

using namespace zantoro;

namespace {

// The file decoded by FFmpeg (as a player hears it, through the edit list and the coder's gapless
// information), read by libebur128.
bench::Libebur128Reading fileReading(const std::filesystem::path& file) {
    return bench::libebur128Reading(Float32AudioClip::decodeImportedAudio(file, file)->pcmBuffer());
}

Float32AudioClipPtr generatedMusic(double rate, double seconds) {
    const auto data = bench::generatedMusicChannels(
        rate, seconds, {.seed = 5, .pinkGain = 0.3, .hatGain = 0.3, .toneHz = 330});
    return Float32AudioClip::fromBuffer(*PcmBuffer::fromChannels(rate, data), "wav");
}

// Integrated loudness below 14 kHz (loudnorm's report, to two decimals): four 2-pole low-passes in a row,
// about 48 dB an octave above it.
double loudnessBelow14kLufs(const std::filesystem::path& file) {
    const FFmpegOutput output = runFFmpeg(
        "/usr/bin/ffmpeg",
        {"-hide_banner", "-nostats", "-nostdin", "-i", file.string(), "-af",
         "lowpass=f=14000:p=2,lowpass=f=14000:p=2,lowpass=f=14000:p=2,lowpass=f=14000:p=2,"
         "loudnorm=print_format=json",
         "-f", "null", "-"});
    return loudnormDouble(parseLoudnormJSON(output.standardError + "\n" + output.standardOutput), "input_i");
}

// The offset the decoded file carries (dBFS).

double worstOffsetDbfs(const std::filesystem::path& file) {
    return bench::worstOffsetDbfs(Float32AudioClip::decodeImportedAudio(file, file)->pcmBuffer());
}

}  // namespace

int main(int argc, char** argv) {
    int trackLimit = 4;
    int firstTrack = 0;
    std::filesystem::path keep;
    MasteringOptions options;
    DynamicsStyle version = DynamicsStyle::moreDynamic;
    options.loudness = -9.0;  // loud masters stress the encoders' overshoot
    std::filesystem::path musicFolder = "/usr/share/games/singularity/music";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--tracks" && i + 1 < argc) {
            trackLimit = std::atoi(argv[++i]);
        } else if (arg == "--first" && i + 1 < argc) {
            firstTrack = std::atoi(argv[++i]);
        } else if (arg == "--keep" && i + 1 < argc) {
            keep = argv[++i];
        } else if (arg == "--version" && i + 1 < argc) {
            const std::string v = argv[++i];
            version = v == "open"     ? DynamicsStyle::neutral
                      : v == "punchy" ? DynamicsStyle::punchier
                      : v == "dense"  ? DynamicsStyle::denser
                                      : DynamicsStyle::moreDynamic;
        } else if (arg == "--loudness" && i + 1 < argc) {
            options.loudness = parseDouble(argv[++i]).value_or(options.loudness);
        } else if (arg == "--true-peak" && i + 1 < argc) {
            options.truePeakDbTP = parseDouble(argv[++i]).value_or(options.truePeakDbTP);
        } else {
            musicFolder = arg;
        }
    }
    const std::filesystem::path scratch =
        std::filesystem::temp_directory_path() / ("zantoro-bench-" + Uuid::random().text());
    std::filesystem::create_directories(scratch / "out");
    setAppSupportRootForTesting(scratch / "support");
    const std::filesystem::path resources(ZANTORO_TEST_RESOURCES);
    const PremiumFinishingPack pack =
        loadFinishingPack(version, ResourceBundle(resources.parent_path(), resources));
    options.dynamics = version;

    std::vector<std::pair<std::string, std::function<Float32AudioClipPtr()>>> sources;
    std::vector<std::filesystem::path> tracks;
    if (std::filesystem::is_directory(musicFolder)) {
        for (const auto& entry : std::filesystem::directory_iterator(musicFolder))
            tracks.push_back(entry.path());
    }
    std::sort(tracks.begin(), tracks.end());
    tracks.erase(tracks.begin(), tracks.begin() + std::min<size_t>(tracks.size(), std::max(0, firstTrack)));
    if (static_cast<int>(tracks.size()) > trackLimit) tracks.resize(trackLimit);
    for (const auto& t : tracks) {
        sources.push_back(
            {t.filename().string(), [t] { return Float32AudioClip::decodeImportedAudio(t, t); }});
    }
    sources.push_back({"generated music 44.1k 30s", [] { return generatedMusic(44100, 30); }});
    sources.push_back({"generated music 48k 30s", [] { return generatedMusic(48000, 30); }});
    sources.push_back({"generated music 96k 30s", [] { return generatedMusic(96000, 30); }});
    sources.push_back(
        {"generated offset 44.1k 60s", [] {
             return Float32AudioClip::fromBuffer(
                 *PcmBuffer::fromChannels(44100, bench::generatedMusicWithOffsetChannels(44100, 60)), "wav");
         }});

    const ExportFormat formats[] = {ExportFormat::mp3_320, ExportFormat::mp3_256, ExportFormat::mp3_128,
                                    ExportFormat::mp3_96,  ExportFormat::m4a_320, ExportFormat::m4a_256,
                                    ExportFormat::m4a_128, ExportFormat::m4a_96};
    const double ceiling = normalizedTruePeak(options.truePeakDbTP);
    std::printf("master target %.1f LUFS, ceiling %.2f dBTP\n", engineLoudnessTarget(options.loudness),
                ceiling);
    std::printf("%-30s %-8s %8s %7s %6s %6s %6s %9s %7s %5s %5s %7s %6s\n", "source", "format", "TP file",
                "I file", "dLU", "told", "<14k", "delivery", "encodes", "TP ok", "I ok", "DC", "last");
    int misses320256 = 0, missesCeiling = 0, missesLoudness = 0, files = 0, encodes = 0, mostEncodes = 0;
    int toldUnder = 0, toldUnderButWithin = 0;
    double leastToldMinusMeasured = INFINITY, mostToldMinusMeasured = -INFINITY;
    std::map<std::string, std::pair<double, double>> rangeByFormat;  // file minus master, least and most
    int louderBelow14k = 0, repeatedAfterAMetFirst = 0, lastResorts = 0, lastResortsOver = 0;
    double mostBelow14k = -INFINITY;
    for (const auto& [name, load] : sources) {
        const Float32AudioClipPtr master = renderMaster(load(), options, pack, {});
        const std::filesystem::path wav =
            keep.empty() ? scratch / "out" / "master.wav" : keep / (name + ".master.wav");
        if (!keep.empty()) std::filesystem::create_directories(keep);
        exportClip(master, ExportFormat::wavFloat32, wav, options, pack);
        const bench::Libebur128Reading masterReading = bench::libebur128Reading(master->pcmBuffer());
        const double masterLufs = masterReading.integratedLufs;
        const double masterBelow14k = loudnessBelow14kLufs(wav);
        std::printf("%-30s %-8s %8.2f %7.2f %51.1f\n", name.substr(0, 30).c_str(), "master",
                    masterReading.truePeakDbtp, masterReading.integratedLufs, worstOffsetDbfs(wav));
        for (ExportFormat format : formats) {
            const std::filesystem::path file = scratch / "out" / ("x." + std::string(fileExtension(format)));
            const ExportReport report = exportClip(master, format, file, options, pack);
            const bench::Libebur128Reading reading = fileReading(file);
            const double dLu = reading.integratedLufs - masterLufs;
            const bool met = reading.truePeakDbtp <= ceiling;
            const bool loudnessMet = std::abs(dLu) <= 0.5;
            const double told = report.achievedLoudnessLufs && report.masterLoudnessLufs
                                    ? *report.achievedLoudnessLufs - *report.masterLoudnessLufs
                                    : std::nan("");
            toldUnder += !report.meetsLoudness;
            toldUnderButWithin += !report.meetsLoudness && loudnessMet;
            leastToldMinusMeasured = std::min(leastToldMinusMeasured, told - dLu);
            mostToldMinusMeasured = std::max(mostToldMinusMeasured, told - dLu);
            auto& range =
                rangeByFormat.try_emplace(std::string(rawValue(format)), INFINITY, -INFINITY).first->second;
            range = {std::min(range.first, dLu), std::max(range.second, dLu)};
            const double below14k = loudnessBelow14kLufs(file) - masterBelow14k;
            mostBelow14k = std::max(mostBelow14k, below14k);
            louderBelow14k += below14k > 0.2;
            // A first encode within the ceiling that was encoded again: for loudness, not for the peak.
            if (report.encodes > 1 && !report.attemptTruePeaks.empty() &&
                report.attemptTruePeaks.front() <= ceiling) {
                ++repeatedAfterAMetFirst;
            }
            const std::optional<double> lastResort =
                report.lastResort ? std::optional<double>(report.lastResort->measured.truePeakDbtp)
                                  : std::nullopt;
            lastResorts += lastResort.has_value();
            lastResortsOver += lastResort && *lastResort > ceiling;
            ++files;
            encodes += report.encodes;
            mostEncodes = std::max(mostEncodes, report.encodes);
            missesCeiling += !met;
            missesLoudness += !loudnessMet;
            if (!met && bitRate(format).value_or(0) >= 256) ++misses320256;
            std::printf("%-30s %-8s %8.2f %7.2f %+6.2f %+6.2f %+6.2f %9.2f %7d %5s %5s %7.1f %6.2f%s\n", "",
                        std::string(rawValue(format)).c_str(), reading.truePeakDbtp, reading.integratedLufs,
                        dLu, told, below14k, report.achievedTruePeakDbtp.value_or(std::nan("")), report.encodes,
                        met ? "yes" : "NO", loudnessMet ? "yes" : "NO", worstOffsetDbfs(file),
                        lastResort.value_or(std::nan("")), report.warning ? "  (told)" : "");
            std::printf("%-30s   attempts' true peaks:", "");
            for (double tp : report.attemptTruePeaks) std::printf(" %.2f", tp);
            std::printf("\n");
            std::fflush(stdout);
        }
    }
    std::printf("files: %d, over the ceiling: %d, off the master's loudness by more than 0.5 LU: %d\n", files,
                missesCeiling, missesLoudness);
    for (const auto& [format, range] : rangeByFormat)
        std::printf("  %-8s file minus master %+.2f to %+.2f LU\n", format.c_str(), range.first, range.second);
    std::printf("told as off the master's loudness by more than 0.5 LU: %d (%d of them within it)\n", toldUnder,
                toldUnderButWithin);
    std::printf("told minus measured file-minus-master: %+.3f to %+.3f LU\n", leastToldMinusMeasured,
                mostToldMinusMeasured);
    std::printf("encodes per delivery: %.2f on average, %d at most\n", files ? double(encodes) / files : 0.0,
                mostEncodes);
    std::printf("files over the ceiling at 320/256 kbps: %d\n", misses320256);
    std::printf("below 14 kHz: most %+.2f dB against the master, %d files more than 0.2 dB over it\n",
                mostBelow14k, louderBelow14k);
    std::printf("encoded again after a first encode within the ceiling: %d\n", repeatedAfterAMetFirst);
    std::printf("last-resort encodes: %d, over the ceiling: %d\n", lastResorts, lastResortsOver);
    setAppSupportRootForTesting(std::nullopt);
    std::filesystem::remove_all(scratch);
    return 0;
}
