#pragma once

#include <initializer_list>
#include <memory>
#include <vector>

#include "model/master_track.h"
#include "platform/settings_store.h"
#include "preview/audio_preview_engine.h"
#include "runtime/testing/runtime_harness.h"
#include "studio/controls/mastering_controls.h"
#include "studio/playback/playback_feed.h"
#include "studio/store/studio_store.h"
#include "studio/support/studio_fixtures.h"

namespace zantoro::test {

// The studio's units below the view model on one store, for the tests of each unit: temporary library
// folders and settings, a player on the null device driven by the harness's clock, and the playback feed
// and the mastering controls once the test makes them with the events it records. Kept apart from
// studio_fixtures.h so that the tests which only need songs and files do not build all of this.
struct StudioWorld {
    StudioWorld();
    // The units go before the harness drops what is still queued for them.
    ~StudioWorld();
    StudioWorld(const StudioWorld&) = delete;
    StudioWorld& operator=(const StudioWorld&) = delete;

    // Songs as an import leaves them: `seconds` long, their originals in the library, nothing mastered.
    static std::vector<MasterTrack> songs(std::initializer_list<const char*> names, double seconds);
    // The songs in the library, the first one selected.
    void putInLibrary(std::vector<MasterTrack> tracks);
    PlaybackFeed& makeFeed(PlaybackFeed::Events events = {});
    // On the feed made before; `localization` nullptr: the application's.
    MasteringControls& makeControls(MasteringControls::Events events = {},
                                    const AppLocalization* localization = nullptr);

    StudioFolders folders;
    RuntimeHarness harness;
    SettingsStore settings;
    AudioPreviewEngine player;
    StudioStore store;
    std::unique_ptr<PlaybackFeed> feed;
    std::unique_ptr<MasteringControls> controls;
};

}  // namespace zantoro::test
