#pragma once

// A long song played through the real view model and player on the runtime's doubles: the output device is
// pumped by hand one display tick at a time and keeps what it plays, and the reads wait on the manual pool
// until a test lets them land, by label and in its own order. The audio is a ramp at one scale per source
// and version (ramp_clips.h), so a played sample names both its frame and which audio it is.

#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "studio/support/ramp_clips.h"
#include "studio/support/view_model_fixture.h"

namespace zantoro::test {

// What the deck's source picker and the inspector's version buttons show: the audio heard, and the choice
// still marked as on its way.
struct SwitchLabel {
    PreviewSource source = PreviewSource::mastered;
    std::optional<PreviewSource> pendingSource;
    DynamicsStyle version = DynamicsStyle::moreDynamic;
    std::optional<DynamicsStyle> pendingVersion;
    bool operator==(const SwitchLabel&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const SwitchLabel& l) {
    auto src = [](PreviewSource s) { return s == PreviewSource::mastered ? "master" : "original"; };
    out << src(l.source);
    if (l.pendingSource) out << " (" << src(*l.pendingSource) << " pending)";
    out << ", " << storedName(l.version);
    if (l.pendingVersion) out << " (" << storedName(*l.pendingVersion) << " pending)";
    return out;
}

// How the user makes a loop: a drag on the waveform released (it plays from its start), or dragged out on
// the loop lane (muted meanwhile, set to play at every pointer move).
enum class LoopDraw { release, lane };

class PlayingSongFixture : public ::testing::Test {
protected:
    static constexpr double kRate = 4000.0;
    static constexpr double kTrackSeconds = 40.0;

    PlayingSongFixture()
        : settings(folders.root.path() / "settings.json"),
          player(
              [this] {
                  NullAudioOutputDevice::Options options;
                  options.capturesOutput = true;
                  options.outputLatency = outputLatency;
                  auto device = std::make_unique<NullAudioOutputDevice>(options);
                  devices.push_back(device.get());
                  return device;
              },
              harness.scheduler(), harness.clock(), settings, [](std::string_view) {}) {}
    ~PlayingSongFixture() override {
        vm.reset();
        harness.discardAll();
    }

    static Float32AudioClipPtr songClip(double scale) { return rampClip(scale, kRate, kTrackSeconds); }
    // Writes the song's source and, when asked, its four master versions, and gives its stored record.
    nlohmann::json storeSong(const Uuid& id, const std::string& name, PreviewSource preview, bool versions) {
        auto track = storedTrack(id, name);
        track["duration"] = kTrackSeconds;
        track["previewSource"] = preview == PreviewSource::mastered ? "Mastered" : "Original Track";
        writeClipFile(*songClip(rampScaleOf(std::nullopt)),
                      folders.audio() / (id.text() + "-source.float32.wav"));
        if (!versions) return track;
        track["hasMasteredAudio"] = true;
        track["masteredFilename"] = masterAudioFilename(id, DynamicsStyle::moreDynamic);
        nlohmann::json names;
        for (DynamicsStyle version : allDynamicsStyles) {
            names[std::string(storedName(version))] = masterAudioFilename(id, version);
            writeClipFile(*songClip(rampScaleOf(version)),
                          folders.audio() / masterAudioFilename(id, version));
        }
        track["masteredVersionFilenames"] = names;
        return track;
    }
    // The library with these songs, `selected` on screen; the view model starts and its first steps run.
    void openStudio(const std::vector<nlohmann::json>& songs, const Uuid& selected) {
        writeManifest(folders.manifest(), storedManifest(songs, selected));
        vm = std::make_unique<MasteringStudioViewModel>(
            StudioDependencies{harness.runtime(), service, player, settings, folders.folders(),
                               folders.diagnostics(), StudioFolders::keys()});
        harness.runUntilIdle();
    }

