// Loudness and decoding figures on real music (Debian's singularity-music), printed side by side:
//  1. per track: integrated loudness here and in libebur128 (the reference meter) on the same samples,
//     the difference and the time each takes;
//  2. a 5-minute stereo 44.1 kHz file as float WAV and as FLAC: decoding it into a clip (which measures
//     waveform, levels and loudness) against "ffmpeg -i FILE -f null -" and against ffmpeg's ebur128 filter.
// libebur128 is loaded at run time so that the product never links it.

#include <dlfcn.h>
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "audio/ffmpeg_runner.h"
#include "audio/ffmpeg_tools.h"
#include "audio/float32_audio_clip.h"
#include "audio/import_decoding.h"
#include "audio/integrated_loudness.h"
#include "platform/error.h"
#include "platform/uuid.h"

using namespace zantoro;

namespace {

// Meters each music track twice, with integratedLoudness and with libebur128 through function
// pointers found at run time, then times whole-file decoding against ffmpeg. The library has to
// load before any metering, since the reference side calls straight through those pointers. Each
// track is decoded once, and that one buffer serves both meters, interleaved for the reference.
// Stereo buffers are also kept and joined into the programme that the second part writes as WAV
// and FLAC, so the second table depends on the first loop having run.
struct Ebur128 {
    void* handle = nullptr;
    void* (*init)(unsigned, unsigned long, int) = nullptr;
    int (*addFramesFloat)(void*, const float*, size_t) = nullptr;
    int (*loudnessGlobal)(void*, double*) = nullptr;
    void (*destroy)(void**) = nullptr;

    // Returns false when the library or any one of the four symbols is missing, so a true result
    // means every pointer can be called. The pointers lead into the loaded library and stay valid
    // only while handle is open.
    bool load() {
        handle = dlopen("libebur128.so.1", RTLD_NOW);
        if (!handle) return false;
        // dlsym returns an untyped pointer, so the compiler cannot check these casts: the member
        // declarations above must match the library's C prototypes exactly.
        init = reinterpret_cast<decltype(init)>(dlsym(handle, "ebur128_init"));
        addFramesFloat =
            reinterpret_cast<decltype(addFramesFloat)>(dlsym(handle, "ebur128_add_frames_float"));
        loudnessGlobal = reinterpret_cast<decltype(loudnessGlobal)>(dlsym(handle, "ebur128_loudness_global"));
        destroy = reinterpret_cast<decltype(destroy)>(dlsym(handle, "ebur128_destroy"));
        return init && addFramesFloat && loudnessGlobal && destroy;
    }

