// Google Benchmark of the realtime preview path: the live chain per stereo frame at 48 kHz on music and on
// silence after music, the render block per 512 frames with and without live processing (and with live
// processing right after a restart of the DSP, pre-roll included), and the offline
// render of 262,144 frames (the size of a clip's display copy); and for the exact live waveform of a whole
// song, the display render with the loudness given (as before) and the loudness of what the chain plays
// (previewDSPLoudness, excerpts at the song's own rate), with that figure's error against the whole song
// run through one chain and measured.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <vector>

#include "audio/audio_file_reader.h"
#include "audio/integrated_loudness.h"
#include "preview/denormal_guard.h"
#include "preview/open_mastering_preview_dsp.h"
#include "preview/pcm_playback_state.h"
#include "preview/preview_dsp_waveform.h"

using namespace zantoro;

namespace {

constexpr double kRate = 48000.0;

const std::vector<std::vector<float>>& music() {
    static const std::vector<std::vector<float>> channels = [] {
        std::vector<std::vector<float>> c(2);
        const size_t frames = static_cast<size_t>(kRate * 12);
        std::error_code ec;
        for (const auto& entry :
             std::filesystem::directory_iterator("/usr/share/games/singularity/music", ec)) {
            try {
                auto reader = AudioFileReader::open(entry.path());
                auto buffer = readFrames(*reader, static_cast<uint32_t>(frames));
                if (!buffer || buffer->frameLength() < frames / 2) continue;
                for (uint32_t i = 0; i < buffer->frameLength(); ++i) {
                    c[0].push_back(buffer->sample(0, i));
                    c[1].push_back(buffer->sample(std::min<uint32_t>(1, buffer->channelCount() - 1), i));
                }
                return c;
            } catch (...) {
            }
        }
        std::mt19937 rng(1);
        std::uniform_real_distribution<float> d(-0.5f, 0.5f);
        for (size_t i = 0; i < frames; ++i) {
            c[0].push_back(d(rng));
            c[1].push_back(d(rng));
        }
        return c;
    }();
    return channels;
}

MasteringOptions everything() {
    MasteringOptions o = MasteringOptions::defaultOptions();
    o.loudness += 6;
    o.bassWeight += 3;
    o.stereoWidth += 15;
    o.masteringStrength += 3;
    o.toneTilt += 4;
    o.ambienceDepth = 60;
    o.dynamics = DynamicsStyle::denser;
    return o;
}

const OpenPreviewSourceAnalysis kAnalysis{-14.0, 0.15, -0.8};

void liveChain(benchmark::State& state, bool silenceAfterMusic) {
    const DenormalGuard ftz;
    const auto& m = music();
    std::vector<float> left = m[0], right = m[1];
    OpenMasteringPreviewDSP dsp(everything(), MasteringOptions::defaultOptions(), kAnalysis, 2, kRate);
    const float* channels[2] = {left.data(), right.data()};
    if (silenceAfterMusic) {
        for (size_t i = 0; i < left.size(); ++i) dsp.processFrame(channels, static_cast<int64_t>(i), 2);
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
    }
    size_t i = 0;
    for (auto _ : state) {
        dsp.processFrame(channels, static_cast<int64_t>(i), 2);
        benchmark::DoNotOptimize(dsp.shapedFrame()[0]);
        if (++i == left.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}

// A block right after the owner asked the live DSP to start afresh (a version switch, a seek, a resume):
// the render resets the DSP and primes it with the look-ahead's worth of frames before the playhead, then
// plays the block. Every block here is such a block; compare with live_512.
void renderBlockAfterRestart(benchmark::State& state) {
    const auto& m = music();
    PCMPlaybackState playback;
    auto buffer = std::make_shared<const PcmBuffer>(*PcmBuffer::fromChannels(kRate, m));
    const auto mode =
        PlaybackProcessingMode::live(everything(), MasteringOptions::defaultOptions(), 0.15, -0.8, -14);
    playback.prepareSlot(PreviewPlaybackSlot::original, buffer, 0, std::nullopt, std::nullopt, mode, 0.9f);
    playback.activatePreparedSlot(PreviewPlaybackSlot::original, std::nullopt, true, 4.0);
    std::vector<float> a(512), b(512);
    OutputBuffer buffers[2] = {{a.data(), 1, 512 * 4}, {b.data(), 1, 512 * 4}};
    OutputBufferList list{2, buffers};
    AudioOutputDevice::prepareRenderThread();
    state.counters["preroll_frames"] = playback.liveDSP()->processor.limiterBufferFrameCount();
    int64_t i = 0;
    for (auto _ : state) {
        // A few positions, so that the pre-roll reads different music.
        playback.seek(4.0 + static_cast<double>(i++ % 64) * 0.1);
        playback.render(512, list);
        benchmark::DoNotOptimize(a[0]);
    }
    state.SetItemsProcessed(state.iterations() * 512);
}

void renderBlock(benchmark::State& state, bool live) {
    const auto& m = music();
    PCMPlaybackState playback;
    auto buffer = std::make_shared<const PcmBuffer>(*PcmBuffer::fromChannels(kRate, m));
    const auto mode =
        live ? PlaybackProcessingMode::live(everything(), MasteringOptions::defaultOptions(), 0.15, -0.8, -14)
             : PlaybackProcessingMode::bypass();
    playback.prepareSlot(PreviewPlaybackSlot::original, buffer, 0, std::nullopt, std::nullopt, mode, 0.9f);
    playback.activatePreparedSlot(PreviewPlaybackSlot::original, std::nullopt, true, 0);
    std::vector<float> a(512), b(512);
    OutputBuffer buffers[2] = {{a.data(), 1, 512 * 4}, {b.data(), 1, 512 * 4}};
    OutputBufferList list{2, buffers};
    AudioOutputDevice::prepareRenderThread();
    for (auto _ : state) {
        playback.render(512, list);
        benchmark::DoNotOptimize(a[0]);
    }
    state.SetItemsProcessed(state.iterations() * 512);
}

void offlineRender(benchmark::State& state) {
    const DenormalGuard ftz;
    const auto& m = music();
    const size_t frames = 262144;
    std::vector<float> l(frames), r(frames), ol(frames), orr(frames);
    for (size_t i = 0; i < frames; ++i) {
        l[i] = m[0][i % m[0].size()];
        r[i] = m[1][i % m[1].size()];
    }
    const float* in[2] = {l.data(), r.data()};
    float* out[2] = {ol.data(), orr.data()};
    for (auto _ : state) {
        OpenMasteringPreviewDSP dsp(everything(), MasteringOptions::defaultOptions(), kAnalysis, 2, kRate);
        dsp.processBuffer(in, out, static_cast<int64_t>(frames), [] { return false; });
        benchmark::DoNotOptimize(ol[frames - 1]);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(frames));
}

// A whole song of the installed music (at most five minutes), else four minutes of the music above.
Float32AudioClipPtr wholeSong() {
    static const Float32AudioClipPtr clip = [] {
        std::error_code ec;
        for (const auto& entry :
             std::filesystem::directory_iterator("/usr/share/games/singularity/music", ec)) {
            try {
                auto reader = AudioFileReader::open(entry.path());
                auto buffer = readFrames(*reader, static_cast<uint32_t>(reader->sampleRate() * 300));
                if (!buffer || buffer->frameLength() < reader->sampleRate() * 60) continue;
                return Float32AudioClip::fromBuffer(std::move(*buffer), "ogg");
            } catch (...) {
            }
        }
        const auto& m = music();
        const size_t frames = static_cast<size_t>(kRate * 240);
        std::vector<std::vector<float>> c(2, std::vector<float>(frames));
        for (size_t i = 0; i < frames; ++i) {
            c[0][i] = m[0][i % m[0].size()];
            c[1][i] = m[1][i % m[1].size()];
        }
        return Float32AudioClip::fromBuffer(std::move(*PcmBuffer::fromChannels(kRate, c)), "wav");
    }();
    return clip;
}

void exactLiveWaveformGivenLoudness(benchmark::State& state) {
    const auto clip = wholeSong();
    for (auto _ : state) {
        auto result = renderPreviewDSPWaveform(*clip, everything(), MasteringOptions::defaultOptions(), -9.0);
        benchmark::DoNotOptimize(result.integratedLufs);
    }
}

void loudnessOfWhatPlays(benchmark::State& state) {
    const auto clip = wholeSong();
    double figure = 0;
    for (auto _ : state) {
        figure = previewDSPLoudness(*clip, everything(), MasteringOptions::defaultOptions());
        benchmark::DoNotOptimize(figure);
    }
    // The figure against the whole song through one chain, measured.
    const DenormalGuard ftz;
    const PcmBuffer& in = clip->pcmBuffer();
    PcmBuffer out = *PcmBuffer::allocate(in.sampleRate(), in.channelCount(), in.frameLength());
    out.setFrameLength(in.frameLength());
    OpenMasteringPreviewDSP dsp(
        everything(), MasteringOptions::defaultOptions(),
        OpenPreviewSourceAnalysis{clip->integratedLufs(), clip->rms(), clip->samplePeakDbFS()},
        static_cast<int>(in.channelCount()), in.sampleRate());
    std::vector<const float*> i(in.channelCount());
    std::vector<float*> o(in.channelCount());
    for (uint32_t c = 0; c < in.channelCount(); ++c) {
        i[c] = in.channelData(c);
        o[c] = out.channelData(c);
    }
    dsp.processBuffer(i.data(), o.data(), in.frameLength(), {}, in.stride(), out.stride());
    const double whole = integratedLoudness(out);
    state.counters["song_s"] = clip->duration();
    state.counters["figure_lufs"] = figure;
    state.counters["whole_lufs"] = whole;
    state.counters["error_lu"] = figure - whole;
    state.counters["target_lufs"] = everything().loudness;
}

}  // namespace

BENCHMARK_CAPTURE(liveChain, music, false);
BENCHMARK_CAPTURE(liveChain, silence_after_music, true);
BENCHMARK_CAPTURE(renderBlock, bypass_512, false);
BENCHMARK_CAPTURE(renderBlock, live_512, true);
BENCHMARK(renderBlockAfterRestart);
BENCHMARK(offlineRender)->Unit(benchmark::kMillisecond);
BENCHMARK(exactLiveWaveformGivenLoudness)->Unit(benchmark::kMillisecond);
BENCHMARK(loudnessOfWhatPlays)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