    // The song `id` alone, with its four versions, `preview` on screen; its opening windows and the switch
    // windows read at 0 have landed.
    void openSong(const Uuid& id, PreviewSource preview = PreviewSource::mastered) {
        openStudio({storeSong(id, "Song", preview, true)}, id);
        while (harness.pool().runNextLabelled("preview")) harness.runUntilIdle();
        if (preview == PreviewSource::mastered) vm->playbackFeed().setPreviewSource(PreviewSource::mastered);
        runLabel("switch window");
    }
    // What the views show of the switches of song `id`.
    SwitchLabel switchLabel(const Uuid& id) {
        SwitchLabel l{vm->store().previewSource.get(), std::nullopt, vm->store().options.get().dynamics,
                      std::nullopt};
        const auto& pending = vm->store().pendingPreviewSwitch.get();
        if (!pending || pending->trackID != id) return l;
        if (pending->heard != pending->chosen) {
            l.source = pending->heard;
            l.pendingSource = pending->chosen;
        }
        if (pending->version && pending->heardVersion && *pending->version != *pending->heardVersion) {
            l.version = *pending->heardVersion;
            l.pendingVersion = *pending->version;
        }
        return l;
    }

    // One display tick's worth of audio and the tick; the reads it starts wait.
    void pumpTick() {
        devices.back()->pump(static_cast<size_t>(kRate * 0.05), 100);
        harness.advance(std::chrono::milliseconds(50));
    }
    // Every read waiting under the label lands, oldest first.
    void runLabel(const std::string& label) {
        harness.runUntilIdle();
        while (harness.pool().runNextLabelled(label)) harness.runUntilIdle();
    }
    double position() { return player.playbackState().playbackSnapshot().position; }
    // Song `id` alone, Balanced playing from `at`, its 16 s window there read; the reads its ticks start wait.
    void playFrom(const Uuid& id, double at) {
        openSong(id);
        vm->playbackFeed().seekPlayback(at);
        runLabel("window load");
        ASSERT_EQ(vm->playbackFeed().prepareSelectedTrackForPlayback(), PlaybackPreparationResult::ready);
        vm->playbackFeed().startPlayer();
        ASSERT_TRUE(player.isPlaying());
    }
    void makeLoop(LoopDraw draw, double start, double end) {
        PlaybackFeed& feed = vm->playbackFeed();
        if (draw == LoopDraw::release) {
            for (double x = start + 0.5; x < end; x += 1.0) feed.setLoopRange(PreviewLoopRange{start, x}, false, false);
            feed.setLoopRange(PreviewLoopRange{start, end}, true, true);
            return;
        }
        player.playbackState().setTransientMute(true);
        for (double x = start; x < end; x += 1.0) feed.setLoopRange(PreviewLoopRange{start, x}, true, false);
        feed.setLoopRange(PreviewLoopRange{start, end}, true, false);
        player.playbackState().setTransientMute(false);
    }
    // What the device played, left channel.
    std::vector<float> played() { return devices.back()->captured()[0]; }
    // A read under the label waits on the pool.
    bool waits(const std::string& label) {
        harness.runUntilIdle();
        for (const auto& job : harness.pool().pending())
            if (job.label == label) return true;
        return false;
    }
    // The scale of the audio the device played last, read off the last sample and its frame.
    double heardScale() {
        const auto captured = devices.back()->captured();
        if (captured.empty() || captured[0].empty()) return 0;
        const double frame = std::round(position() * kRate) - 1;
        return static_cast<double>(captured[0].back()) * 16777216.0 / frame;
    }

    // What the devices made from here on report as their output's latency: the picture trails the render
    // by that much.
    double outputLatency = 0;
    StudioFolders folders;
    RuntimeHarness harness;
    SettingsStore settings;
    FakeMasteringService service;
    std::vector<NullAudioOutputDevice*> devices;
    AudioPreviewEngine player;
    std::unique_ptr<MasteringStudioViewModel> vm;
};

}  // namespace zantoro::test