    // Same samples, interleaved as libebur128 wants them (interleaving is not timed).
    double measure(const std::vector<float>& interleaved, const PcmBuffer& buffer, double& seconds) const {
        // The clock covers creating and destroying the state as well as the metering, so the
        // reference is charged for its whole use.
        const auto start = std::chrono::steady_clock::now();
        // The mode bits are written out because the library's header is not included; together
        // they make 5.
        void* state = init(buffer.channelCount(), static_cast<unsigned long>(buffer.sampleRate()),
                           (1 << 2) | (1 << 0) /* EBUR128_MODE_I */);
        // The count is in frames, not floats: 1000 stereo frames pass 1000 here while the vector
        // holds 2000 values.
        addFramesFloat(state, interleaved.data(), buffer.frameLength());
        double loudness = 0;
        loudnessGlobal(state, &loudness);
        destroy(&state);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return loudness;
    }
};

std::vector<float> interleave(const PcmBuffer& buffer) {
    // Widened before multiplying so that the product is not computed in 32 bits. Frame f of
    // channel c lands at f * channels + c, so in stereo frame 3, channel 1 goes to index 7.
    std::vector<float> out(std::size_t{buffer.frameLength()} * buffer.channelCount());
    for (uint32_t f = 0; f < buffer.frameLength(); ++f)
        for (uint32_t c = 0; c < buffer.channelCount(); ++c)
            out[std::size_t{f} * buffer.channelCount() + c] = buffer.sample(c, f);
    return out;
}

// Keeps the shortest run, the one least disturbed by other load. The work runs in full each time,
// so whatever it assigns to captured variables comes from the last run, not the fastest.
double timeBest(int repeats, const std::function<void()>& work) {
    double best = 1e300;
    for (int i = 0; i < repeats; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        best =
            std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

std::vector<std::filesystem::path> musicFiles() {
    std::vector<std::filesystem::path> files;
    const std::filesystem::path folder = "/usr/share/games/singularity/music";
    std::error_code error;
    // With the error_code overload a folder that cannot be opened yields no entries instead of
    // throwing, and main then reports the empty list.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.path().extension() == ".ogg") files.push_back(entry.path());
    }
    // Directory order is unspecified; sorting keeps the table and the joined programme the same
    // from run to run.
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

int main() {
    Ebur128 ebur128;
    if (!ebur128.load()) {
        std::printf("libebur128.so.1 not found (install libebur128-1)\n");
        return 1;
    }
    const auto files = musicFiles();
    if (files.empty()) {
        std::printf("No music found: install singularity-music\n");
        return 1;
    }

    std::printf("1. Integrated loudness on real music, same samples (decoded through the import path)\n");
    std::printf("%-28s %6s %9s %10s %8s %9s %9s %7s\n", "track", "secs", "ours LUFS", "ebur128", "diff LU",
                "ours ms", "ebur ms", "speed");
    double sumAbs = 0, worst = 0, oursTotal = 0, eburTotal = 0, audioSeconds = 0, decodeSeconds = 0;
    std::vector<PcmBuffer> decoded;
    for (const auto& file : files) {
        Float32AudioClipPtr clip;
        decodeSeconds += timeBest(1, [&] { clip = decodeImportedAudio(file, file, {}); });
        const PcmBuffer& buffer = clip->pcmBuffer();
        const auto samples = interleave(buffer);
        double ours = 0;
        const double oursSeconds = timeBest(3, [&] { ours = integratedLoudness(buffer); });
        // Not timeBest, because measure times itself; the best of three is taken here too, so both
        // meters are treated alike.
        double eburSeconds = 1e300, reference = 0;
        for (int i = 0; i < 3; ++i) {
            double s;
            reference = ebur128.measure(samples, buffer, s);
            eburSeconds = std::min(eburSeconds, s);
        }
        // Positive when our meter reads louder: -14.0 against -14.1 prints +0.100.
        const double diff = ours - reference;
        sumAbs += std::fabs(diff);
        worst = std::max(worst, std::fabs(diff));
        oursTotal += oursSeconds;
        eburTotal += eburSeconds;
        audioSeconds += clip->duration();
        std::printf("%-28.28s %6.1f %9.3f %10.3f %+8.3f %9.1f %9.1f %6.2fx\n", file.stem().c_str(),
                    clip->duration(), ours, reference, diff, oursSeconds * 1e3, eburSeconds * 1e3,
                    eburSeconds / oursSeconds);
        // Only stereo tracks qualify, as the programme copies channels 0 and 1 of each.
        if (buffer.channelCount() == 2) decoded.push_back(buffer);
    }
    std::printf(
        "tracks %zu, audio %.1f s: mean |diff| %.3f LU, worst %.3f LU; loudness %.1f ms here vs %.1f ms "
        "libebur128 (%.2fx); import decoding %.2f s (%.0fx realtime)\n\n",
        files.size(), audioSeconds, sumAbs / files.size(), worst, oursTotal * 1e3, eburTotal * 1e3,
        eburTotal / oursTotal, decodeSeconds, audioSeconds / decodeSeconds);

    // A 5-minute stereo 44.1 kHz programme from the decoded tracks (their 48 kHz samples taken as they are:
    // the pitch is off, the material is still music).
    const uint32_t frames = 44100 * 300;
    auto programme = PcmBuffer::allocate(44100, 2, frames);
    programme->setFrameLength(frames);
    uint32_t filled = 0;
    // Goes round the tracks again until the programme is full and cuts the last one to fit. With
    // tracks of 10,000,000 and 5,000,000 frames, the second gives only 3,230,000 of the 13,230,000
    // needed.
    for (std::size_t t = 0; filled < frames && !decoded.empty(); t = (t + 1) % decoded.size()) {
        const PcmBuffer& track = decoded[t];
        const uint32_t take = std::min(track.frameLength(), frames - filled);
        for (uint32_t c = 0; c < 2; ++c)
            std::copy(track.channelData(c), track.channelData(c) + take, programme->channelData(c) + filled);
        filled += take;
    }
    const auto folder = std::filesystem::temp_directory_path() / ("zantoro-bench-" + Uuid::random().text());
    std::filesystem::create_directories(folder);
    const auto wav = folder / "programme.wav";
    const auto flac = folder / "programme.flac";
    {
        // The braces free the file image and the interleaved copy, each over 100 MB, before the
        // decoding is timed.
        const auto image = Float32AudioClip::float32WavData(*programme);
        FILE* file = std::fopen(wav.c_str(), "wb");
        std::fwrite(image->data(), 1, image->size(), file);
        std::fclose(file);
        SF_INFO info{};
        info.samplerate = 44100;
        info.channels = 2;
        // FLAC stores integers, not floats, hence 24-bit samples here while the WAV keeps 32-bit
        // float.
        info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_24;
        SNDFILE* out = sf_open(flac.c_str(), SFM_WRITE, &info);
        const auto samples = interleave(*programme);
        sf_writef_float(out, samples.data(), frames);
        // Closing completes the file, so it must come before anything reads it back.
        sf_close(out);
    }

    const auto ffmpeg = locateBundledFFmpeg();
    std::printf(
        "2. A 5-minute stereo 44.1 kHz file: decode into a clip (waveform, levels, loudness) vs ffmpeg\n");
    std::printf("%-6s %14s %18s %22s %12s %12s\n", "file", "ours (s)", "ffmpeg null (s)",
                "ffmpeg ebur128 (s)", "vs null", "vs ebur128");
    // The first pair is spelled out because the list's element type is deduced from it; the second
    // is converted to match.
    for (const auto& [name, path] : {std::pair{"WAV", wav}, {"FLAC", flac}}) {
        double lufs = 0;
        const double ours = timeBest(3, [&] {
            auto clip = std::string(name) == "WAV" ? Float32AudioClip::loadFloat32Wav(path, "wav", false)
                                                   : decodeImportedAudio(path, path, {});
            lufs = clip->integratedLufs();
        });
        // These times include starting the ffmpeg process, which our in-process decode does not
        // pay.
        const double null = timeBest(3, [&] {
            runFFmpeg(ffmpeg, {"-hide_banner", "-nostats", "-loglevel", "error", "-i", path.string(), "-f",
                               "null", "-"});
        });
        std::string report;
        // Runs without "-loglevel error", which would silence the filter's loudness summary on
        // standard error.
        const double meter = timeBest(3, [&] {
            report = runFFmpeg(ffmpeg, {"-hide_banner", "-nostats", "-i", path.string(), "-af", "ebur128",
                                        "-f", "null", "-"})
                         .standardError;
        });
        // Ratios above 1 mean our decode is quicker: 0.5 s against 1.5 s prints 3.00x.
        std::printf("%-6s %14.3f %18.3f %22.3f %11.2fx %11.2fx   (ours %.2f LUFS)\n", name, ours, null, meter,
                    null / ours, meter / ours, lufs);
    }
    std::error_code ignored;
    // The error_code overload keeps a failed cleanup from throwing after the results are printed.
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
