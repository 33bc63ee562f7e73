#pragma once

#include <memory>

#include "engine/mastering_service.h"
#include "localization/app_localization.h"
#include "platform/settings_store.h"
#include "preview/audio_preview_engine.h"
#include "runtime/runtime.h"
#include "studio/library/library_folders.h"
#include "studio/library/studio_diagnostics.h"

namespace zantoro {

// Everything the view model works with, handed in by whoever creates it: the application passes its
// event-loop runtime and the real services (StudioServices below); tests pass the runtime's doubles, a
// fake mastering service, a player on the null device and temporary folders.
struct StudioDependencies {
    Runtime runtime;
    MasteringService& service;
    AudioPreviewEngine& player;
    SettingsStore& settings;
    LibraryFolders folders;
    StudioDiagnostics diagnostics = standardOutputDiagnostics();
    StudioTextLookup text = sharedLocalizationText();
    // The banners' and errors' texts of the control and preset commands; nullptr: the shared localization.
    const AppLocalization* localization = nullptr;
};

// The real services for a runtime: the local mastering engine, a player on the sound card (PortAudio),
// the shared settings store and the user's data folders. Keep it alive as long as the view model.
class StudioServices {
public:
    explicit StudioServices(Runtime runtime);
    ~StudioServices();
    StudioServices(const StudioServices&) = delete;
    StudioServices& operator=(const StudioServices&) = delete;

    StudioDependencies dependencies();

private:
    Runtime runtime_;
    std::unique_ptr<LocalMasteringService> service_;
    std::unique_ptr<AudioPreviewEngine> player_;
};

}  // namespace zantoro
