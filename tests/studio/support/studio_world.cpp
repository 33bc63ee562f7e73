/*
 * Wires the store, player, feed and controls to one harness and takes them down again. A test
 * fills the store with putInLibrary, then calls makeFeed before makeControls, because the controls
 * are built on the feed.
 */
#include "studio/support/studio_world.h"

#include <utility>

#include "platform/null_audio_output_device.h"

namespace zantoro::test {

// The folders and the harness are declared before the settings and the player, so they exist when
// these take their path, scheduler and clock.
StudioWorld::StudioWorld()
    : settings(folders.root.path() / "settings.json"),
      player([] { return std::make_unique<NullAudioOutputDevice>(); }, harness.scheduler(), harness.clock(),
             settings, [](std::string_view) {}) {}

StudioWorld::~StudioWorld() {
    // The controls were given the feed, so they go first.
    controls.reset();
    feed.reset();
    harness.discardAll();
}

std::vector<MasterTrack> StudioWorld::songs(std::initializer_list<const char*> names, double seconds) {
    std::vector<MasterTrack> tracks;
    for (const char* name : names) {
        MasterTrack track = makeTrack(name);
        track.duration = seconds;
        track.hasOriginalAudio = true;
        tracks.push_back(std::move(track));
    }
    return tracks;
}

void StudioWorld::putInLibrary(std::vector<MasterTrack> tracks) {
    // The list must not be empty, and the id is taken before the move empties it.
    const Uuid first = tracks.front().id;
    store.library.setInitial(std::move(tracks));
    store.selectedTrackID.setInitial(first);
}

PlaybackFeed& StudioWorld::makeFeed(PlaybackFeed::Events events) {
    feed = std::make_unique<PlaybackFeed>(
        PlaybackFeed::Dependencies{store, harness.runtime(), player, folders.folders(), StudioFolders::keys(),
                                   folders.diagnostics(), {}},
        std::move(events));
    return *feed;
}

MasteringControls& StudioWorld::makeControls(MasteringControls::Events events,
                                             const AppLocalization* localization) {
    controls = std::make_unique<MasteringControls>(
        MasteringControls::Dependencies{
            store, harness.runtime(), player, *feed, StudioFolders::keys(), localization, {}},
        std::move(events));
    return *controls;
}

}  // namespace zantoro::test
